/*
 * Implements a record that describes a bitmap: its type, dimensions, resolution, identifiers,
 * sizes and thumbnails. The values live in an implementation struct, which the accessors reach
 * through Self(), and the same struct lists its fields by name for generic record code. The
 * accessors copy values in and out and check nothing.
 */
#include "zubi/BitmapInfo.h"

#include "RecordFields.h"

namespace qor::iface::zubi {

// The initialisers give a new object defined values: BITMAPTYPE_BW, zeros, false, an empty string
// and no thumbnails.
struct BitmapInfoImpl : detail::RecordImplementation {
  static constexpr const char* kName = "BitmapInfo";
  BitmapType type = BITMAPTYPE_BW;
  int pixelWidth = 0;
  int pixelHeight = 0;
  int resolutionX = 0;
  int resolutionY = 0;
  int externalId = 0;
  bool sensitive = false;
  int bitmapId = 0;
  std::string ripUnitId;
  int size = 0;
  int sizeCompressed = 0;
  std::vector<ThumbnailInfo> thumbnails;

  // Ties each name to a member pointer, in a tuple because the member types differ. A new member
  // needs an entry here as well as its accessors, or code working from this list will not see it.
  static constexpr auto Fields() {
    using detail::Field;
    using I = BitmapInfoImpl;
    return std::tuple(Field("type", &I::type), Field("pixel_width", &I::pixelWidth),
                      Field("pixel_height", &I::pixelHeight), Field("resolution_x", &I::resolutionX),
                      Field("resolution_y", &I::resolutionY), Field("external_id", &I::externalId),
                      Field("sensitive", &I::sensitive), Field("bitmap_id", &I::bitmapId),
                      Field("rip_unit_id", &I::ripUnitId), Field("size", &I::size),
                      Field("size_compressed", &I::sizeCompressed), Field("thumbnails", &I::thumbnails));
  }
};

// Explicit instantiation emits the template members here, so it has to follow the complete
// implementation struct.
template class RecordHandle<BitmapInfo, BitmapInfoImpl>;
template class RecordMarshaller<BitmapInfo>;
ZUBI_DEFINE_RECORD(BitmapInfo)

BitmapType BitmapInfo::getType() const { return Self().type; }
int BitmapInfo::getPixelWidth() const { return Self().pixelWidth; }
int BitmapInfo::getPixelHeight() const { return Self().pixelHeight; }
int BitmapInfo::getResolutionX() const { return Self().resolutionX; }
int BitmapInfo::getResolutionY() const { return Self().resolutionY; }
int BitmapInfo::getExternalId() const { return Self().externalId; }
bool BitmapInfo::getSensitive() const { return Self().sensitive; }
int BitmapInfo::getBitmapId() const { return Self().bitmapId; }
std::string BitmapInfo::getRipUnitId() const { return Self().ripUnitId; }
int BitmapInfo::getSize() const { return Self().size; }
int BitmapInfo::getSizeCompressed() const { return Self().sizeCompressed; }
// Returns a copy of the vector: adding to or removing from it leaves the record as it was until
// setThumbnails is called.
std::vector<ThumbnailInfo> BitmapInfo::getThumbnails() const { return Self().thumbnails; }

void BitmapInfo::setType(BitmapType type) { Self().type = type; }
void BitmapInfo::setPixelWidth(int pixelWidth) { Self().pixelWidth = pixelWidth; }
void BitmapInfo::setPixelHeight(int pixelHeight) { Self().pixelHeight = pixelHeight; }
void BitmapInfo::setResolutionX(int resolutionX) { Self().resolutionX = resolutionX; }
void BitmapInfo::setResolutionY(int resolutionY) { Self().resolutionY = resolutionY; }
void BitmapInfo::setExternalId(int externalId) { Self().externalId = externalId; }
void BitmapInfo::setSensitive(bool sensitive) { Self().sensitive = sensitive; }
void BitmapInfo::setBitmapId(int bitmapId) { Self().bitmapId = bitmapId; }
void BitmapInfo::setRipUnitId(const std::string& ripUnitId) { Self().ripUnitId = ripUnitId; }
// Sets this one value only; the compressed size and the pixel dimensions are not adjusted to
// match.
void BitmapInfo::setSize(int size) { Self().size = size; }
void BitmapInfo::setSizeCompressed(int sizeCompressed) { Self().sizeCompressed = sizeCompressed; }
// Replaces the whole list rather than appending, so an empty vector clears it.
void BitmapInfo::setThumbnails(const std::vector<ThumbnailInfo>& thumbnails) { Self().thumbnails = thumbnails; }

}  // namespace qor::iface::zubi
