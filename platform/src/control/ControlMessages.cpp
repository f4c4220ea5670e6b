#include "control/ControlMessages.h"

#include <string>

#include "kep2/ByteStream.h"
#include "kep2/Errors.h"
#include "wire/LittleEndian.h"

namespace qor::vorkit::kep2 {
namespace {

// The smallest encodings, which bound a count against the bytes left.
constexpr size_t kMinConnectionSize = 8 + 4 + 4 + 4 + 1 + 4 + 4;
constexpr size_t kMinStubSize = 4 + 4 + 4;
constexpr size_t kMinEventSize = 8 + 8 + 4 + 4 + 4 + 4 + 4 + 4 + 8 + 1 + 4 + 4 + 4;
constexpr size_t kMaxOperationLength = 128;
constexpr size_t kMaxErrorLength = 1024;
// A whole batch fits in the smallest message a monitor takes by default.
static_assert(kMaxEventsPerBatch * (kMinEventSize + kMaxOperationLength + kMaxErrorLength + 2 * kMonitoredBytes) <=
              UnixSocketSettings::kDefaultMaxMessageSize);
constexpr uint32_t kTruncated = 1;

bool Printable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

class Writer {
 public:
  void Put8(uint8_t value) { bytes_.push_back(value); }
  void Put32(uint32_t value) {
    bytes_.resize(bytes_.size() + 4);
    Store32(bytes_.data() + bytes_.size() - 4, value);
  }
  void Put64(uint64_t value) {
    Put32(static_cast<uint32_t>(value));
    Put32(static_cast<uint32_t>(value >> 32));
  }
  void PutText(const std::string& text, size_t limit) {
    std::string printable = PrintableText(text, limit);
    Put32(static_cast<uint32_t>(printable.size()));
    bytes_.insert(bytes_.end(), printable.begin(), printable.end());
  }
  void PutBytes(const std::vector<unsigned char>& bytes, size_t limit) {
    const size_t size = bytes.size() < limit ? bytes.size() : limit;
    Put32(static_cast<uint32_t>(size));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
  }
  size_t Size() const { return bytes_.size(); }
  void Patch32(size_t at, uint32_t value) { Store32(bytes_.data() + at, value); }
  std::vector<unsigned char> Take() { return std::move(bytes_); }

 private:
  std::vector<unsigned char> bytes_;
};

class Reader {
 public:
  explicit Reader(ByteStream& in) : in_(in) {}
  uint8_t Take8() { return *in_.Read(1); }
  uint32_t Take32() { return Load32(in_.Read(4)); }
  int32_t TakeInt() { return static_cast<int32_t>(Take32()); }
  uint64_t Take64() {
    uint64_t low = Take32();
    return low | static_cast<uint64_t>(Take32()) << 32;
  }
  std::string TakeText(size_t limit, const char* what) {
    uint32_t length = Take32();
    if (length > limit) throw ProtocolError(std::string(what) + " longer than " + std::to_string(limit) + " bytes");
    const unsigned char* bytes = in_.Read(length);
    for (uint32_t i = 0; i < length; ++i) {
      if (!Printable(bytes[i])) throw ProtocolError(std::string(what) + " holds a byte that is not printable");
    }
    return std::string(reinterpret_cast<const char*>(bytes), length);
  }
  std::vector<unsigned char> TakeBytes(size_t limit, const char* what) {
    uint32_t length = Take32();
    if (length > limit) throw ProtocolError(std::string(what) + " longer than " + std::to_string(limit) + " bytes");
    const unsigned char* bytes = in_.Read(length);
    return std::vector<unsigned char>(bytes, bytes + length);
  }
  uint32_t TakeCount(size_t minimumElementSize) {
    uint32_t count = Take32();
    if (count > in_.Remaining() / minimumElementSize) throw ReadPastEnd(count, in_.Remaining());
    return count;
  }

 private:
  ByteStream& in_;
};

// The whole message must be used; a short one is malformed, not a crash.
template <class Decoder>
auto DecodeWhole(ByteStream& in, const char* what, Decoder decode) {
  try {
    auto message = decode(Reader(in));
    if (in.Remaining() == 0) return message;
  } catch (const ReadPastEnd&) {
  }
  throw ProtocolError(std::string("malformed ") + what);
}

}  // namespace

std::string PrintableText(const std::string& text, size_t limit) {
  std::string out = text.substr(0, limit);
  for (char& c : out) {
    if (!Printable(static_cast<unsigned char>(c))) c = '?';
  }
  return out;
}

std::vector<unsigned char> EncodeControlRequest(ControlOperation operation) {
  Writer out;
  out.Put32(0);
  out.Put8(kControlModuleId);
  out.Put32(static_cast<uint32_t>(operation));
  return out.Take();
}

ControlOperation DecodeControlRequest(ByteStream& request) {
  if (request.Remaining() != kControlRequestSize) throw ProtocolError("malformed control request");
  Reader in(request);
  uint32_t object = in.Take32();
  uint8_t module = in.Take8();
  uint32_t operation = in.Take32();
  if (object != 0 || module != kControlModuleId) throw ProtocolError("control request for another module");
  if (operation < static_cast<uint32_t>(ControlOperation::kReadLedger) ||
      operation > static_cast<uint32_t>(ControlOperation::kNextEvents)) {
    throw ProtocolError("unknown control operation " + std::to_string(operation));
  }
  return static_cast<ControlOperation>(operation);
}

std::vector<unsigned char> EncodeLedger(const Ledger& ledger) {
  Writer out;
  out.Put32(ledger.truncated ? kTruncated : 0);
  out.Put32(0);
  uint32_t written = 0;
  bool truncated = ledger.truncated;
  for (const LedgerConnection& connection : ledger.connections) {
    size_t size = kMinConnectionSize + connection.program.size();
    for (const LedgerStub& stub : connection.stubs) size += kMinStubSize + stub.interfaceName.size();
    if (out.Size() + size > kMaxLedgerBytes) {
      truncated = true;
      break;
    }
    out.Put64(connection.number);
    out.Put32(connection.peer.uid);
    out.Put32(connection.peer.gid);
    out.Put32(static_cast<uint32_t>(connection.peer.pid));
    out.Put8(connection.control ? 1 : 0);
    out.PutText(connection.program, kMaxProgramLength);
    out.Put32(static_cast<uint32_t>(connection.stubs.size()));
    for (const LedgerStub& stub : connection.stubs) {
      out.Put32(static_cast<uint32_t>(stub.objectId));
      out.PutText(stub.interfaceName, kMaxInterfaceNameLength);
      out.Put32(static_cast<uint32_t>(stub.referenceCount));
    }
    ++written;
  }
  out.Patch32(0, truncated ? kTruncated : 0);
  out.Patch32(4, written);
  return out.Take();
}

Ledger DecodeLedger(ByteStream& reply) {
  return DecodeWhole(reply, "ledger", [](Reader in) {
    Ledger ledger;
    uint32_t flags = in.Take32();
    if ((flags & ~kTruncated) != 0) throw ProtocolError("ledger with unknown flags");
    ledger.truncated = (flags & kTruncated) != 0;
    uint32_t connections = in.TakeCount(kMinConnectionSize);
    for (uint32_t i = 0; i < connections; ++i) {
      LedgerConnection connection;
      connection.number = in.Take64();
      connection.peer.uid = in.Take32();
      connection.peer.gid = in.Take32();
      connection.peer.pid = in.TakeInt();
      uint8_t control = in.Take8();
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

std::vector<unsigned char> EncodeSubscribed(uint32_t capacity) {
  Writer out;
  out.Put32(capacity);
  return out.Take();
}

uint32_t DecodeSubscribed(ByteStream& reply) {
  return DecodeWhole(reply, "subscription", [](Reader in) { return in.Take32(); });
}

std::vector<unsigned char> EncodeEvents(const MonitorBatch& batch) {
  Writer out;
  out.Put64(batch.dropped);
  const size_t count = batch.events.size() < kMaxEventsPerBatch ? batch.events.size() : kMaxEventsPerBatch;
  out.Put32(static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const MonitorEvent& event = batch.events[i];
    out.Put64(static_cast<uint64_t>(event.timeNs));
    out.Put64(event.connection);
    out.Put32(event.requestId);
    out.Put32(static_cast<uint32_t>(event.objectId));
    out.Put32(static_cast<uint32_t>(event.method));
    out.PutText(event.operation, kMaxOperationLength);
    out.Put32(event.requestSize);
    out.Put32(event.replySize);
    out.Put64(event.durationNs);
    out.Put8(static_cast<uint8_t>(event.outcome));
    out.PutText(event.error, kMaxErrorLength);
    out.PutBytes(event.arguments, kMonitoredBytes);
    out.PutBytes(event.results, kMonitoredBytes);
  }
  return out.Take();
}

MonitorBatch DecodeEvents(ByteStream& reply) {
  return DecodeWhole(reply, "event batch", [](Reader in) {
    MonitorBatch batch;
    batch.dropped = in.Take64();
    uint32_t count = in.TakeCount(kMinEventSize);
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
      if (outcome > static_cast<uint8_t>(MonitorEvent::Outcome::kClosed)) {
        throw ProtocolError("event with unknown outcome " + std::to_string(outcome));
      }
      event.outcome = static_cast<MonitorEvent::Outcome>(outcome);
      event.error = in.TakeText(kMaxErrorLength, "error text");
      event.arguments = in.TakeBytes(kMonitoredBytes, "arguments");
      event.results = in.TakeBytes(kMonitoredBytes, "results");
      batch.events.push_back(std::move(event));
    }
    return batch;
  });
}

}  // namespace qor::vorkit::kep2
