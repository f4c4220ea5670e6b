#pragma once

// The payloads of the setup frames (FrameSocket.h). Integers are 4 bytes,
// little-endian; a text is its 4-byte length and its bytes.
//
//   Hello:   framing version, module count, module names (texts)
//   Welcome: largest message the server takes, module count,
//            one identifier byte per module of the Hello, protocol checksum (text)
//   Refused: the reason, as plain bytes

#include <cstdint>
#include <string>
#include <vector>

namespace qor::vorkit::kep2 {

class ByteStream;

inline constexpr uint32_t kFramingVersion = 1;
// Setup frames are small; a peer cannot make either side take more.
inline constexpr uint32_t kMaxSetupLength = 64 * 1024;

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
  // Throws ProtocolError for a payload that is not a Welcome.
  static Welcome Decode(ByteStream& payload);
};

}  // namespace qor::vorkit::kep2
