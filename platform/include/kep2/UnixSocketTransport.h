#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kep2/ObjectTable.h"
#include "kep2/PeerCredentials.h"
#include "kep2/Transport.h"
#include "kep2/UnixSocketSettings.h"

namespace qor::vorkit::kep2 {

class ServingThreads;
class FrameSocket;
class UnixSocketListener;
struct ServerContext;

// Connections between the processes of one machine over Unix stream
// sockets: a service listens at <runtime dir>/<service>.sock.
//
// Client connections have no thread: the threads that wait in Send read
// the replies. A server accepts on one thread and serves each connection on
// a thread of its own; the requests of one connection are served one at a
// time, in order, and connections are served concurrently.
class UnixSocketTransport : public Transport {
 public:
  // One open server connection, for finding reference leaks.
  struct ServerConnectionInfo {
    unsigned long long number;  // as in the runtime's trace and diagnostic lines
    PeerCredentials peer;  // the client, as the kernel reported it
    std::vector<StubEntry> stubs;  // the objects the client holds
  };

  // Configured from the environment, read again at each Connect and Listen
  // (UnixSocketSettings::FromEnvironment).
  UnixSocketTransport();
  // Configured with `settings` for good.
  explicit UnixSocketTransport(UnixSocketSettings settings);
  // Stops listening, shuts every server connection down and waits for their
  // threads, which drop the connections' stubs. Requests being served are
  // served to their end first.
  ~UnixSocketTransport() override;

  // Transport ----
  // The connection's module identifiers are the server's for `modules`; the
  // server's protocol checksum comes with the setup and is traced at level
  // 3. Throws ConnectError naming the service and the socket path when the
  // service is not running, refuses this peer or does not serve a module.
  std::shared_ptr<ConnectionHandler> Connect(const std::string& service, const std::string& options,
                                             const std::vector<std::string>& modules) override;
  // Throws ListenError when another live server holds the service, the
  // runtime directory is refused, or this transport serves another service.
  // Listening again for the same service keeps the socket and serves new
  // connections with the new checksum, modules and connector.
  void Listen(const std::string& service, const std::string& protocolChecksum,
              const std::vector<std::string>& modules, std::shared_ptr<Connector> connector) override;
  // Stops accepting and removes the socket; open connections go on being
  // served until their clients close them or the transport is destroyed.
  void StopListening() override;

  // Each open server connection with its peer and its stubs.
  std::vector<ServerConnectionInfo> ServerConnections() const;
  // Where `service`'s socket is; throws std::invalid_argument for a name
  // that is not a service name.
  std::string SocketPath(const std::string& service) const;

 private:
  UnixSocketSettings Settings() const;
  void Accept(std::unique_ptr<FrameSocket> socket);

  const std::optional<UnixSocketSettings> fixed_;
  const std::shared_ptr<ServingThreads> threads_;
  mutable std::mutex mutex_;
  std::unique_ptr<UnixSocketListener> listener_;
  std::shared_ptr<const ServerContext> context_;
};

}  // namespace qor::vorkit::kep2
