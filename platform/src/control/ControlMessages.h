#pragma once

// The control session's messages, carried in the runtime's frames
// (FrameSocket.h) once a Hello naming only kControlModule was welcomed.
//
// A request is shaped like a call frame: object 0 (4 bytes), the module
// identifier kControlModuleId (1 byte), the operation (4 bytes), nothing
// after. Each gets one Reply. Integers are little-endian; a text is its
// 4-byte length and its bytes, printable ASCII only, each kind of text with
// a bound of its own.
//
//   kReadLedger  -> flags (bit 0: truncated), connection count, each:
//                   number (8), uid, gid, pid, control flag (1), program
//                   (text), stub count, each stub: object id, interface
//                   name (text), reference count
//   kSubscribe   -> the number of events the server keeps for this session
//   kNextEvents  -> dropped (8), event count, each: time ns (8), connection
//                   (8), request id, object id, method, operation (text),
//                   request size, reply size, duration ns (8), outcome (1),
//                   error (text), the first bytes of the arguments and of
//                   the reply (each a 4-byte length and the bytes, at most
//                   kMonitoredBytes)
//
// A probe is a Hello naming only kProbeModule, which any peer allowed to
// connect may send. The server answers it with one Reply frame and closes:
//
//   identity     -> pid, uid, gid of the serving process, flags (bit 0: the
//                   socket was handed over by a service manager), program
//                   (text)
//
// A server that does not know probes refuses the Hello (a module it does not
// serve), and the prober falls back on what the kernel says of the socket.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kep2/ServiceControl.h"
#include "wire/ProtocolBounds.h"

namespace qor::vorkit::kep2 {

class ByteStream;

// The module a control Hello names, alone. Services' module names never
// start with "kep2.".
inline constexpr char kControlModule[] = "kep2.control";
inline constexpr unsigned char kControlModuleId = 1;

inline constexpr char kProbeModule[] = "kep2.probe";

enum class ControlOperation : uint32_t { kReadLedger = 1, kSubscribe, kNextEvents };

inline constexpr size_t kControlRequestSize = 9;

std::vector<unsigned char> EncodeControlRequest(ControlOperation operation);
// Throws ProtocolError for anything but a well-formed control request.
ControlOperation DecodeControlRequest(ByteStream& request);

// Stops adding connections once the answer would pass kMaxLedgerBytes, and
// says so in the flags.
std::vector<unsigned char> EncodeLedger(const Ledger& ledger);
Ledger DecodeLedger(ByteStream& reply);

std::vector<unsigned char> EncodeSubscribed(uint32_t capacity);
uint32_t DecodeSubscribed(ByteStream& reply);

// Up to kMaxEventsPerBatch events.
std::vector<unsigned char> EncodeEvents(const MonitorBatch& batch);
MonitorBatch DecodeEvents(ByteStream& reply);

// Who serves, as a probe is told.
struct ServerIdentity {
  PeerCredentials process{};
  bool socketHandedOver = false;
  std::string program;
};

std::vector<unsigned char> EncodeIdentity(const ServerIdentity& identity);
ServerIdentity DecodeIdentity(ByteStream& reply);

// `text` cut to `limit` bytes with every byte outside printable ASCII
// replaced by '?', so that it encodes.
std::string PrintableText(const std::string& text, size_t limit);

}  // namespace qor::vorkit::kep2
