// Connects to the bitmap manager service and calls every operation of both
// interfaces, printing what came back.

#include <iostream>
#include <memory>
#include <string>

#include "kep2/Errors.h"
#include "zubi/IZub.h"
#include "zubi/ToString.h"

using namespace qor::iface::zubi;

namespace {

template <class T>
void Show(const std::string& what, const T& value) {
  std::cout << what << ": " << ToString(value) << '\n';
}

// Tests only whether the pointer is empty; it makes no call on the bitmap.
std::string Describe(const std::shared_ptr<IBitmap>& bitmap) {
  return bitmap ? "a bitmap proxy" : "an empty pointer";
}

ThumbnailInfo Thumbnail(int width, int height, int size) {
  ThumbnailInfo thumbnail;
  thumbnail.setWidth(width);
  thumbnail.setHeight(height);
  thumbnail.setSize(size);
  return thumbnail;
}

}  // namespace

int main() {
  std::shared_ptr<IZub> zub;
  try {
    zub = IZub::Connect();
  } catch (const qor::vorkit::kep2::ConnectError& error) {
    std::cerr << "zubi_example_client: " << error.what() << '\n';
    return 1;
  }
  Show("getRipUnitId", zub->getRipUnitId());

  BitmapInfo info;
  // 4960 x 7016 pixels is an A4 page at 600 dots per inch: 210 mm / 25.4 * 600 is about 4960.
  info.setType(BITMAPTYPE_CMYK);
  info.setPixelWidth(4960);
  info.setPixelHeight(7016);
  info.setResolutionX(600);
  info.setResolutionY(600);
  info.setExternalId(17);
  // Half a byte per pixel: 34799360 / 2 = 17399680, and the product still fits an int. The
  // compressed size is an eighth of that, 2174960.
  info.setSize(4960 * 7016 / 2);
  info.setSizeCompressed(4960 * 7016 / 16);
  int bitmapId = 0;
  std::string ripUnitId;
  std::shared_ptr<IBitmap> bitmap = zub->create(info, bitmapId, ripUnitId);
  std::cout << "create: " << Describe(bitmap) << ", bitmapId " << bitmapId << ", ripUnitId " << ripUnitId << '\n';
  // Every call below goes through this pointer, so an empty one ends the run with a failure
  // status.
  if (!bitmap) return 1;

  std::shared_ptr<IBitmap> attached = zub->attach(bitmapId, ripUnitId);
  // Compares the pointers, not what the bitmaps hold.
  std::cout << "attach " << bitmapId << ": " << Describe(attached)
            << (attached == bitmap ? ", the same one create gave" : ", not the one create gave") << '\n';
  // The answer is printed, not checked: if the service did hold a bitmap of this number, a proxy
  // would be shown.
  std::cout << "attach " << bitmapId + 1000 << " (no such bitmap): " << Describe(zub->attach(bitmapId + 1000, ripUnitId))
            << '\n';

  // Submitted before getInfo, since a thumbnail joins the bitmap's metadata; sizes count 4 bytes a
  // pixel, here 23040.
  bitmap->submitThumbnailInfo(Thumbnail(64, 90, 64 * 90 * 4));
  bitmap->submitThumbnailInfo(Thumbnail(128, 181, 128 * 181 * 4));
  Show("createThumbnail", bitmap->createThumbnail());
  Show("getInfo", bitmap->getInfo());
  Show("getCompressedInfo", bitmap->getCompressedInfo());
  Show("available", bitmap->available());
  Show("open", bitmap->open(OPENMODE_READ));
  Show("openFile", bitmap->openFile(OPENMODE_READ_COMPRESSED));
  // Has no result to show, and by default also returns on a lost connection, so the line printed
  // next does not prove that the service was told.
  bitmap->notify();
  std::cout << "notify: returned\n";
  return 0;
}
