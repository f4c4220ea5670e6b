#pragma once

#include <iterator>

namespace qor::iface::zubi::remoting {

// The name of every operation, indexed by its method number: the one sequence
// of numbers over the library, IZub's block (0 to 5) then IBitmap's (6 to 15).
inline constexpr const char* kOperationNames[] = {
    "Zub.handshake",
    "Zub.release",
    "Zub.addReference",
    "Zub.attach",
    "Zub.create",
    "Zub.getRipUnitId",
    "Bitmap.release",
    "Bitmap.addReference",
    "Bitmap.getInfo",
    "Bitmap.getCompressedInfo",
    "Bitmap.available",
    "Bitmap.open",
    "Bitmap.openFile",
    "Bitmap.createThumbnail",
    "Bitmap.submitThumbnailInfo",
    "Bitmap.notify",
};

// The name of `method`, or null for a number no operation has.
constexpr const char* OperationName(int method) {
  return method >= 0 && method < static_cast<int>(std::size(kOperationNames)) ? kOperationNames[method] : nullptr;
}

}  // namespace qor::iface::zubi::remoting
