#include "BitmapProxy.h"

namespace qor::iface::zubi {
namespace {

using remoting::In;
using remoting::Operation;

constexpr const char* kFile = "src\\BitmapProxy";
constexpr int kRelease = 6;

constexpr Operation kGetInfo{8, "Bitmap.getInfo", {kFile, 87, "qor::iface::zubi::BitmapProxy::getInfo"}};
constexpr Operation kGetCompressedInfo{
    9, "Bitmap.getCompressedInfo", {kFile, 103, "qor::iface::zubi::BitmapProxy::getCompressedInfo"}};
constexpr Operation kAvailable{10, "Bitmap.available", {kFile, 119, "qor::iface::zubi::BitmapProxy::available"}};
constexpr Operation kOpen{11, "Bitmap.open", {kFile, 138, "qor::iface::zubi::BitmapProxy::open"}};
constexpr Operation kOpenFile{12, "Bitmap.openFile", {kFile, 157, "qor::iface::zubi::BitmapProxy::openFile"}};
constexpr Operation kCreateThumbnail{
    13, "Bitmap.createThumbnail", {kFile, 173, "qor::iface::zubi::BitmapProxy::createThumbnail"}};
constexpr Operation kSubmitThumbnailInfo{
    14, "Bitmap.submitThumbnailInfo", {kFile, 0, "qor::iface::zubi::BitmapProxy::submitThumbnailInfo"}};
constexpr Operation kNotify{15, "Bitmap.notify", {kFile, 0, "qor::iface::zubi::BitmapProxy::notify"}};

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

void BitmapProxy::submitThumbnailInfo(const ThumbnailInfo& info) {
  CallWithoutResult(kSubmitThumbnailInfo, In<ThumbnailInfoMarshaller>(info));
}

void BitmapProxy::notify() { CallWithoutResult(kNotify); }

}  // namespace qor::iface::zubi
