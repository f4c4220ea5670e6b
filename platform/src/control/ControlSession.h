#pragma once

#include <memory>
#include <string>
#include <vector>

#include "control/ControlPlane.h"
#include "core/LineBudget.h"
#include "kep2/PeerCredentials.h"

namespace qor::vorkit::kep2 {

class FrameSocket;
struct FrameHeader;
struct Hello;

// Whether a Hello asks for a control session rather than the service.
bool IsControlHello(const Hello& hello);

// Whether a Hello is a probe's.
bool IsProbeHello(const Hello& hello);
// Answers a probe with who serves (this process, on a socket a service
// manager handed over or not); the caller then ends the connection.
void AnswerProbe(FrameSocket& socket, bool socketHandedOver);

// Serves one control session on a server connection whose Hello asked for
// it: lets in the service's own user and root only, then answers the
// session's requests (ControlMessages.h) from the server's control plane
// until the peer goes, breaks the protocol or the connection is shut down.
class ControlSession {
 public:
  // `plane` is the server's, or null when it offers no control sessions;
  // `lines` are the budgets of the lines this peer causes.
  ControlSession(FrameSocket& socket, const PeerCredentials& peer, std::string service, ControlPlane* plane,
                 PeerLines lines);
  void Run();

 private:
  bool Answer(const FrameHeader& request, const std::vector<unsigned char>& reply);
  // Waits up to a second for events, or for the peer to go; once events
  // come, up to 5 ms more for a whole batch.
  std::vector<unsigned char> NextEvents();

  FrameSocket& socket_;
  const PeerCredentials peer_;
  const std::string service_;
  ControlPlane* const plane_;
  PeerLines lines_;
  std::shared_ptr<ControlPlane::Subscription> subscription_;
};

}  // namespace qor::vorkit::kep2
