/*
 * Defines the FileInfo record, which holds a file name, a bitmap's offset and size, and a list of
 * thumbnail records. Accessors reach the fields through Self(), while equality, order, text and
 * wire form come from Fields().
 */
#include "zubi/FileInfo.h"

#include "RecordFields.h"

namespace qor::iface::zubi {

struct FileInfoImpl : detail::RecordImplementation {
  static constexpr const char* kName = "FileInfo";
  std::string fileName;
  int bitmapOffset = 0;
  int bitmapSize = 0;
  std::vector<ThumbnailFileInfo> thumbnails;

  // The order here is the wire order, so both ends must agree on it. It also ranks comparison:
  // file_name decides first, and thumbnails matter only when the other three are equal.
  static constexpr auto Fields() {
    using detail::Field;
    return std::tuple(Field("file_name", &FileInfoImpl::fileName), Field("bitmap_offset", &FileInfoImpl::bitmapOffset),
                      Field("bitmap_size", &FileInfoImpl::bitmapSize),
                      Field("thumbnails", &FileInfoImpl::thumbnails));
  }
};

template class RecordHandle<FileInfo, FileInfoImpl>;
template class RecordMarshaller<FileInfo>;
ZUBI_DEFINE_RECORD(FileInfo)

std::string FileInfo::getFileName() const { return Self().fileName; }
int FileInfo::getBitmapOffset() const { return Self().bitmapOffset; }
int FileInfo::getBitmapSize() const { return Self().bitmapSize; }
// Returns a copy, so a changed list has to go back through setThumbnails.
std::vector<ThumbnailFileInfo> FileInfo::getThumbnails() const { return Self().thumbnails; }

void FileInfo::setFileName(const std::string& fileName) { Self().fileName = fileName; }
void FileInfo::setBitmapOffset(int bitmapOffset) { Self().bitmapOffset = bitmapOffset; }
void FileInfo::setBitmapSize(int bitmapSize) { Self().bitmapSize = bitmapSize; }
void FileInfo::setThumbnails(const std::vector<ThumbnailFileInfo>& thumbnails) { Self().thumbnails = thumbnails; }

}  // namespace qor::iface::zubi
