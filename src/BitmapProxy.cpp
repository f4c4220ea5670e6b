/*
 * Turns each IBitmap call into one remote request. A method picks its Operation constant, wraps
 * its argument, if it has one, with the marshaller for that type, and leaves the exchange to the
 * RemoteProxy base. The marshaller named in Call decodes the reply into the return value.
 */
#include "BitmapProxy.h"

#include "remoting/OperationNames.h"

namespace qor::iface::zubi {
namespace {

using remoting::In;
using remoting::Operation;

constexpr const char* kFile = "src\\BitmapProxy";
// Handed to the base constructor. It has to equal the release number in BitmapStub's description,
// so both change together.
constexpr int kRelease = 6;

// The number appears twice, as the method number and as the key to its name, and both must agree.
// It also has to match the case in BitmapStub::Dispatch: 8 here reaches getInfo through case 8
// there.
constexpr Operation kGetInfo{8, remoting::OperationName(8), {kFile, 87, "qor::iface::zubi::BitmapProxy::getInfo"}};
constexpr Operation kGetCompressedInfo{
    9, remoting::OperationName(9), {kFile, 103, "qor::iface::zubi::BitmapProxy::getCompressedInfo"}};
constexpr Operation kAvailable{
    10, remoting::OperationName(10), {kFile, 119, "qor::iface::zubi::BitmapProxy::available"}};
constexpr Operation kOpen{11, remoting::OperationName(11), {kFile, 138, "qor::iface::zubi::BitmapProxy::open"}};
constexpr Operation kOpenFile{12, remoting::OperationName(12), {kFile, 157, "qor::iface::zubi::BitmapProxy::openFile"}};
constexpr Operation kCreateThumbnail{
    13, remoting::OperationName(13), {kFile, 173, "qor::iface::zubi::BitmapProxy::createThumbnail"}};
constexpr Operation kSubmitThumbnailInfo{
    14, remoting::OperationName(14), {kFile, 0, "qor::iface::zubi::BitmapProxy::submitThumbnailInfo"}};
constexpr Operation kNotify{15, remoting::OperationName(15), {kFile, 0, "qor::iface::zubi::BitmapProxy::notify"}};

}  // namespace

BitmapProxy::BitmapProxy(int objectId, std::shared_ptr<ConnectionHandler> connection)
    : RemoteProxy(objectId, std::move(connection), kRelease) {}

BitmapInfo BitmapProxy::getInfo() { return Call<BitmapInfoMarshaller>(kGetInfo); }

BitmapInfo BitmapProxy::getCompressedInfo() { return Call<BitmapInfoMarshaller>(kGetCompressedInfo); }

bool BitmapProxy::available() { return Call<BoolMarshaller>(kAvailable); }

BitmapData BitmapProxy::open(OpenMode mode) {
  return Call<BitmapDataMarshaller>(kOpen, In<OpenModeMarshaller>(mode));
}

FileInfo BitmapProxy::openFile(OpenMode mode) { return Call<FileInfoMarshaller>(kOpenFile, In<OpenModeMarshaller>(mode)); }

int BitmapProxy::createThumbnail() { return Call<Int32Marshaller>(kCreateThumbnail); }

// A void operation has no result marshaller to name, so it goes through CallWithoutResult.
void BitmapProxy::submitThumbnailInfo(const ThumbnailInfo& info) {
  CallWithoutResult(kSubmitThumbnailInfo, In<ThumbnailInfoMarshaller>(info));
}

void BitmapProxy::notify() { CallWithoutResult(kNotify); }

}  // namespace qor::iface::zubi
