#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qor::vorkit::kep2 {

class ConnectionHandler;
class Connector;

// What carries connections between processes. A Connector delegates to one;
// tests put a scripted one behind it.
class Transport {
 public:
  virtual ~Transport() = default;

  // Opens a client connection to `service`. Throws ConnectError, naming the
  // service, when the service is absent or refuses this peer.
  virtual std::shared_ptr<ConnectionHandler> Connect(const std::string& service, const std::string& options,
                                                     const std::vector<std::string>& modules) = 0;

  // Starts accepting connections for `service`: each accepted connection is
  // announced to connector.ClientConnected and its requests are handed to
  // connector.Receive. The transport holds only a weak reference to connector.
  virtual void Listen(const std::string& service, const std::string& protocolChecksum,
                      const std::vector<std::string>& modules, std::shared_ptr<Connector> connector) = 0;

  // Stops accepting connections. Calling it while not listening does nothing.
  virtual void StopListening() = 0;
};

// The transport every Connector starts with: a new UnixSocketTransport,
// configured from the environment, owned by the connector that asked, so
// that its threads end when that connector goes.
std::shared_ptr<Transport> DefaultTransport();

}  // namespace qor::vorkit::kep2
