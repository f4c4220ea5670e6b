/*
 * Serves IZub requests on the server side by method number. Operations 3 to 5 go through ServeAs,
 * which decodes the arguments, frees the request, runs the lambda and encodes what it returns; the
 * handshake builds its reply by hand.
 */
#include "ZubStub.h"

#include <string>
#include <tuple>

#include "zubi/BitmapMarshaller.h"
#include "zubi/InterfaceVersion.h"
#include "zubi/ZubMarshaller.h"

namespace qor::iface::zubi {

std::shared_ptr<ByteStream> ZubStub::Dispatch(int method, std::shared_ptr<ByteStream> request,
                                              const std::shared_ptr<ConnectionHandler>& connection) {
  using remoting::ServeAs;
  namespace signatures = remoting::signatures;
  IZub& zub = *Implementation();
  switch (method) {
    case 0:
      return AnswerHandshake(std::move(request), connection);
    case 3:
      return ServeAs(
          signatures::Attach(), std::move(request), connection,
          [&](int bitmapId, const std::string& ripUnitId) { return zub.attach(bitmapId, ripUnitId); });
    case 4:
      return ServeAs(signatures::Create(), std::move(request), connection, [&](const BitmapInfo& info) {
            // Set before the call, so a careless implementation leaks nothing.
            int bitmapId = 0;
            std::string ripUnitId;
            std::shared_ptr<IBitmap> bitmap = zub.create(info, bitmapId, ripUnitId);
            // The tuple follows the result order of signatures::Create, return value first;
            // WriteReply pairs values with marshallers by position.
            return std::make_tuple(std::move(bitmap), bitmapId, std::move(ripUnitId));
          });
    // Relies on the frame to pass on just 0 and 3 to 5; a new operation needs its own case, or it
    // would be answered as 5.
    default:  // 5
      return ServeAs(signatures::GetRipUnitId(), std::move(request), connection, [&] { return zub.getRipUnitId(); });
  }
}

std::shared_ptr<ByteStream> ZubStub::AnswerHandshake(std::shared_ptr<ByteStream> request,
                                                     const std::shared_ptr<ConnectionHandler>& connection) {
  const std::string version = kInterfaceVersion;
  // Four bytes for the reference plus four and the text for the version: a five-character version
  // makes 13 bytes.
  std::shared_ptr<ByteStream> reply = connection->Allocate(
      remoting::MessageSize({ZubMarshaller::SizeOf(Implementation()), StringMarshaller::SizeOf(version)}));
  connection->Free(std::move(request));
  ZubMarshaller::Encode(reply, Implementation(), connection);
  StringMarshaller::Encode(reply, version, connection);
  return reply;
}

}  // namespace qor::iface::zubi
