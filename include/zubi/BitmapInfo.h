#pragma once

// BitmapInfo, the metadata of one bitmap, and its wire form (L is the byte
// length of the rip unit id, n the number of thumbnails; 45 + L + 12 n bytes):
//
//   offset   bytes     field
//   0        4         type, a BitmapType number
//   4        4         pixel width
//   8        4         pixel height
//   12       4         resolution x
//   16       4         resolution y
//   20       4         external id
//   24       1         sensitive, 01 or 00
//   25       4         bitmap id (unaligned, straight after the flag)
//   29       4 + L     rip unit id: length, then the bytes
//   33 + L   4         size
//   37 + L   4         compressed size
//   41 + L   4 + 12 n  thumbnails: count, then each ThumbnailInfo
//
// Integers are signed and little-endian.

#include <string>
#include <vector>

#include "zubi/BitmapType.h"
#include "zubi/RecordHandle.h"
#include "zubi/RecordMarshaller.h"
#include "zubi/ThumbnailInfo.h"

namespace qor::iface::zubi {

struct BitmapInfoImpl;

// The metadata of one bitmap; a value record (copies are independent).
class BitmapInfo : public RecordHandle<BitmapInfo, BitmapInfoImpl> {
 public:
  ZUBI_RECORD_MEMBERS(BitmapInfo);

  //@{
  // A field, as last set: zero, false or empty in a new record.
  BitmapType getType() const;
  int getPixelWidth() const;
  int getPixelHeight() const;
  int getResolutionX() const;
  int getResolutionY() const;
  int getExternalId() const;
  bool getSensitive() const;
  int getBitmapId() const;
  std::string getRipUnitId() const;
  int getSize() const;
  int getSizeCompressed() const;
  //@}
  // A copy: its elements are clones of the record's own.
  std::vector<ThumbnailInfo> getThumbnails() const;

  //@{
  // Sets the field of the same name.
  void setType(BitmapType type);
  void setPixelWidth(int pixelWidth);
  void setPixelHeight(int pixelHeight);
  void setResolutionX(int resolutionX);
  void setResolutionY(int resolutionY);
  void setExternalId(int externalId);
  void setSensitive(bool sensitive);
  void setBitmapId(int bitmapId);
  void setRipUnitId(const std::string& ripUnitId);
  void setSize(int size);
  void setSizeCompressed(int sizeCompressed);
  //@}
  // Stores clones of the given thumbnails.
  void setThumbnails(const std::vector<ThumbnailInfo>& thumbnails);
};

ZUBI_RECORD_OPERATORS(BitmapInfo);

// BitmapInfo's wire form (this header's opening comment), for the proxies and stubs; see RecordMarshaller.
class BitmapInfoMarshaller : public RecordMarshaller<BitmapInfo> {};

extern template class RecordHandle<BitmapInfo, BitmapInfoImpl>;
extern template class RecordMarshaller<BitmapInfo>;

}  // namespace qor::iface::zubi
