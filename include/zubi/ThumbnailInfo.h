#pragma once

// ThumbnailInfo, one thumbnail of a bitmap, and its wire forms.
//
//   ThumbnailInfoMarshaller (12 bytes)   ThumbnailInfosMarshaller (4 + 12 n bytes)
//   offset  bytes  field                 offset  bytes   field
//   0       4      width                 0       4       count n
//   4       4      height                4       12 n    the thumbnails in order
//   8       4      size
//
// Integers are signed and little-endian.

#include <ostream>
#include <vector>

#include "zubi/RecordHandle.h"
#include "zubi/RecordMarshaller.h"

namespace qor::iface::zubi {

struct ThumbnailInfoImpl;

// One thumbnail of a bitmap: width, height and size; a value record (copies are independent).
class ThumbnailInfo : public RecordHandle<ThumbnailInfo, ThumbnailInfoImpl> {
 public:
  ZUBI_RECORD_MEMBERS(ThumbnailInfo);

  //@{
  // A field, as last set: zero, false or empty in a new record.
  int getWidth() const;
  int getHeight() const;
  int getSize() const;
  //@}
  //@{
  // Sets the field of the same name.
  void setWidth(int width);
  void setHeight(int height);
  void setSize(int size);
  //@}
};

ZUBI_RECORD_OPERATORS(ThumbnailInfo);

// ThumbnailInfo's wire form (this header's opening comment), for the proxies and stubs; see RecordMarshaller.
class ThumbnailInfoMarshaller : public RecordMarshaller<ThumbnailInfo> {};
// The wire form of a sequence of ThumbnailInfo, for the proxies and stubs; see RecordMarshaller.
class ThumbnailInfosMarshaller : public SequenceMarshaller<ThumbnailInfo> {};

// "[", the thumbnails' texts separated by ", ", "]".
std::ostream& operator<<(std::ostream& out, const std::vector<ThumbnailInfo>& values);

extern template class RecordHandle<ThumbnailInfo, ThumbnailInfoImpl>;
extern template class RecordMarshaller<ThumbnailInfo>;
extern template class SequenceMarshaller<ThumbnailInfo>;

}  // namespace qor::iface::zubi
