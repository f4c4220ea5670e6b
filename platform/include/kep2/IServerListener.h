#pragma once

#include <memory>

namespace qor::vorkit::kep2 {

class TableConnection;

namespace Kep {

// A server-side connection as the transport announces it.
using DataConnection = std::shared_ptr<TableConnection>;

// Told by a transport of the connections it accepts and of its stopping.
class IServerListener {
 public:
  virtual ~IServerListener() = default;
  // A client connection was accepted; its root stub is to be made.
  virtual void ClientConnected(DataConnection connection) = 0;
  // The transport stopped accepting connections.
  virtual void Disconnected() = 0;
};

}  // namespace Kep
}  // namespace qor::vorkit::kep2
