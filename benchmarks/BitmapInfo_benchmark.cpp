// BitmapInfo's wire form and text against the floor of copying the same
// number of bytes with memcpy, in the same run. Read the rows as ratios to
// their Memcpy row.
//
// A message cannot be rewound, so every Encode and Decode iteration makes its
// message on the stack as the runtime would hand it over: Encode into an
// empty one of the exact size, Decode from one filled with the bytes. The
// Message row is that preparation alone (making the message and copying the
// bytes in), to be subtracted for the marshaller's own share.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zubi/BitmapInfo.h"
#include "zubi/ToString.h"

namespace {

using namespace qor::iface::zubi;

struct Sample {
  std::string name;
  BitmapInfo info;
};

std::vector<Sample> Samples() {
  BitmapInfo full;
  full.setType(BITMAPTYPE_CMYK);
  full.setPixelWidth(4961);
  full.setPixelHeight(7016);
  full.setResolutionX(600);
  full.setResolutionY(600);
  full.setExternalId(123456);
  full.setSensitive(true);
  full.setBitmapId(987654);
  full.setRipUnitId("rip-unit-0000042");
  full.setSize(34806176);
  full.setSizeCompressed(1234567);
  std::vector<ThumbnailInfo> thumbnails(8);
  for (int i = 0; i < 8; ++i) {
    thumbnails[i].setWidth(16 << i);
    thumbnails[i].setHeight(22 << i);
    thumbnails[i].setSize((16 << i) * (22 << i));
  }
  full.setThumbnails(thumbnails);
  return {{"default", BitmapInfo()}, {"rip16_thumbnails8", full}};
}

// A shared pointer to a message on the stack, without a count of its own.
std::shared_ptr<ByteStream> Borrowed(ByteStream& stream) { return std::shared_ptr<ByteStream>(std::shared_ptr<void>(), &stream); }

void Memcpy(benchmark::State& state, size_t size) {
  std::vector<unsigned char> from(size, 0x5A);
  std::vector<unsigned char> to(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(from.data());
    std::memcpy(to.data(), from.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void Message(benchmark::State& state, std::vector<unsigned char> bytes) {
  const auto size = static_cast<unsigned int>(bytes.size());
  for (auto _ : state) {
    ByteStream stream(size);
    stream.Write(bytes.data(), size);
    benchmark::DoNotOptimize(stream.Data());
    benchmark::ClobberMemory();
  }
}

void Encode(benchmark::State& state, const BitmapInfo& info) {
  const auto size = static_cast<unsigned int>(BitmapInfoMarshaller::SizeOf(info));
  for (auto _ : state) {
    ByteStream stream(size);
    BitmapInfoMarshaller::Encode(Borrowed(stream), info, nullptr);
    benchmark::DoNotOptimize(stream.Data());
    benchmark::ClobberMemory();
  }
}

void Decode(benchmark::State& state, std::vector<unsigned char> bytes) {
  const auto size = static_cast<unsigned int>(bytes.size());
  for (auto _ : state) {
    ByteStream stream(size);
    stream.Write(bytes.data(), size);
    BitmapInfo info = BitmapInfoMarshaller::Decode(Borrowed(stream), nullptr);
    benchmark::DoNotOptimize(info);
  }
}

void Text(benchmark::State& state, const BitmapInfo& info) {
  for (auto _ : state) {
    std::string text = ToString(info);
    benchmark::DoNotOptimize(text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static const std::vector<Sample> samples = Samples();
  for (const Sample& sample : samples) {
    auto message = ByteStream::Make(BitmapInfoMarshaller::SizeOf(sample.info));
    BitmapInfoMarshaller::Encode(message, sample.info, nullptr);
    const std::vector<unsigned char> bytes = message->Bytes();
    const size_t textSize = ToString(sample.info).size();
    const std::string wire = "/" + sample.name + "/" + std::to_string(bytes.size()) + "B";
    const std::string text = "/" + sample.name + "/" + std::to_string(textSize) + "B";
    benchmark::RegisterBenchmark(("Memcpy" + wire).c_str(), Memcpy, bytes.size());
    benchmark::RegisterBenchmark(("Message" + wire).c_str(), Message, bytes);
    benchmark::RegisterBenchmark(("Encode" + wire).c_str(), Encode, std::cref(sample.info));
    benchmark::RegisterBenchmark(("Decode" + wire).c_str(), Decode, bytes);
    benchmark::RegisterBenchmark(("Memcpy" + text).c_str(), Memcpy, textSize);
    benchmark::RegisterBenchmark(("ToString" + text).c_str(), Text, std::cref(sample.info));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
