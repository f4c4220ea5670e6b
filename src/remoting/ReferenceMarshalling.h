#pragma once

// Object references. Wire form, 4 bytes:
//
//   offset  bytes  field
//   0       4      object identifier on the connection (32-bit integer);
//                  -1 stands for an empty pointer and is never handed out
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
// runtime knows, "Bitmap") and the sites of the encode and decode reports.
template <class Interface>
struct ReferenceTraits;

template <class Interface>
struct References {
  using Traits = ReferenceTraits<Interface>;
  using Proxy = typename Traits::Proxy;
  using Stub = typename Traits::Stub;

  static int ObjectIdOf(const std::shared_ptr<Interface>& value, const std::shared_ptr<ConnectionHandler>& connection) {
    if (!value) return kNoObject;
    if (connection->IsServer()) {
      auto stub = std::dynamic_pointer_cast<Stub>(connection->GetOrCreateStub(
          value.get(), Traits::kName,
          [value, connection](int objectId) -> std::shared_ptr<vorkit::kep2::IStub> {
            return std::make_shared<Stub>(value, objectId, connection);
          }));
      if (stub) return stub->GetObjectId();
    } else {
      // Only a proxy of this very connection names an object on it.
      auto proxy = std::dynamic_pointer_cast<Proxy>(value);
      if (proxy && proxy->GetConnection() == connection) return proxy->GetObjectId();
    }
    ZUBI_FATAL(Traits::kEncodeFailure, "Failed to encode %s", Traits::kName);
  }

  static std::shared_ptr<Interface> ObjectOf(int objectId, const std::shared_ptr<ConnectionHandler>& connection) {
    if (objectId == kNoObject) return nullptr;
    std::shared_ptr<Interface> object = connection->IsServer() ? ServedObject(objectId, connection)
                                                               : ProxyOf(objectId, connection);
    if (!object) ZUBI_FATAL(Traits::kDecodeFailure, "Failed to decode %s", Traits::kName);
    return object;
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
