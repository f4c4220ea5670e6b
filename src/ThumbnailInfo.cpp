/*
 * Defines ThumbnailInfo, a record of three ints that BitmapProxy::submitThumbnailInfo sends as its
 * argument. Fields() drives its comparison, text and wire form.
 */
#include "zubi/ThumbnailInfo.h"

#include "RecordFields.h"

namespace qor::iface::zubi {

struct ThumbnailInfoImpl : detail::RecordImplementation {
  static constexpr const char* kName = "ThumbnailInfo";
  int width = 0;
  int height = 0;
  int size = 0;

  // Wire, comparison and text follow this order. A default record takes 12 bytes and reads
  // "ThumbnailInfo; width=0; height=0; size=0", so renaming a field changes the text but not the
  // bytes.
  static constexpr auto Fields() {
    using detail::Field;
    return std::tuple(Field("width", &ThumbnailInfoImpl::width), Field("height", &ThumbnailInfoImpl::height),
                      Field("size", &ThumbnailInfoImpl::size));
  }
};

template class RecordHandle<ThumbnailInfo, ThumbnailInfoImpl>;
template class RecordMarshaller<ThumbnailInfo>;
template class SequenceMarshaller<ThumbnailInfo>;
ZUBI_DEFINE_RECORD(ThumbnailInfo)

int ThumbnailInfo::getWidth() const { return Self().width; }
int ThumbnailInfo::getHeight() const { return Self().height; }
int ThumbnailInfo::getSize() const { return Self().size; }
void ThumbnailInfo::setWidth(int width) { Self().width = width; }
void ThumbnailInfo::setHeight(int height) { Self().height = height; }
void ThumbnailInfo::setSize(int size) { Self().size = size; }

}  // namespace qor::iface::zubi
