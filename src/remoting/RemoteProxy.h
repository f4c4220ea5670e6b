#pragma once

#include <memory>
#include <mutex>

#include "kep2/CallingOperation.h"
#include "kep2/IProxy.h"
#include "remoting/CallFrame.h"
#include "remoting/Report.h"

namespace qor::iface::zubi::remoting {

// One operation as a proxy calls it: its method number, its name for the
// lost-connection report ("Bitmap.getInfo") and where that report is made.
struct Operation {
  int method;
  const char* name;
  Site site;
};

// The state and frame shared by every proxy: the remote object's identifier
// on its connection, the connection, the module identifier and the count of
// references that reached this client.
//
// The proxy is owned by its users through shared pointers; the connection's
// proxy table only refers to it. Destruction sends the release request.
class RemoteProxy : public vorkit::kep2::IProxy {
 public:
  // Asks the connection for the module identifier of "zubi" once.
  RemoteProxy(int objectId, std::shared_ptr<ConnectionHandler> connection, int releaseMethod);
  // Runs Release; what it throws is dropped, since a proxy going away cannot
  // give its references back any other way.
  ~RemoteProxy() override;

  int GetObjectId() const { return objectId; }

  // IProxy ----
  std::shared_ptr<ConnectionHandler> GetConnection() override;
  // Guarded by the mutex; throws std::system_error when it cannot be locked.
  void IncreaseReferenceCount() override;
  // Sends the 13-byte release request with the accumulated count, gives the
  // reply (or its absence) back and leaves the proxy table. Reports nothing
  // when the connection is lost.
  void Release() override;

 protected:
  // An operation with a result: returns the result decoded with
  // `ResultMarshaller`, after which each Out argument is decoded in order.
  // No reply (the connection was lost) is the fatal lost-connection report,
  // which ends the process on any thread. An error the service answered with
  // passes to the caller as kep2::RemoteError, a passed deadline as
  // kep2::CallTimeout; a reply that comes after that is decoded and dropped
  // by the runtime, which releases the references it holds.
  template <class ResultMarshaller, class... Arguments>
  auto Call(const Operation& operation, const Arguments&... arguments);

  // An operation without results: whatever the reply, it is given back and
  // the call returns; a lost connection returns quietly, an error the
  // service answered with passes to the caller as kep2::RemoteError.
  template <class... Arguments>
  void CallWithoutResult(const Operation& operation, const Arguments&... arguments);

 private:
  template <class... Arguments>
  std::shared_ptr<ByteStream> SendRequest(const Operation& operation, vorkit::kep2::CallingOperation::ReplyDiscard discard,
                                          const Arguments&... arguments);
  template <class ResultMarshaller, class... Arguments>
  static void DiscardReply(std::shared_ptr<ByteStream> reply, const std::shared_ptr<ConnectionHandler>& connection);
  std::shared_ptr<ByteStream> NewRequest(int size, int method);
  [[noreturn]] static void ReportLostConnection(const Operation& operation);

  const int objectId;
  const std::shared_ptr<ConnectionHandler> connection;
  const unsigned char moduleId;
  int referenceCount = 1;
  std::mutex referenceCountMutex;
  const int releaseMethod;
};

template <class... Arguments>
std::shared_ptr<ByteStream> RemoteProxy::SendRequest(const Operation& operation,
                                                     vorkit::kep2::CallingOperation::ReplyDiscard discard,
                                                     const Arguments&... arguments) {
  std::shared_ptr<ByteStream> request =
      NewRequest(MessageSize({kHeaderSize, arguments.SizeOf()...}), operation.method);
  (arguments.Encode(request, connection), ...);
  assert(request->Size() == request->Capacity());
  vorkit::kep2::CallingOperation calling(operation.name, discard);
  return connection->Send(std::move(request), true);
}

template <class ResultMarshaller, class... Arguments>
void RemoteProxy::DiscardReply(std::shared_ptr<ByteStream> reply, const std::shared_ptr<ConnectionHandler>& connection) {
  (void)ResultMarshaller::Decode(reply, connection);
  (Arguments::Discard(reply, connection), ...);
  connection->Free(std::move(reply));
}

template <class ResultMarshaller, class... Arguments>
auto RemoteProxy::Call(const Operation& operation, const Arguments&... arguments) {
  std::shared_ptr<ByteStream> reply =
      SendRequest(operation, &RemoteProxy::DiscardReply<ResultMarshaller, Arguments...>, arguments...);
  if (!reply) ReportLostConnection(operation);
  auto result = ResultMarshaller::Decode(reply, connection);
  (arguments.Decode(reply, connection), ...);
  connection->Free(std::move(reply));
  return result;
}

template <class... Arguments>
void RemoteProxy::CallWithoutResult(const Operation& operation, const Arguments&... arguments) {
  connection->Free(SendRequest(operation, nullptr, arguments...));
}

}  // namespace qor::iface::zubi::remoting
