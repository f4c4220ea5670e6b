// Every value decoder a peer's bytes reach: the first input byte picks one,
// the rest is its message. What decodes must encode to exactly the bytes the
// decoder took, and decode again to the same value. The runtime's messages
// may be refused with its protocol error only.

#include <cstring>
#include <optional>
#include <type_traits>

#include "FuzzInput.h"
#include "control/ControlMessages.h"
#include "kep2/ByteStream.h"
#include "kep2/Errors.h"
#include "remoting/PrimitiveMarshallers.h"
#include "wire/SetupMessages.h"
#include "zubi/BitmapData.h"
#include "zubi/BitmapInfo.h"
#include "zubi/BitmapType.h"
#include "zubi/FileInfo.h"
#include "zubi/OpenMode.h"
#include "zubi/ThumbnailFileInfo.h"
#include "zubi/ThumbnailInfo.h"

namespace zubi_fuzz {
namespace {

using namespace qor::iface::zubi;
using qor::vorkit::kep2::ByteStream;
namespace kep2 = qor::vorkit::kep2;

// Plain operator==, the comparison RoundTrip uses unless told otherwise. In the table below, the
// double entry is the one that replaces it.
struct Equal {
  template <class T>
  bool operator()(const T& a, const T& b) const { return a == b; }
};
// NaN is not equal to itself: doubles compare by their bits.
struct SameBits {
  bool operator()(double a, double b) const { return std::memcmp(&a, &b, sizeof a) == 0; }
};

// The type a marshaller's Decode returns, without const or reference. The call stands inside
// decltype, so it is never run and its null stream is never read.
template <class Marshaller>
using ValueOf = std::decay_t<decltype(Marshaller::Decode(std::shared_ptr<ByteStream>(), nullptr))>;

// An empty result means the bytes ran out before the value was complete. Any other exception
// passes through and ends the fuzz run, so running short is the one refusal accepted from these
// marshallers.
template <class Marshaller>
std::optional<ValueOf<Marshaller>> Decoded(const std::shared_ptr<ByteStream>& stream) {
  try {
    return Marshaller::Decode(stream, nullptr);
  } catch (const kep2::ReadPastEnd&) {
    return std::nullopt;
  }
}

// Encodes into a stream made for SizeOf(value) bytes, then checks that Encode wrote exactly that
// many. A SizeOf and an Encode that disagree about a field therefore fail here, before any bytes
// are compared.
template <class Marshaller>
Bytes Encoded(const ValueOf<Marshaller>& value) {
  const int size = Marshaller::SizeOf(value);
  // Must come before the size is used: a negative int would turn into a huge count in the unsigned
  // comparison below.
  FUZZ_CHECK(size >= 0);
  auto stream = ByteStream::Make(size);
  Marshaller::Encode(stream, value, nullptr);
  FUZZ_CHECK(stream->Size() == static_cast<unsigned int>(size));
  return stream->Bytes();
}

// Decodes, encodes, decodes and encodes again. Bytes after the value are allowed: with six bytes,
// Int32Marshaller takes four, the position is 4, the encoding is four bytes long, and the last two
// play no part.
template <class Marshaller, class Same = Equal>
void RoundTrip(const Bytes& bytes, Same same = Same()) {
  auto stream = ByteStream::FromBytes(bytes);
  std::optional<ValueOf<Marshaller>> value = Decoded<Marshaller>(stream);
  if (!value) return;
  const Bytes encoded = Encoded<Marshaller>(*value);
  // Position is how far the first decode read, so input it left untouched does not count towards
  // the expected length.
  FUZZ_CHECK(encoded.size() == stream->Position());
  auto again = ByteStream::FromBytes(encoded);
  std::optional<ValueOf<Marshaller>> decodedAgain = Decoded<Marshaller>(again);
  FUZZ_CHECK(decodedAgain.has_value());
  // Unlike the fuzz input, the encoding holds the value and nothing else, so the second decode has
  // to use it up.
  FUZZ_CHECK(again->Remaining() == 0);
  FUZZ_CHECK(same(*value, *decodedAgain));
  // Catches values that compare equal under Same and yet encode differently.
  FUZZ_CHECK(Encoded<Marshaller>(*decodedAgain) == encoded);
}

// The setup frames: decoded or refused with the runtime's protocol error.
template <class Message, class Same>
void SetupRoundTrip(const Bytes& bytes, Same same) {
  // Declared outside the try because the checks below need it after the stream is gone.
  std::optional<Message> message;
  try {
    auto stream = ByteStream::FromBytes(bytes);
    message = Message::Decode(*stream);
  } catch (const kep2::ProtocolError&) {
    return;
  } catch (const kep2::ReadPastEnd&) {
    return;
  }
  const Bytes encoded = message->Encode();
  auto stream = ByteStream::FromBytes(encoded);
  // Outside the try on purpose: the fuzz input may be refused, but a message's own encoding may
  // not, so an exception here ends the run.
  Message again = Message::Decode(*stream);
  FUZZ_CHECK(same(*message, again));
  FUZZ_CHECK(again.Encode() == encoded);
}

// The control session's messages are whole payloads with one encoding each:
// what decodes encodes to the very bytes it came from.
template <class Decode, class Encode>
void ControlRoundTrip(const Bytes& bytes, Decode decode, Encode encode) {
  auto stream = ByteStream::FromBytes(bytes);
  try {
    const Bytes encoded = encode(decode(*stream));
    // The whole payload is compared, not just its length. A decoder that ignored one extra byte at
    // the end would yield an encoding one byte shorter and fail here.
    FUZZ_CHECK(encoded == bytes);
  } catch (const kep2::ProtocolError&) {
  }
}

using Decoder = void (*)(const Bytes&);

// The position in this table is the number that selects a decoder. An entry put in the middle
// shifts those after it, and changing the length changes the modulo, so stored inputs would then
// reach other decoders.
const Decoder kDecoders[] = {
    [](const Bytes& b) { RoundTrip<BoolMarshaller>(b); },
    [](const Bytes& b) { RoundTrip<ByteMarshaller>(b); },
    [](const Bytes& b) { RoundTrip<Int32Marshaller>(b); },
    [](const Bytes& b) { RoundTrip<Int64Marshaller>(b); },
    [](const Bytes& b) { RoundTrip<DoubleMarshaller>(b, SameBits()); },
    [](const Bytes& b) { RoundTrip<StringMarshaller>(b); },
    [](const Bytes& b) { RoundTrip<BitmapTypeMarshaller>(b); },
    [](const Bytes& b) { RoundTrip<OpenModeMarshaller>(b); },
    [](const Bytes& b) { RoundTrip<BitmapDataMarshaller>(b); },
    [](const Bytes& b) { RoundTrip<BitmapInfoMarshaller>(b); },
    [](const Bytes& b) { RoundTrip<FileInfoMarshaller>(b); },
    [](const Bytes& b) { RoundTrip<ThumbnailInfoMarshaller>(b); },
    [](const Bytes& b) { RoundTrip<ThumbnailInfosMarshaller>(b); },
    [](const Bytes& b) { RoundTrip<ThumbnailFileInfoMarshaller>(b); },
    [](const Bytes& b) { RoundTrip<ThumbnailFileInfosMarshaller>(b); },
    [](const Bytes& b) {
      // Compared field by field: a field added to the message takes part in this comparison only
      // once it is named here.
      SetupRoundTrip<kep2::Hello>(
          b, [](const kep2::Hello& x, const kep2::Hello& y) { return x.version == y.version && x.modules == y.modules; });
    },
    [](const Bytes& b) {
      SetupRoundTrip<kep2::Welcome>(b, [](const kep2::Welcome& x, const kep2::Welcome& y) {
        return x.maxMessageSize == y.maxMessageSize && x.moduleIds == y.moduleIds &&
               x.protocolChecksum == y.protocolChecksum;
      });
    },
    [](const Bytes& b) {
      SetupRoundTrip<kep2::ErrorReply>(b, [](const kep2::ErrorReply& x, const kep2::ErrorReply& y) {
        return x.operation == y.operation && x.text == y.text;
      });
    },
    [](const Bytes& b) { ControlRoundTrip(b, kep2::DecodeControlRequest, kep2::EncodeControlRequest); },
    [](const Bytes& b) { ControlRoundTrip(b, kep2::DecodeLedger, kep2::EncodeLedger); },
    [](const Bytes& b) { ControlRoundTrip(b, kep2::DecodeSubscribed, kep2::EncodeSubscribed); },
    [](const Bytes& b) { ControlRoundTrip(b, kep2::DecodeEvents, kep2::EncodeEvents); },
    [](const Bytes& b) { ControlRoundTrip(b, kep2::DecodeIdentity, kep2::EncodeIdentity); },
};

}  // namespace
}  // namespace zubi_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zubi_fuzz;
  FuzzInput input(data, size);
  // The table has 23 entries, so a first byte of 25 gives 25 % 23 = 2, the Int32Marshaller entry.
  // The divisor follows the table when entries are added.
  const size_t which = input.Byte() % (sizeof kDecoders / sizeof kDecoders[0]);
  kDecoders[which](input.Rest());
  return 0;
}
