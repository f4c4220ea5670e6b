#pragma once

// BitmapData, where an opened bitmap's data lies, and its wire form (8 bytes).
// The size comes before the offset here, in every order.
//
//   offset  bytes  field
//   0       4      size
//   4       4      offset
//
// Integers are signed and little-endian.

#include "zubi/RecordHandle.h"
#include "zubi/RecordMarshaller.h"

namespace qor::iface::zubi {

struct BitmapDataImpl;

// Where an opened bitmap's data lies: its size and offset; a value record (copies are independent).
class BitmapData : public RecordHandle<BitmapData, BitmapDataImpl> {
 public:
  ZUBI_RECORD_MEMBERS(BitmapData);

  //@{
  // A field, as last set: zero, false or empty in a new record.
  int getSize() const;
  int getOffset() const;
  //@}
  //@{
  // Sets the field of the same name.
  void setSize(int size);
  void setOffset(int offset);
  //@}
};

ZUBI_RECORD_OPERATORS(BitmapData);

// BitmapData's wire form (this header's opening comment), for the proxies and stubs; see RecordMarshaller.
class BitmapDataMarshaller : public RecordMarshaller<BitmapData> {};

extern template class RecordHandle<BitmapData, BitmapDataImpl>;
extern template class RecordMarshaller<BitmapData>;

}  // namespace qor::iface::zubi
