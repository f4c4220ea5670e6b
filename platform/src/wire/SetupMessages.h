#pragma once

// The payloads of the setup frames (FrameSocket.h). Integers are 4 bytes,
// little-endian; a text is its 4-byte length and its bytes.
//
//   Hello:   framing version, module count, module names (texts)
//   Welcome: largest message the server takes, module count,
//            one identifier byte per module of the Hello, protocol checksum (text)
//   Refused: the reason, as plain bytes
//   Error:   the operation's name (text), what failed (text)

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wire/FrameSocket.h"
#include "wire/ProtocolBounds.h"

namespace qor::vorkit::kep2 {

class ByteStream;

// A client sends its version; a server takes any from the oldest on. Version
// 2 brought Cancel.
inline constexpr uint32_t kFramingVersion = 2;
inline constexpr uint32_t kOldestFramingVersion = 1;

// At most `limit` bytes of `text` (limit > 3) with control characters
// escaped by zdl::Escaped; a cut is marked with "...". Every text a peer
// sends goes through it before an exception, a line or a terminal sees it.
std::string BoundedText(const std::string& text, size_t limit);

using SetupDeadline = std::chrono::steady_clock::time_point;

enum class SetupRead { kFrame, kClosed, kFailed, kTimedOut, kTooLarge, kBadKind };

// Reads one setup frame of at most kMaxSetupLength bytes from the blocking
// socket `fd`, giving up at `deadline` however slowly the bytes come. The
// payload grows with what arrives. kFailed leaves the reason in errno.
SetupRead ReadSetupFrame(int fd, SetupDeadline deadline, FrameHeader& header, std::shared_ptr<ByteStream>& payload);

struct Hello {
  uint32_t version = kFramingVersion;
  std::vector<std::string> modules;

  std::vector<unsigned char> Encode() const;
  // Throws ProtocolError for a payload that is not a Hello.
  static Hello Decode(ByteStream& payload);
};

struct Welcome {
  uint32_t maxMessageSize = 0;
  std::vector<unsigned char> moduleIds;
  std::string protocolChecksum;

  std::vector<unsigned char> Encode() const;
  // Throws ProtocolError for a payload that is not a Welcome. The checksum
  // comes out bounded and escaped.
  static Welcome Decode(ByteStream& payload);
};

// The answer to a request whose serving failed in the service's
// implementation. Both texts are bounded (kMaxOperationLength,
// kMaxErrorTextLength) and hold no control characters (they are escaped as
// \n, \xNN), on the way out and on the way in, so that neither side can make
// the other print more than a short line.
struct ErrorReply {
  std::string operation;
  std::string text;

  static ErrorReply Of(const std::string& operation, const std::string& text);
  std::vector<unsigned char> Encode() const;
  // Throws ProtocolError for a payload that is not an error reply.
  static ErrorReply Decode(ByteStream& payload);
};

struct PeerLines;
struct PeerCredentials;

// Answers a peer's Hello with Refused and `reason`, with a line when `lines`
// is given and allows one; the caller then drops the connection. Small
// enough for the empty buffer of a new socket: never blocks.
void Refuse(FrameSocket& socket, const PeerCredentials& peer, const std::string& reason, PeerLines* lines);

}  // namespace qor::vorkit::kep2
