/*
 * Defines ThumbnailFileInfo, a record of four ints. The accessors reach them through Self(), and
 * Fields() drives comparison, text and wire form.
 */
#include "zubi/ThumbnailFileInfo.h"

#include "RecordFields.h"

namespace qor::iface::zubi {

struct ThumbnailFileInfoImpl : detail::RecordImplementation {
  static constexpr const char* kName = "ThumbnailFileInfo";
  int width = 0;
  int height = 0;
  int offset = 0;
  int size = 0;

  // Four ints of 4 bytes make a fixed 16 bytes, so a sequence of three takes 4 + 3 * 16 = 52
  // bytes, computed without visiting the elements. A field of varying size would end that
  // shortcut.
  static constexpr auto Fields() {
    using detail::Field;
    return std::tuple(Field("width", &ThumbnailFileInfoImpl::width), Field("height", &ThumbnailFileInfoImpl::height),
                      Field("offset", &ThumbnailFileInfoImpl::offset), Field("size", &ThumbnailFileInfoImpl::size));
  }
};

template class RecordHandle<ThumbnailFileInfo, ThumbnailFileInfoImpl>;
template class RecordMarshaller<ThumbnailFileInfo>;
// Serves FileInfo's thumbnails field. It is instantiated here because it needs the complete
// ThumbnailFileInfoImpl.
template class SequenceMarshaller<ThumbnailFileInfo>;
ZUBI_DEFINE_RECORD(ThumbnailFileInfo)

int ThumbnailFileInfo::getWidth() const { return Self().width; }
int ThumbnailFileInfo::getHeight() const { return Self().height; }
int ThumbnailFileInfo::getOffset() const { return Self().offset; }
int ThumbnailFileInfo::getSize() const { return Self().size; }
void ThumbnailFileInfo::setWidth(int width) { Self().width = width; }
void ThumbnailFileInfo::setHeight(int height) { Self().height = height; }
void ThumbnailFileInfo::setOffset(int offset) { Self().offset = offset; }
void ThumbnailFileInfo::setSize(int size) { Self().size = size; }

}  // namespace qor::iface::zubi
