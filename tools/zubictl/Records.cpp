/*
 * Turns the interface's records into Values that serve both kinds of output. Each Describe pairs
 * named fields, used for JSON, with the record's own ToString text. Records that hold thumbnails
 * pass them to Sequence, which calls the matching Describe for each element and so nests them as
 * an array.
 */
#include "Records.h"

#include "zubi/ToString.h"

namespace zubictl {

using namespace qor::iface::zubi;

namespace {

// Describe for the element type must be declared before this template. The records live in another
// namespace, so lookup by argument at instantiation would not find an overload declared later in
// zubictl.
template <class Record>
Value Sequence(const std::vector<Record>& records) {
  std::vector<Value> elements;
  for (const Record& record : records) elements.push_back(Describe(record));
  return Value::Array(std::move(elements), ToString(records));
}

}  // namespace

Value Describe(const ThumbnailInfo& thumbnail) {
  return Value::Object(
      {{"width", thumbnail.getWidth()}, {"height", thumbnail.getHeight()}, {"size", thumbnail.getSize()}},
      ToString(thumbnail));
}

Value Describe(const ThumbnailFileInfo& thumbnail) {
  return Value::Object({{"width", thumbnail.getWidth()},
                        {"height", thumbnail.getHeight()},
                        {"offset", thumbnail.getOffset()},
                        {"size", thumbnail.getSize()}},
                       ToString(thumbnail));
}

Value Describe(const BitmapInfo& info) {
  // The type goes out as its ToString name, not as a number. The thumbnails become an array of
  // objects, which is empty when the bitmap has none.
  return Value::Object({{"type", ToString(info.getType())},
                        {"pixel_width", info.getPixelWidth()},
                        {"pixel_height", info.getPixelHeight()},
                        {"resolution_x", info.getResolutionX()},
                        {"resolution_y", info.getResolutionY()},
                        {"external_id", info.getExternalId()},
                        {"sensitive", info.getSensitive()},
                        {"bitmap_id", info.getBitmapId()},
                        {"rip_unit_id", info.getRipUnitId()},
                        {"size", info.getSize()},
                        {"size_compressed", info.getSizeCompressed()},
                        {"thumbnails", Sequence(info.getThumbnails())}},
                       ToString(info));
}

Value Describe(const BitmapData& data) {
  return Value::Object({{"size", data.getSize()}, {"offset", data.getOffset()}}, ToString(data));
}

Value Describe(const FileInfo& file) {
  return Value::Object({{"file_name", file.getFileName()},
                        {"bitmap_offset", file.getBitmapOffset()},
                        {"bitmap_size", file.getBitmapSize()},
                        {"thumbnails", Sequence(file.getThumbnails())}},
                       ToString(file));
}

}  // namespace zubictl
