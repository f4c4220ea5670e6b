#pragma once

#include <memory>
#include <string>

#include "remoting/RemoteProxy.h"
#include "zubi/IZub.h"

namespace qor::iface::zubi {

// The client side of the service's root object: each operation is one
// request with method numbers 3 to 5; destruction sends the release request
// (number 1). Made only by ZubMarshaller's proxy factory.
class ZubProxy : public IZub, public remoting::RemoteProxy {
 public:
  ZubProxy(int objectId, std::shared_ptr<ConnectionHandler> connection);

  // IZub ----
  std::shared_ptr<IBitmap> attach(int bitmapId, const std::string& ripUnitId) override;
  std::shared_ptr<IBitmap> create(const BitmapInfo& info, int& bitmapId, std::string& ripUnitId) override;
  std::string getRipUnitId() override;
};

}  // namespace qor::iface::zubi
