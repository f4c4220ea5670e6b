#pragma once

#include <memory>

#include "kep2/ByteStream.h"
#include "kep2/ConnectionHandler.h"

namespace qor::iface::zubi {

// The runtime's message and connection, as every marshaller takes them.
using qor::vorkit::kep2::ByteStream;
using qor::vorkit::kep2::ConnectionHandler;

// The one shape of every marshaller of a value type: Encode and Decode on
// shared pointers, forwarded to Put and Take, which work on the message
// itself so that a record's fields cost no reference counting each.
// `Derived` supplies Put(ByteStream&, Param), Take(ByteStream&) and SizeOf(Param).
template <class Derived, class Value, class Param = Value>
struct ValueMarshaller {
  static void Encode(std::shared_ptr<ByteStream> stream, Param value, std::shared_ptr<ConnectionHandler> /*unused*/) {
    Derived::Put(*stream, value);
  }
  static Value Decode(std::shared_ptr<ByteStream> stream, std::shared_ptr<ConnectionHandler> /*unused*/) {
    return Derived::Take(*stream);
  }
};

}  // namespace qor::iface::zubi
