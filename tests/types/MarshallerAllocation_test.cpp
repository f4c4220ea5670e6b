// Counts the allocations made while marshalling, with the counting operator
// new of this binary (CountingAllocator.h), so it holds nothing else.

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "CountingAllocator.h"
#include "TypesTesting.h"

namespace zubi_test {
namespace {

using qor::vorkit::kep2::ReadPastEnd;

// Hides the record type behind two callables, so that different marshallers fit into one table.
// Creating a std::function may itself allocate, which is why the table is complete before any
// counting starts.
struct MarshalCase {
  const char* name;
  std::function<int()> sizeOf;
  std::function<void(const std::shared_ptr<ByteStream>&)> encode;
};

// The callables refer to the value and do not copy it, so the value must outlive the case. Passing
// a temporary would leave them with a dangling reference.
template <class Marshaller, class T>
MarshalCase Marshal(const char* name, const T& value) {
  return {name, [&value] { return Marshaller::SizeOf(value); },
          [&value](const std::shared_ptr<ByteStream>& stream) { Marshaller::Encode(stream, value, nullptr); }};
}

TEST(MarshallerAllocations, SizeOfAndEncodeAllocateNothing) {
  const BitmapInfo info = FullBitmapInfo();
  // The name is too long for the usual small-string buffers, so a copy of the text made while
  // encoding would allocate and be counted.
  const FileInfo file = File("/a/file/name/longer/than/a/small/text.raw", 1, 2,
                             {FileThumbnail(1, 2, 3, 4), FileThumbnail(5, 6, 7, 8)});
  const ThumbnailInfo thumbnail = Thumbnail(1, 2, 3);
  const ThumbnailFileInfo fileThumbnail = FileThumbnail(1, 2, 3, 4);
  const BitmapData data = Data(1, 2);
  // The getters return copies; taking them here keeps those allocations out of the count.
  const std::vector<ThumbnailInfo> thumbnails = info.getThumbnails();
  const std::vector<ThumbnailFileInfo> fileThumbnails = file.getThumbnails();
  const MarshalCase cases[] = {
      Marshal<BitmapInfoMarshaller>("BitmapInfo", info),
      Marshal<FileInfoMarshaller>("FileInfo", file),
      Marshal<ThumbnailInfoMarshaller>("ThumbnailInfo", thumbnail),
      Marshal<ThumbnailFileInfoMarshaller>("ThumbnailFileInfo", fileThumbnail),
      Marshal<BitmapDataMarshaller>("BitmapData", data),
      Marshal<ThumbnailInfosMarshaller>("ThumbnailInfos", thumbnails),
      Marshal<ThumbnailFileInfosMarshaller>("ThumbnailFileInfos", fileThumbnails),
  };
  for (const MarshalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is given its full size before the counter exists, so its buffer is not counted.
    // SizeOf is called again inside the counted stretch, so that it is measured as well.
    auto stream = ByteStream::Make(c.sizeOf());
    const AllocationCount count;
    const int size = c.sizeOf();
    c.encode(stream);
    EXPECT_EQ(count.Made(), 0);
    // Ties the two methods together: the bytes written must equal the size announced.
    EXPECT_EQ(stream->Size(), static_cast<unsigned int>(size));
  }
}

TEST(MarshallerAllocations, AFalseSequenceCountEndsInTheReadErrorWithoutALargeAllocation) {
  // Promises INT_MAX elements but brings six bytes, less than one element of either kind (12 or 16
  // bytes). Reserving room by the count alone would ask for gigabytes before the first read fails.
  const Bytes claim = Concat({Int32Bytes(INT_MAX), Bytes(6, 0)});
  const BitmapInfo info = With(BitmapInfo(), [](BitmapInfo& i) { i.setThumbnails({Thumbnail(1, 2, 3)}); });
  Bytes bitmapInfo = Encoded<BitmapInfoMarshaller>(info);
  // Cuts off the last 16 bytes, the 4 of the count and the 12 of the one thumbnail, so that the
  // false count lands where the true one was.
  bitmapInfo.resize(bitmapInfo.size() - 16);
  bitmapInfo = Concat({bitmapInfo, claim});
  Bytes fileInfo = Encoded<FileInfoMarshaller>(FileInfo());
  // An empty sequence is just its 4-byte count, which is the end of the encoded record.
  fileInfo.resize(fileInfo.size() - 4);
  fileInfo = Concat({fileInfo, claim});

  const std::pair<const char*, std::function<void()>> cases[] = {
      {"ThumbnailInfos", [&] { ThumbnailInfosMarshaller::Decode(ByteStream::FromBytes(claim), nullptr); }},
      {"ThumbnailFileInfos", [&] { ThumbnailFileInfosMarshaller::Decode(ByteStream::FromBytes(claim), nullptr); }},
      {"BitmapInfo", [&] { BitmapInfoMarshaller::Decode(ByteStream::FromBytes(bitmapInfo), nullptr); }},
      {"FileInfo", [&] { FileInfoMarshaller::Decode(ByteStream::FromBytes(fileInfo), nullptr); }},
  };
  for (const auto& [name, decode] : cases) {
    SCOPED_TRACE(name);
    const AllocationCount count;
    EXPECT_THROW(decode(), ReadPastEnd);
    // The stream is made inside the counted stretch too, so the limit applies to the largest
    // single block and not to the number of blocks.
    EXPECT_LT(count.Largest(), 1024u);
  }
}

TEST(MarshallerAllocations, ATrueCountGetsItsRoomInOneAllocation) {
  std::vector<ThumbnailInfo> thumbnails;
  for (int i = 0; i < 1000; ++i) thumbnails.push_back(Thumbnail(i, i, i));
  const Bytes bytes = Encoded<ThumbnailInfosMarshaller>(thumbnails);
  auto stream = ByteStream::FromBytes(bytes);
  const AllocationCount count;
  const std::vector<ThumbnailInfo> decoded = ThumbnailInfosMarshaller::Decode(stream, nullptr);
  EXPECT_EQ(decoded, thumbnails);
  // Reserving by the count is what keeps the sequence to one block; doubling from 1 up to 1024
  // would take eleven. The other 1000 are the implementation objects that the records own.
  EXPECT_EQ(count.Made(), 1 + 1000) << "one for the sequence, one for each element";
}

}  // namespace
}  // namespace zubi_test
