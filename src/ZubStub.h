#pragma once

#include <memory>

#include "remoting/RemoteStub.h"
#include "zubi/IZub.h"

namespace qor::iface::zubi {

// The server side of an IZub object on one connection: answers the connect
// handshake (0) and serves release (1) and the operations 3 to 5. The root
// stub of each connection is made by the server registration; others by
// ZubMarshaller's stub factory. Owned by the connection's stub table.
class ZubStub : public remoting::RemoteStub<ZubStub, IZub> {
 public:
  using RemoteStub::RemoteStub;

  static constexpr remoting::StubDescription kDescription{
      "Zub", 0, 1, 5,
      {"src\\ZubStub", 156, "qor::iface::zubi::ZubStub::Receive"},
      {"src\\ZubStub", 76, "qor::iface::zubi::ZubStub::Receive"},
      {"src\\ZubStub", 174, "qor::iface::zubi::ZubStub::DecreaseReferenceCount"}};

  // The handshake and the operations 3 to 5; the frame has handled every
  // other number.
  std::shared_ptr<ByteStream> Dispatch(int method, std::shared_ptr<ByteStream> request,
                                       const std::shared_ptr<ConnectionHandler>& connection);

 private:
  // Answers with a reference to the served object and the interface version;
  // the request is given back once the reply exists, before it is written.
  std::shared_ptr<ByteStream> AnswerHandshake(std::shared_ptr<ByteStream> request,
                                              const std::shared_ptr<ConnectionHandler>& connection);
};

}  // namespace qor::iface::zubi
