#pragma once

// The call frame shared by every proxy and stub.
//
// Request:                              Reply (no header):
//   offset  bytes  field                  return value, then out-arguments,
//   0       4      object identifier      each by its type; 0 bytes for an
//   4       1      module identifier      operation without results and for
//   5       4      method number          the release request
//   9       ...    in-arguments in declaration order
//
// Every message is allocated once at its final size, from the SizeOf of what
// it will hold, and filled in place.

#include <cassert>
#include <climits>
#include <initializer_list>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kep2/Errors.h"
#include "remoting/PrimitiveMarshallers.h"
#include "zdl/FatalScope.h"

namespace qor::iface::zubi::remoting {

inline constexpr int kHeaderSize = 9;

// The sum of the sizes of a message's parts; std::length_error when the
// message would not fit an int.
inline int MessageSize(std::initializer_list<int> sizes) {
  long long total = 0;
  for (int size : sizes) total += size;
  if (total > INT_MAX) throw std::length_error("message of " + std::to_string(total) + " bytes is too large");
  return static_cast<int>(total);
}

// An in-argument of a proxy operation: sized and encoded into the request.
template <class Marshaller, class T>
struct InArgument {
  const T& value;
  int SizeOf() const { return Marshaller::SizeOf(value); }
  void Encode(const std::shared_ptr<ByteStream>& request, const std::shared_ptr<ConnectionHandler>& connection) const {
    Marshaller::Encode(request, value, connection);
  }
  void Decode(const std::shared_ptr<ByteStream>&, const std::shared_ptr<ConnectionHandler>&) const {}
  static void Discard(const std::shared_ptr<ByteStream>&, const std::shared_ptr<ConnectionHandler>&) {}
};

// An out-argument of a proxy operation: not sent, decoded from the reply
// after the return value and assigned to the caller's variable.
template <class Marshaller, class T>
struct OutArgument {
  T& target;
  int SizeOf() const { return 0; }
  void Encode(const std::shared_ptr<ByteStream>&, const std::shared_ptr<ConnectionHandler>&) const {}
  void Decode(const std::shared_ptr<ByteStream>& reply, const std::shared_ptr<ConnectionHandler>& connection) const {
    target = Marshaller::Decode(reply, connection);
  }
  // Decodes the value from a reply no one waits for, and drops it.
  static void Discard(const std::shared_ptr<ByteStream>& reply, const std::shared_ptr<ConnectionHandler>& connection) {
    (void)Marshaller::Decode(reply, connection);
  }
};

template <class Marshaller, class T>
InArgument<Marshaller, T> In(const T& value) {
  return {value};
}

template <class Marshaller, class T>
OutArgument<Marshaller, T> Out(T& target) {
  return {target};
}

// The marshallers of an operation's results, return value first.
template <class... Marshallers>
struct Results {};

// The stub side of one operation: decodes the in-arguments with `Arguments`,
// gives the request back, calls `operation` with them, and returns a reply of
// exactly the size of its results, written with `ResultList`'s marshallers.
// Decoding is the peer's part: its faults may be contained to the peer's
// connection. The call and the reply are the service's own: a fatal report
// there ends the process, and a ReadPastEnd or ProtocolError thrown there
// (by the implementation's own calls) becomes a std::runtime_error, which
// the runtime answers with an error reply.
// `operation` returns nothing for Results<>, the value for one marshaller and
// a std::tuple for several.
template <class ResultList, class... Arguments, class Operation>
std::shared_ptr<ByteStream> Serve(std::shared_ptr<ByteStream> request,
                                  const std::shared_ptr<ConnectionHandler>& connection, Operation&& operation);

namespace detail {

template <class... Marshallers, class Tuple, size_t... I>
std::shared_ptr<ByteStream> WriteReply(const std::shared_ptr<ConnectionHandler>& connection, const Tuple& values,
                                       std::index_sequence<I...>) {
  auto reply = connection->Allocate(MessageSize({Marshallers::SizeOf(std::get<I>(values))...}));
  (Marshallers::Encode(reply, std::get<I>(values), connection), ...);
  assert(reply->Size() == reply->Capacity());
  return reply;
}

template <class... Marshallers, class Call>
std::shared_ptr<ByteStream> CallAndReply(const std::shared_ptr<ConnectionHandler>& connection, Call&& call,
                                         Results<Marshallers...>) {
  if constexpr (sizeof...(Marshallers) == 0) {
    call();
    return connection->Allocate(0);
  } else if constexpr (sizeof...(Marshallers) == 1) {
    return WriteReply<Marshallers...>(connection, std::make_tuple(call()), std::index_sequence<0>{});
  } else {
    return WriteReply<Marshallers...>(connection, call(), std::index_sequence_for<Marshallers...>{});
  }
}

}  // namespace detail

template <class ResultList, class... Arguments, class Operation>
std::shared_ptr<ByteStream> Serve(std::shared_ptr<ByteStream> request,
                                  const std::shared_ptr<ConnectionHandler>& connection, Operation&& operation) {
  // A braced list decodes the arguments in declaration order.
  std::tuple<decltype(Arguments::Decode(request, connection))...> arguments{
      Arguments::Decode(request, connection)...};
  connection->Free(std::move(request));
  try {
    zdl::EndProcessOnFatalReports own;
    return detail::CallAndReply(
        connection, [&] { return std::apply(operation, std::move(arguments)); }, ResultList{});
  } catch (const vorkit::kep2::ReadPastEnd& error) {
    throw std::runtime_error(error.what());
  } catch (const vorkit::kep2::ProtocolError& error) {
    throw std::runtime_error(error.what());
  }
}

}  // namespace qor::iface::zubi::remoting
