#pragma once

#include <memory>

namespace qor::vorkit::kep2 {

class FrameSocket;
class UnixSocketServerConnection;
struct PeerCredentials;
struct ServerContext;

// Answers the setup of one accepted connection: reads its Hello within the
// setup timeout, runs a control session when the Hello asks for one, checks
// the peer and the modules, has the connector make the root stub and sends
// Welcome; or refuses the peer, or closes with a line.
class ServerSetup {
 public:
  explicit ServerSetup(const std::shared_ptr<UnixSocketServerConnection>& connection);

  // True when the connection is then to be served. Throws what the
  // connector's root stub factory throws.
  bool Answer();

 private:
  const std::shared_ptr<UnixSocketServerConnection>& connection_;
  FrameSocket& socket_;
  const PeerCredentials& peer_;
  const ServerContext& context_;
};

}  // namespace qor::vorkit::kep2
