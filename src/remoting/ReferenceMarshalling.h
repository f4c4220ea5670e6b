#pragma once

// Object references. Wire form, 4 bytes:
//
//   offset  bytes  field
//   0       4      object identifier on the connection (32-bit integer);
//                  -1 stands for an empty pointer where the interface's
//                  references may be empty, and is never handed out
//
// A server side finds or registers the object's stub under the object's
// address; a client side finds or makes the proxy of the identifier. Both go
// through the runtime's get-or-create operations, which raise the counts of
// what they find.

#include <memory>

#include "kep2/IProxy.h"
#include "kep2/IStub.h"
#include "remoting/PrimitiveMarshallers.h"
#include "remoting/Report.h"
#include "zubi/ReferenceMarshaller.h"

namespace qor::iface::zubi::remoting {

inline constexpr int kNoObject = -1;

// What one interface's references need: specialised beside each interface's
// marshaller with the Proxy and Stub types, kName (the interface name the
// runtime knows, "Bitmap"), kMayBeEmpty (whether -1 stands for an empty
// pointer) and the sites of the encode and decode reports.
template <class Interface>
struct ReferenceTraits;

template <class Interface>
struct References {
  using Traits = ReferenceTraits<Interface>;
  using Proxy = typename Traits::Proxy;
  using Stub = typename Traits::Stub;

  static int ObjectIdOf(const std::shared_ptr<Interface>& value, const std::shared_ptr<ConnectionHandler>& connection) {
    if (!value) {
      if (Traits::kMayBeEmpty) return kNoObject;
    } else if (connection->IsServer()) {
      // The runtime calls the factory before GetOrCreateStub returns, if at
      // all; captured by reference it fits in the function object itself, so
      // encoding a reference to a known object allocates nothing.
      auto stub = std::dynamic_pointer_cast<Stub>(connection->GetOrCreateStub(
          value.get(), Traits::kName,
          [&value, &connection](int objectId) -> std::shared_ptr<vorkit::kep2::IStub> {
            return std::make_shared<Stub>(value, objectId, connection);
          }));
      if (stub) return stub->GetObjectId();
    } else {
      // Only a proxy of this very connection names an object on it.
      auto proxy = std::dynamic_pointer_cast<Proxy>(value);
      if (proxy && proxy->GetConnection() == connection) return proxy->GetObjectId();
    }
    ReportFailure(Traits::kEncodeFailure, "encode", connection);
  }

  static std::shared_ptr<Interface> ObjectOf(int objectId, const std::shared_ptr<ConnectionHandler>& connection) {
    if (objectId == kNoObject) {
      if (Traits::kMayBeEmpty) return nullptr;
      ReportFailure(Traits::kDecodeFailure, "decode", connection);
    }
    std::shared_ptr<Interface> object = connection->IsServer() ? ServedObject(objectId, connection)
                                                               : ProxyOf(objectId, connection);
    if (!object) ReportFailure(Traits::kDecodeFailure, "decode", connection);
    return object;
  }

  // On a server connection the fault is the peer's request, and the runtime
  // may contain the report to that connection; a client's own call, or a
  // server's reply it reads, ends the process whatever thread it runs on.
  [[noreturn]] static void ReportFailure(const Site& site, const char* action,
                                         const std::shared_ptr<ConnectionHandler>& connection) {
    if (connection->IsServer()) ZUBI_FATAL(site, "Failed to %s %s", action, Traits::kName);
    ZUBI_CLIENT_FATAL(site, "Failed to %s %s", action, Traits::kName);
  }

  static std::shared_ptr<Interface> ServedObject(int objectId, const std::shared_ptr<ConnectionHandler>& connection) {
    auto stub = std::dynamic_pointer_cast<Stub>(connection->GetStub(objectId));
    return stub ? stub->GetImplementation() : nullptr;
  }

  static std::shared_ptr<Interface> ProxyOf(int objectId, const std::shared_ptr<ConnectionHandler>& connection) {
    return std::dynamic_pointer_cast<Interface>(
        connection->GetOrCreateProxy(objectId, [objectId, connection]() -> std::shared_ptr<vorkit::kep2::IProxy> {
          return std::make_shared<Proxy>(objectId, connection);
        }));
  }
};

}  // namespace qor::iface::zubi::remoting

namespace qor::iface::zubi {

template <class Interface>
void ReferenceMarshaller<Interface>::Encode(std::shared_ptr<ByteStream> stream, std::shared_ptr<Interface> value,
                                            std::shared_ptr<ConnectionHandler> connection) {
  Int32Marshaller::Put(*stream, remoting::References<Interface>::ObjectIdOf(value, connection));
}

template <class Interface>
std::shared_ptr<Interface> ReferenceMarshaller<Interface>::Decode(std::shared_ptr<ByteStream> stream,
                                                                  std::shared_ptr<ConnectionHandler> connection) {
  return remoting::References<Interface>::ObjectOf(Int32Marshaller::Take(*stream), connection);
}

}  // namespace qor::iface::zubi
