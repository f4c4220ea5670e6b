/*
 * Implements a record of two integers, a size and an offset, whose accessors work on the
 * implementation object reached through Self().
 */
#include "zubi/BitmapData.h"

#include "RecordFields.h"

namespace qor::iface::zubi {

struct BitmapDataImpl : detail::RecordImplementation {
  static constexpr const char* kName = "BitmapData";
  int size = 0;
  int offset = 0;

  // Pairs each field name with its member, for code that handles records generically.
  static constexpr auto Fields() {
    using detail::Field;
    return std::tuple(Field("size", &BitmapDataImpl::size), Field("offset", &BitmapDataImpl::offset));
  }
};

template class RecordHandle<BitmapData, BitmapDataImpl>;
template class RecordMarshaller<BitmapData>;
ZUBI_DEFINE_RECORD(BitmapData)

int BitmapData::getSize() const { return Self().size; }
int BitmapData::getOffset() const { return Self().offset; }
void BitmapData::setSize(int size) { Self().size = size; }
void BitmapData::setOffset(int offset) { Self().offset = offset; }

}  // namespace qor::iface::zubi
