#pragma once

#include <memory>
#include <string>
#include <vector>

#include "control/ControlPlane.h"
#include "kep2/PeerCredentials.h"

namespace qor::vorkit::kep2 {

class FrameSocket;
struct FrameHeader;
struct Hello;
struct ServerContext;
class UnixSocketServerConnection;

// Whether a Hello asks for a control session rather than the service.
bool IsControlHello(const Hello& hello);

// Whether a Hello is a probe's.
bool IsProbeHello(const Hello& hello);
// Answers a probe with who serves; the caller then ends the connection.
void AnswerProbe(FrameSocket& socket, const ServerContext& context);

// Serves one control session on a server connection whose Hello asked for
// it: lets in the service's own user and root only, then answers the
// session's requests (ControlMessages.h) from the server's control plane
// until the peer goes, breaks the protocol or the connection is shut down.
class ControlSession {
 public:
  // `connection` owns `socket` and outlives the session.
  ControlSession(UnixSocketServerConnection& connection, FrameSocket& socket, const ServerContext& context);
  void Run();

 private:
  bool Refuse(const std::string& reason);
  bool Answer(const FrameHeader& request, const std::vector<unsigned char>& reply);
  // Waits up to a second for events, or for the peer to go.
  std::vector<unsigned char> NextEvents();

  UnixSocketServerConnection& connection_;
  FrameSocket& socket_;
  const PeerCredentials peer_;
  const ServerContext& context_;
  std::shared_ptr<ControlPlane::Subscription> subscription_;
};

}  // namespace qor::vorkit::kep2
