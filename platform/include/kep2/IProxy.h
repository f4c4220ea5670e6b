#pragma once

#include <memory>

#include "kep2/NonCopyable.h"

namespace qor::vorkit::kep2 {

class ConnectionHandler;

// The client side of one remote object. Owned by its users; the connection's
// proxy table only refers to it.
class IProxy : public NonCopyable {
 public:
  virtual ~IProxy() = default;
  // The connection the object is reached through.
  virtual std::shared_ptr<ConnectionHandler> GetConnection() = 0;
  // Called by the runtime each further time a reference to the object arrives.
  virtual void IncreaseReferenceCount() = 0;
  // Hands all references that reached the proxy back to the server.
  virtual void Release() = 0;
};

}  // namespace qor::vorkit::kep2
