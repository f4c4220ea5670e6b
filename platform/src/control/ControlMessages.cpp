/*
 * Turns control requests, ledgers, subscription answers, event batches and probe identities into
 * byte messages and back. An encoder appends its fields in a fixed order and the matching decoder
 * takes them in the same order, so a field added on one side must go in at the same place on the
 * other. Outgoing text is cut and made printable first; incoming flags, lengths and enumerated
 * values are checked, and a bad one raises ProtocolError. Nothing is kept between calls.
 */
#include "control/ControlMessages.h"

#include <string>

#include "kep2/ByteStream.h"
#include "kep2/Errors.h"
#include "wire/MessageCodec.h"

namespace qor::vorkit::kep2 {
namespace {

// The smallest encodings, which bound a count against the bytes left.
constexpr size_t kMinConnectionSize = 8 + 4 + 4 + 4 + 1 + 4 + 4;
// Object id, name length and reference count: 12 bytes when the name is empty.
constexpr size_t kMinStubSize = 4 + 4 + 4;
// 61 bytes: the fixed fields plus four 4-byte lengths (operation, error, arguments, results) that
// may all be zero. A field added to EncodeEvents must be counted here too, since both the
// assertion below and the count check in DecodeEvents rest on this sum.
constexpr size_t kMinEventSize = 8 + 8 + 4 + 4 + 4 + 4 + 4 + 4 + 8 + 1 + 4 + 4 + 4;
constexpr uint32_t kTruncated = 1;
// A whole batch fits in the smallest message a monitor takes by default.
static_assert(kMaxEventsPerBatch * (kMinEventSize + kMaxOperationLength + kMaxErrorTextLength + 2 * kMonitoredBytes) <=
              UnixSocketSettings::kDefaultMaxMessageSize);
// A bit of the identity's flags, apart from kTruncated, which belongs to the ledger's; the equal
// values never meet in one message.
constexpr uint32_t kHandedOver = 1;

// A control text, made printable and cut to its bound on the way out.
void PutText(MessageWriter& out, const std::string& text, size_t limit) { out.PutText(PrintableText(text, limit)); }

// Bytes as their 4-byte count and the bytes, the first `limit` of them.
void PutBytes(MessageWriter& out, const std::vector<unsigned char>& bytes, size_t limit) {
  // The count written is the cut one, so the reader finds exactly as many bytes as announced; how
  // long the full data was is told elsewhere, by the event's size fields.
  const size_t size = bytes.size() < limit ? bytes.size() : limit;
  out.Put32(static_cast<uint32_t>(size));
  out.PutBytes(bytes.data(), size);
}

std::vector<unsigned char> TakeBytes(MessageReader& in, size_t limit, const char* what) {
  const uint32_t size = in.Take32();
  // Checked before any byte is taken, so an oversized length is refused without copying. A length
  // of zero passes and gives an empty vector.
  if (size > limit) throw ProtocolError(std::string(what) + " longer than " + std::to_string(limit) + " bytes");
  const unsigned char* bytes = in.TakeBytes(size);
  return std::vector<unsigned char>(bytes, bytes + size);
}

}  // namespace

// Cuts first, then swaps each unprintable byte for exactly one '?', so the result never exceeds
// `limit`. With a limit of 3, "a", tab, "bc" becomes "a?b". A character of several UTF-8 bytes
// becomes one '?' for each byte kept.
std::string PrintableText(const std::string& text, size_t limit) {
  std::string out = text.substr(0, limit);
  for (char& c : out) {
    if (!IsPrintable(static_cast<unsigned char>(c))) c = '?';
  }
  return out;
}

std::vector<unsigned char> EncodeControlRequest(ControlOperation operation) {
  MessageWriter out;
  out.Put32(0);
  out.Put8(kControlModuleId);
  out.Put32(static_cast<uint32_t>(operation));
  return out.Take();
}

ControlOperation DecodeControlRequest(ByteStream& request) {
  // The exact size, 4 + 1 + 4 = 9, rules out both short requests and trailing bytes, so the three
  // takes below use up the whole request.
  if (request.Remaining() != kControlRequestSize) throw ProtocolError("malformed control request");
  MessageReader in(request);
  uint32_t object = in.Take32();
  uint8_t module = in.Take8();
  uint32_t operation = in.Take32();
  if (object != 0 || module != kControlModuleId) throw ProtocolError("control request for another module");
  // The first and last enumerators are the bounds, so 0 and 4 are refused before the cast. An
  // operation added after kNextEvents needs the upper bound moved.
  if (operation < static_cast<uint32_t>(ControlOperation::kReadLedger) ||
      operation > static_cast<uint32_t>(ControlOperation::kNextEvents)) {
    throw ProtocolError("unknown control operation " + std::to_string(operation));
  }
  return static_cast<ControlOperation>(operation);
}

std::vector<unsigned char> EncodeLedger(const Ledger& ledger) {
  MessageWriter out;
  out.Put32(ledger.truncated ? kTruncated : 0);
  // Holds the place of the connection count at offset 4, which is known only after the loop.
  out.Put32(0);
  uint32_t written = 0;
  bool truncated = ledger.truncated;
  for (const LedgerConnection& connection : ledger.connections) {
    // Computed from the uncut names, so it can exceed what is written but never fall short of it.
    // A connection with a 3-byte program and one stub with a 5-byte interface name counts 29 + 3 +
    // 12 + 5 = 49 bytes.
    size_t size = kMinConnectionSize + connection.program.size();
    for (const LedgerStub& stub : connection.stubs) size += kMinStubSize + stub.interfaceName.size();
    // Decided before the connection's first byte goes out, so the message never ends inside an
    // entry. Stopping at the first that does not fit, even if a later one would, keeps the answer
    // an unbroken run from the start of the list.
    if (out.Size() + size > kMaxLedgerBytes) {
      truncated = true;
      break;
    }
    out.Put64(connection.number);
    out.Put32(connection.peer.uid);
    out.Put32(connection.peer.gid);
    out.Put32(static_cast<uint32_t>(connection.peer.pid));
    out.Put8(connection.control ? 1 : 0);
    PutText(out, connection.program, kMaxProgramLength);
    out.Put32(static_cast<uint32_t>(connection.stubs.size()));
    for (const LedgerStub& stub : connection.stubs) {
      out.Put32(static_cast<uint32_t>(stub.objectId));
      PutText(out, stub.interfaceName, kMaxInterfaceNameLength);
      out.Put32(static_cast<uint32_t>(stub.referenceCount));
    }
    ++written;
  }
  // Both header words are settled last: the flag is set if the caller's ledger was already cut or
  // this loop cut it, and the count covers only connections written whole.
  out.Patch32(0, truncated ? kTruncated : 0);
  out.Patch32(4, written);
  return out.Take();
}

Ledger DecodeLedger(ByteStream& reply) {
  return DecodeWhole(reply, "ledger", [](MessageReader& in) {
    Ledger ledger;
    uint32_t flags = in.Take32();
    // Unknown bits are refused rather than ignored, so a new flag makes this decoder reject the
    // ledger instead of misreading it.
    if ((flags & ~kTruncated) != 0) throw ProtocolError("ledger with unknown flags");
    ledger.truncated = (flags & kTruncated) != 0;
    // Each connection takes at least 29 bytes, so 60 bytes left cannot hold more than 2. Bounding
    // the count this way keeps a huge number from driving the loop.
    uint32_t connections = in.TakeCount(kMinConnectionSize);
    for (uint32_t i = 0; i < connections; ++i) {
      LedgerConnection connection;
      connection.number = in.Take64();
      connection.peer.uid = in.Take32();
      connection.peer.gid = in.Take32();
      connection.peer.pid = in.TakeInt();
      uint8_t control = in.Take8();
      // Only 0 and 1 are accepted, so that one state has one encoding.
      if (control > 1) throw ProtocolError("ledger with a malformed control flag");
      connection.control = control == 1;
      connection.program = in.TakeText(kMaxProgramLength, "program name");
      uint32_t stubs = in.TakeCount(kMinStubSize);
      for (uint32_t j = 0; j < stubs; ++j) {
        LedgerStub stub;
        stub.objectId = in.TakeInt();
        stub.interfaceName = in.TakeText(kMaxInterfaceNameLength, "interface name");
        stub.referenceCount = in.TakeInt();
        connection.stubs.push_back(std::move(stub));
      }
      ledger.connections.push_back(std::move(connection));
    }
    return ledger;
  });
}

std::vector<unsigned char> EncodeIdentity(const ServerIdentity& identity) {
  MessageWriter out;
  // The pid is signed; it travels as its 32-bit pattern and DecodeIdentity takes it back with
  // TakeInt.
  out.Put32(static_cast<uint32_t>(identity.process.pid));
  out.Put32(identity.process.uid);
  out.Put32(identity.process.gid);
  out.Put32(identity.socketHandedOver ? kHandedOver : 0);
  PutText(out, identity.program, kMaxProgramLength);
  return out.Take();
}

ServerIdentity DecodeIdentity(ByteStream& reply) {
  return DecodeWhole(reply, "identity", [](MessageReader& in) {
    ServerIdentity identity;
    identity.process.pid = in.TakeInt();
    identity.process.uid = in.Take32();
    identity.process.gid = in.Take32();
    uint32_t flags = in.Take32();
    if ((flags & ~kHandedOver) != 0) throw ProtocolError("identity with unknown flags");
    identity.socketHandedOver = (flags & kHandedOver) != 0;
    identity.program = in.TakeText(kMaxProgramLength, "program name");
    return identity;
  });
}

std::vector<unsigned char> EncodeSubscribed(uint32_t capacity) {
  MessageWriter out;
  // The answer is this one number, the queue's capacity and not how many events wait.
  out.Put32(capacity);
  return out.Take();
}

uint32_t DecodeSubscribed(ByteStream& reply) {
  return DecodeWhole(reply, "subscription", [](MessageReader& in) { return in.Take32(); });
}

std::vector<unsigned char> EncodeEvents(const MonitorBatch& batch) {
  MessageWriter out;
  out.Put64(batch.dropped);
  // Subscription::Take stops at the same bound, so a batch from there passes uncut; the cap keeps
  // the message within the size asserted above for other callers too.
  const size_t count = batch.events.size() < kMaxEventsPerBatch ? batch.events.size() : kMaxEventsPerBatch;
  out.Put32(static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const MonitorEvent& event = batch.events[i];
    out.Put64(static_cast<uint64_t>(event.timeNs));
    out.Put64(event.connection);
    out.Put32(event.requestId);
    out.Put32(static_cast<uint32_t>(event.objectId));
    out.Put32(static_cast<uint32_t>(event.method));
    PutText(out, event.operation, kMaxOperationLength);
    out.Put32(event.requestSize);
    out.Put32(event.replySize);
    out.Put64(event.durationNs);
    out.Put8(static_cast<uint8_t>(event.outcome));
    PutText(out, event.error, kMaxErrorTextLength);
    PutBytes(out, event.arguments, kMonitoredBytes);
    PutBytes(out, event.results, kMonitoredBytes);
  }
  return out.Take();
}

MonitorBatch DecodeEvents(ByteStream& reply) {
  return DecodeWhole(reply, "event batch", [](MessageReader& in) {
    MonitorBatch batch;
    batch.dropped = in.Take64();
    uint32_t count = in.TakeCount(kMinEventSize);
    // A second bound besides the bytes left: a long message could hold more minimal events than a
    // batch may carry.
    if (count > kMaxEventsPerBatch) throw ProtocolError("event batch of more than " +
                                                        std::to_string(kMaxEventsPerBatch) + " events");
    for (uint32_t i = 0; i < count; ++i) {
      MonitorEvent event;
      event.timeNs = static_cast<int64_t>(in.Take64());
      event.connection = in.Take64();
      event.requestId = in.Take32();
      event.objectId = in.TakeInt();
      event.method = in.TakeInt();
      event.operation = in.TakeText(kMaxOperationLength, "operation name");
      event.requestSize = in.Take32();
      event.replySize = in.Take32();
      event.durationNs = in.Take64();
      uint8_t outcome = in.Take8();
      // Tested while still a plain number, so no value above kClosed becomes an Outcome. An
      // outcome numbered beyond it needs this bound moved.
      if (outcome > static_cast<uint8_t>(MonitorEvent::Outcome::kClosed)) {
        throw ProtocolError("event with unknown outcome " + std::to_string(outcome));
      }
      event.outcome = static_cast<MonitorEvent::Outcome>(outcome);
      event.error = in.TakeText(kMaxErrorTextLength, "error text");
      event.arguments = TakeBytes(in, kMonitoredBytes, "arguments");
      event.results = TakeBytes(in, kMonitoredBytes, "results");
      batch.events.push_back(std::move(event));
    }
    return batch;
  });
}

}  // namespace qor::vorkit::kep2
