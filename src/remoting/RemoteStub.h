#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "kep2/IStub.h"
#include "remoting/CallFrame.h"
#include "remoting/OperationNames.h"
#include "remoting/Report.h"

namespace qor::iface::zubi::remoting {

// An interface's block of method numbers and the reports of its stub. The
// block opens with the release number, then the add-reference number, and
// for the root interface the connect handshake before both.
struct StubDescription {
  const char* interfaceName;  // "Bitmap", as the runtime knows the interface
  int firstMethod;
  int releaseMethod;
  int lastMethod;
  Site unsupportedMethod;
  Site addReference;
  Site negativeCount;
};

// The state and frame shared by every stub: the served object, its
// identifier on the connection, the connection and the count of references
// sent. `Self` supplies `static constexpr StubDescription kDescription` and
// `Dispatch(method, request, connection)` for the interface's own numbers.
//
// Owned by the connection's stub table through a shared pointer; the runtime
// serialises the count operations, so the count is a plain integer. It counts
// the references the peer holds: a release must give back at least one and
// at most all of them.
template <class Self, class Interface>
class RemoteStub : public vorkit::kep2::IStub, public std::enable_shared_from_this<Self> {
 public:
  RemoteStub(std::shared_ptr<Interface> implementation, int objectId, std::shared_ptr<ConnectionHandler> connection)
      : objectId(objectId), implementation(std::move(implementation)), connection(std::move(connection)) {}

  std::shared_ptr<Interface> GetImplementation() const { return implementation; }

  // Hands `count` references back to the runtime, which drops the stub at 0.
  void ReleaseReferences(int count) {
    connection->DecreaseStubReferenceCount(this->shared_from_this(), count, Self::kDescription.interfaceName);
  }

  // IStub ----
  int GetObjectId() override { return objectId; }
  void* GetObject() override { return implementation.get(); }

  std::shared_ptr<ByteStream> Receive(std::shared_ptr<ByteStream> request,
                                      std::shared_ptr<ConnectionHandler> requestConnection) override {
    constexpr const StubDescription& d = Self::kDescription;
    ByteMarshaller::Take(*request);  // the module identifier has no effect
    const int method = Int32Marshaller::Take(*request);
    if (static_cast<uint32_t>(method) - static_cast<uint32_t>(d.firstMethod) >
        static_cast<uint32_t>(d.lastMethod - d.firstMethod)) {
      ZUBI_FATAL(d.unsupportedMethod, "Unsupported method");
    }
    if (method == d.releaseMethod + 1) ZUBI_FATAL(d.addReference, "ADD_REF should not occur!");
    if (method == d.releaseMethod) return ServeRelease(std::move(request), requestConnection);
    return static_cast<Self*>(this)->Dispatch(method, std::move(request), requestConnection);
  }

  // Throws std::overflow_error, before anything changes, when the count is
  // at its largest: the reference is then never handed out.
  void IncreaseReferenceCount() override {
    if (referenceCount == INT_MAX) {
      throw std::overflow_error(std::string(Self::kDescription.interfaceName) + " object " + std::to_string(objectId) +
                                " has too many references on one connection");
    }
    ++referenceCount;
  }

  // A release of no reference, of a negative number or of more than the peer
  // holds is the peer's fault, reported before the count changes.
  int DecreaseReferenceCount(int n) override {
    if (n <= 0 || n > referenceCount) ZUBI_FATAL(Self::kDescription.negativeCount, "Negative reference count");
    referenceCount -= n;
    return referenceCount;
  }

  bool IsValid() override { return true; }

  // The names of the stub's own block; null for any other number.
  const char* OperationName(int method) const override {
    constexpr const StubDescription& d = Self::kDescription;
    return method >= d.firstMethod && method <= d.lastMethod ? remoting::OperationName(method) : nullptr;
  }

 protected:
  const std::shared_ptr<Interface>& Implementation() const { return implementation; }

 private:
  // The request is given back last: after the runtime has applied the count
  // and the reply exists. From the release on, only the request's connection
  // is used, since the runtime may have dropped this stub.
  std::shared_ptr<ByteStream> ServeRelease(std::shared_ptr<ByteStream> request,
                                           const std::shared_ptr<ConnectionHandler>& requestConnection) {
    ReleaseReferences(Int32Marshaller::Take(*request));
    std::shared_ptr<ByteStream> reply = requestConnection->Allocate(0);
    requestConnection->Free(std::move(request));
    return reply;
  }

  const int objectId;
  const std::shared_ptr<Interface> implementation;
  const std::shared_ptr<ConnectionHandler> connection;
  int referenceCount = 1;
};

}  // namespace qor::iface::zubi::remoting
