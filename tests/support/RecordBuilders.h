/*
 * Builds filled-in records and encoded texts in one expression each, so a test table can list them
 * inline. The functions share no state and return by value, and they check nothing: sizes and
 * offsets go into the record as given, even if they contradict each other.
 */
#pragma once

// Builders of records for tests.

#include <string>
#include <vector>

#include "RecordingConnection.h"
#include "zubi/BitmapData.h"
#include "zubi/BitmapInfo.h"
#include "zubi/FileInfo.h"
#include "zubi/ThumbnailFileInfo.h"
#include "zubi/ThumbnailInfo.h"

namespace zubi_test {

using namespace qor::iface::zubi;

// A text as it travels: its length, then its bytes.
inline Bytes TextBytes(const std::string& text) {
  // "AB" becomes 02 00 00 00 41 42, with no terminator; an empty text is four zero bytes.
  return Concat({Int32Bytes(static_cast<int>(text.size())), Bytes(text.begin(), text.end())});
}

inline ThumbnailInfo Thumbnail(int width, int height, int size) {
  ThumbnailInfo thumbnail;
  thumbnail.setWidth(width);
  thumbnail.setHeight(height);
  thumbnail.setSize(size);
  return thumbnail;
}

inline ThumbnailFileInfo FileThumbnail(int width, int height, int offset, int size) {
  ThumbnailFileInfo thumbnail;
  thumbnail.setWidth(width);
  thumbnail.setHeight(height);
  thumbnail.setOffset(offset);
  thumbnail.setSize(size);
  return thumbnail;
}

// Size comes first here, while FileThumbnail and File take the offset first; swapped arguments
// would still compile.
inline BitmapData Data(int size, int offset) {
  BitmapData data;
  data.setSize(size);
  data.setOffset(offset);
  return data;
}

inline FileInfo File(const std::string& name, int offset, int size,
                     const std::vector<ThumbnailFileInfo>& thumbnails = {}) {
  FileInfo file;
  file.setFileName(name);
  file.setBitmapOffset(offset);
  file.setBitmapSize(size);
  file.setThumbnails(thumbnails);
  return file;
}

// `record` after `change`, for tables of records that differ in one field.
template <class Record, class Change>
Record With(Record record, Change change) {
  // `record` is a copy, so the caller's stays as it was; `change` must take its argument by
  // reference or its edit is lost.
  change(record);
  return record;
}

// A BitmapInfo with every field away from its default.
inline BitmapInfo FullBitmapInfo() {
  BitmapInfo info;
  info.setType(BITMAPTYPE_CMYK);
  info.setPixelWidth(4961);
  info.setPixelHeight(7016);
  // The two resolutions differ, so a mix-up of X and Y shows.
  info.setResolutionX(600);
  info.setResolutionY(1200);
  info.setExternalId(-17);
  info.setSensitive(true);
  // Four different bytes reveal a wrong byte order: Int32Bytes gives 04 03 02 01.
  info.setBitmapId(0x01020304);
  info.setRipUnitId("rip-unit-0123456");
  info.setSize(1 << 30);
  info.setSizeCompressed(12345);
  // Each size is width times height: 16 * 12 = 192 and 32 * 24 = 768.
  info.setThumbnails({Thumbnail(16, 12, 192), Thumbnail(32, 24, 768)});
  return info;
}

}  // namespace zubi_test
