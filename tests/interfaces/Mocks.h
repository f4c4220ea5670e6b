#pragma once

#include <gmock/gmock.h>

#include "zubi/IBitmap.h"
#include "zubi/IZub.h"

namespace zubi_test {

using namespace qor::iface::zubi;

class MockBitmap : public IBitmap {
 public:
  MOCK_METHOD(BitmapInfo, getInfo, (), (override));
  MOCK_METHOD(BitmapInfo, getCompressedInfo, (), (override));
  MOCK_METHOD(bool, available, (), (override));
  MOCK_METHOD(BitmapData, open, (OpenMode), (override));
  MOCK_METHOD(FileInfo, openFile, (OpenMode), (override));
  MOCK_METHOD(int, createThumbnail, (), (override));
  MOCK_METHOD(void, submitThumbnailInfo, (const ThumbnailInfo&), (override));
  MOCK_METHOD(void, notify, (), (override));
};

class MockZub : public IZub {
 public:
  MOCK_METHOD(std::shared_ptr<IBitmap>, attach, (int, const std::string&), (override));
  MOCK_METHOD(std::shared_ptr<IBitmap>, create, (const BitmapInfo&, int&, std::string&), (override));
  MOCK_METHOD(std::string, getRipUnitId, (), (override));
};

inline ThumbnailInfo Thumbnail(int width, int height, int size) {
  ThumbnailInfo info;
  info.setWidth(width);
  info.setHeight(height);
  info.setSize(size);
  return info;
}

inline BitmapData Data(int size, int offset) {
  BitmapData data;
  data.setSize(size);
  data.setOffset(offset);
  return data;
}

// A BitmapInfo with every field set to something other than its default.
inline BitmapInfo SampleInfo() {
  BitmapInfo info;
  info.setType(BITMAPTYPE_CMYK);
  info.setPixelWidth(4960);
  info.setPixelHeight(7016);
  info.setResolutionX(600);
  info.setResolutionY(1200);
  info.setExternalId(-3);
  info.setSensitive(true);
  info.setBitmapId(42);
  info.setRipUnitId("rip-7");
  info.setSize(1 << 20);
  info.setSizeCompressed(1 << 16);
  info.setThumbnails({Thumbnail(16, 12, 192), Thumbnail(64, 48, 3072)});
  return info;
}

}  // namespace zubi_test
