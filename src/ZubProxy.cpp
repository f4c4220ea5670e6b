/*
 * Turns each IZub call into one request on the connection and decodes the reply into the return
 * value and out-arguments. The method numbers here also pick the operation names from the shared
 * table, so both must agree with the numbers the stub dispatches on.
 */
#include "ZubProxy.h"

#include "remoting/OperationNames.h"
#include "zubi/BitmapMarshaller.h"

namespace qor::iface::zubi {
namespace {

using remoting::In;
using remoting::Operation;
using remoting::Out;

constexpr const char* kFile = "src\\ZubProxy";
constexpr int kRelease = 1;

constexpr Operation kAttach{3, remoting::OperationName(3), {kFile, 94, "qor::iface::zubi::ZubProxy::attach"}};
constexpr Operation kCreate{4, remoting::OperationName(4), {kFile, 115, "qor::iface::zubi::ZubProxy::create"}};
constexpr Operation kGetRipUnitId{5, remoting::OperationName(5), {kFile, 133, "qor::iface::zubi::ZubProxy::getRipUnitId"}};

}  // namespace

ZubProxy::ZubProxy(int objectId, std::shared_ptr<ConnectionHandler> connection)
    : RemoteProxy(objectId, std::move(connection), kRelease) {}

std::shared_ptr<IBitmap> ZubProxy::attach(int bitmapId, const std::string& ripUnitId) {
  return Call<BitmapMarshaller>(kAttach, In<Int32Marshaller>(bitmapId), In<StringMarshaller>(ripUnitId));
}

// The reply carries the bitmap reference, then bitmapId, then ripUnitId. Nothing on the wire is
// tagged, so the Out order must match the results of signatures::Create.
std::shared_ptr<IBitmap> ZubProxy::create(const BitmapInfo& info, int& bitmapId, std::string& ripUnitId) {
  return Call<BitmapMarshaller>(kCreate, In<BitmapInfoMarshaller>(info), Out<Int32Marshaller>(bitmapId),
                                Out<StringMarshaller>(ripUnitId));
}

std::string ZubProxy::getRipUnitId() { return Call<StringMarshaller>(kGetRipUnitId); }

}  // namespace qor::iface::zubi
