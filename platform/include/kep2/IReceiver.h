#pragma once

#include <memory>

namespace qor::vorkit::kep2 {

class ByteStream;
class ConnectionHandler;

// What a transport hands the incoming traffic of a server connection to.
class IReceiver {
 public:
  virtual ~IReceiver() = default;
  // Called before each request is served, with its object and method number:
  // a hook for counting or auditing calls.
  virtual void LogCall(unsigned int objectId, unsigned int method, std::shared_ptr<ConnectionHandler> connection) = 0;
  // Serves a request that still holds its object identifier; returns the reply
  // or empty. Throws ProtocolError for a request no stub can take.
  virtual std::shared_ptr<ByteStream> Receive(std::shared_ptr<ByteStream> request,
                                              std::shared_ptr<ConnectionHandler> connection) = 0;
  // The peer of the connection went away.
  virtual void Disconnected(std::shared_ptr<ConnectionHandler> connection) = 0;
};

}  // namespace qor::vorkit::kep2
