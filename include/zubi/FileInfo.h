#pragma once

// FileInfo, the file that holds an opened bitmap's data and thumbnails, and
// its wire form (L is the byte length of the file name, n the number of
// thumbnails; 16 + L + 16 n bytes). The offset comes before the size here.
//
//   offset   bytes     field
//   0        4 + L     file name: length, then the bytes
//   4 + L    4         bitmap offset
//   8 + L    4         bitmap size
//   12 + L   4 + 16 n  thumbnails: count, then each ThumbnailFileInfo
//
// Integers are signed and little-endian.

#include <string>
#include <vector>

#include "zubi/RecordHandle.h"
#include "zubi/RecordMarshaller.h"
#include "zubi/ThumbnailFileInfo.h"

namespace qor::iface::zubi {

struct FileInfoImpl;

// The file holding an opened bitmap's data and thumbnails; a value record (copies are independent).
class FileInfo : public RecordHandle<FileInfo, FileInfoImpl> {
 public:
  ZUBI_RECORD_MEMBERS(FileInfo);

  //@{
  // A field, as last set: zero, false or empty in a new record.
  std::string getFileName() const;
  int getBitmapOffset() const;
  int getBitmapSize() const;
  //@}
  // A copy: its elements are clones of the record's own.
  std::vector<ThumbnailFileInfo> getThumbnails() const;

  //@{
  // Sets the field of the same name.
  void setFileName(const std::string& fileName);
  void setBitmapOffset(int bitmapOffset);
  void setBitmapSize(int bitmapSize);
  //@}
  // Stores clones of the given thumbnails.
  void setThumbnails(const std::vector<ThumbnailFileInfo>& thumbnails);
};

ZUBI_RECORD_OPERATORS(FileInfo);

// FileInfo's wire form (this header's opening comment), for the proxies and stubs; see RecordMarshaller.
class FileInfoMarshaller : public RecordMarshaller<FileInfo> {};

extern template class RecordHandle<FileInfo, FileInfoImpl>;
extern template class RecordMarshaller<FileInfo>;

}  // namespace qor::iface::zubi
