#pragma once

#include <memory>

#include "kep2/NonCopyable.h"

namespace qor::vorkit::kep2 {

class ByteStream;
class ConnectionHandler;

// The server side of one object on one connection. Owned by the connection's
// stub table; the runtime never runs the two count operations of one stub at
// the same time.
class IStub : public NonCopyable {
 public:
  virtual ~IStub() = default;
  // The identifier the object has on its connection.
  virtual int GetObjectId() = 0;
  // The address of the served object: the key under which the table finds the stub.
  virtual void* GetObject() = 0;
  // Serves one request, positioned after its object identifier. Returns the
  // reply (owned by the runtime from then on), or empty when none was built.
  virtual std::shared_ptr<ByteStream> Receive(std::shared_ptr<ByteStream> request,
                                              std::shared_ptr<ConnectionHandler> connection) = 0;
  // Counts one more reference held by the client.
  virtual void IncreaseReferenceCount() = 0;
  // Lowers the count by n and returns the new count.
  virtual int DecreaseReferenceCount(int n) = 0;
  // False once the stub no longer serves its object.
  virtual bool IsValid() = 0;
  // The name of the operation that `method` selects, such as "Bitmap.getInfo",
  // for the runtime's lines and error replies; null when the stub has none.
  // The text is static.
  virtual const char* OperationName(int /*method*/) const { return nullptr; }
};

}  // namespace qor::vorkit::kep2
