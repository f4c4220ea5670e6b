/*
 * Defines an echo interface with a client side that turns calls into requests and a server side
 * that turns requests into calls. The proxy names an operation and a marshaller for each argument
 * and result; the stub picks the operation by number, decodes the arguments, calls the
 * implementation and encodes what it returns. Messages carry no type information, so numbers,
 * marshallers and their order must agree on both sides.
 */
#pragma once

// A small interface built on the call frame, so that the frame is tested on
// its own: block 6 to 10, release 6, add-reference 7, then
//   8  echo(text) -> text      9  ping()      10  split(text, out int) -> bool

#include <memory>
#include <string>

#include "remoting/RemoteProxy.h"
#include "remoting/RemoteStub.h"

namespace zubi_test {

using namespace qor::iface::zubi;

struct IEcho {
  virtual std::string echo(const std::string& text) = 0;
  virtual void ping() = 0;
  virtual bool split(const std::string& text, int& length) = 0;
  virtual ~IEcho() = default;
};

inline constexpr const char* kEchoProxyFile = "src\\EchoProxy";
// An operation joins the number sent in the header, the name used in reports and the source
// position a lost-connection report gives.
inline constexpr remoting::Operation kEcho{8, "Echo.echo", {kEchoProxyFile, 40, "ns::EchoProxy::echo"}};
inline constexpr remoting::Operation kPing{9, "Echo.ping", {kEchoProxyFile, 0, "ns::EchoProxy::ping"}};
inline constexpr remoting::Operation kSplit{10, "Echo.split", {kEchoProxyFile, 60, "ns::EchoProxy::split"}};

class EchoProxy : public IEcho, public remoting::RemoteProxy {
 public:
  // 6 is the release number, sent when the proxy gives back its references.
  EchoProxy(int objectId, std::shared_ptr<ConnectionHandler> connection)
      : RemoteProxy(objectId, std::move(connection), 6) {}
  std::string echo(const std::string& text) override {
    return Call<StringMarshaller>(kEcho, remoting::In<StringMarshaller>(text));
  }
  void ping() override { CallWithoutResult(kPing); }
  bool split(const std::string& text, int& length) override {
    // In arguments are written to the request. Out arguments are left out of it and filled from
    // the reply, after the return value.
    return Call<BoolMarshaller>(kSplit, remoting::In<StringMarshaller>(text),
                                remoting::Out<Int32Marshaller>(length));
  }
};

class EchoStub : public remoting::RemoteStub<EchoStub, IEcho> {
 public:
  using RemoteStub::RemoteStub;
  // Release is 6 and the block runs from 6 to 10. The positions belong, in this order, to the
  // reports for an unsupported number, for add-reference and for a negative count.
  static constexpr remoting::StubDescription kDescription{
      "Echo", 6, 6, 10,
      {"src\\EchoStub", 215, "ns::EchoStub::Receive"},
      {"src\\EchoStub", 63, "ns::EchoStub::Receive"},
      {"src\\EchoStub", 233, "ns::EchoStub::DecreaseReferenceCount"}};

  // The library's table names its own interfaces' numbers, not these.
  const char* OperationName(int method) const override {
    static constexpr const char* kNames[] = {"Echo.release", "Echo.addReference", "Echo.echo", "Echo.ping",
                                             "Echo.split"};
    // The range test must come before the index: 6 maps to entry 0 and 10 to entry 4, the last
    // one.
    return method >= 6 && method <= 10 ? kNames[method - 6] : nullptr;
  }

  std::shared_ptr<ByteStream> Dispatch(int method, std::shared_ptr<ByteStream> request,
                                       const std::shared_ptr<ConnectionHandler>& connection) {
    using remoting::Results;
    using remoting::Serve;
    // Receive deals with release and reports add-reference and numbers outside the block, so the
    // default can stand for 10. A further operation needs its own case, or it would be served as
    // split.
    switch (method) {
      case 8:
        return Serve<Results<StringMarshaller>, StringMarshaller>(
            std::move(request), connection, [&](const std::string& text) { return Implementation()->echo(text); });
      case 9:
        return Serve<Results<>>(std::move(request), connection, [&] { Implementation()->ping(); });
      default:
        return Serve<Results<BoolMarshaller, Int32Marshaller>, StringMarshaller>(
            std::move(request), connection, [&](const std::string& text) {
              int length = 0;
              bool ok = Implementation()->split(text, length);
              // The tuple must follow the order of Results: (true, 3) is written as 1, 3, 0, 0, 0.
              return std::make_tuple(ok, length);
            });
    }
  }
};

}  // namespace zubi_test
