#pragma once

// ThumbnailFileInfo, one thumbnail stored in a file, and its wire forms. The
// offset comes before the size here, in every order.
//
//   ThumbnailFileInfoMarshaller (16 bytes)   ThumbnailFileInfosMarshaller (4 + 16 n bytes)
//   offset  bytes  field                     offset  bytes   field
//   0       4      width                     0       4       count n
//   4       4      height                    4       16 n    the thumbnails in order
//   8       4      offset
//   12      4      size
//
// Integers are signed and little-endian.

#include <ostream>
#include <vector>

#include "zubi/RecordHandle.h"
#include "zubi/RecordMarshaller.h"

namespace qor::iface::zubi {

struct ThumbnailFileInfoImpl;

// One thumbnail stored in a file: width, height, offset and size; a value record (copies are independent).
class ThumbnailFileInfo : public RecordHandle<ThumbnailFileInfo, ThumbnailFileInfoImpl> {
 public:
  ZUBI_RECORD_MEMBERS(ThumbnailFileInfo);

  //@{
  // A field, as last set: zero, false or empty in a new record.
  int getWidth() const;
  int getHeight() const;
  int getOffset() const;
  int getSize() const;
  //@}
  //@{
  // Sets the field of the same name.
  void setWidth(int width);
  void setHeight(int height);
  void setOffset(int offset);
  void setSize(int size);
  //@}
};

ZUBI_RECORD_OPERATORS(ThumbnailFileInfo);

// ThumbnailFileInfo's wire form (this header's opening comment), for the proxies and stubs; see RecordMarshaller.
class ThumbnailFileInfoMarshaller : public RecordMarshaller<ThumbnailFileInfo> {};
// The wire form of a sequence of ThumbnailFileInfo, for the proxies and stubs; see RecordMarshaller.
class ThumbnailFileInfosMarshaller : public SequenceMarshaller<ThumbnailFileInfo> {};

// "[", the thumbnails' texts separated by ", ", "]".
std::ostream& operator<<(std::ostream& out, const std::vector<ThumbnailFileInfo>& values);

extern template class RecordHandle<ThumbnailFileInfo, ThumbnailFileInfoImpl>;
extern template class RecordMarshaller<ThumbnailFileInfo>;
extern template class SequenceMarshaller<ThumbnailFileInfo>;

}  // namespace qor::iface::zubi
