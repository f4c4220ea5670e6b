/*
 * Client side of a control session: the constructor connects to the service over a Unix socket and
 * asks for the control module, and connection_ then carries every request. Call sends one encoded
 * operation and hands back the undecoded reply, which ReadLedger, Subscribe and NextEvents each
 * pass to the decoder that fits their operation.
 */
#include "kep2/ServiceControl.h"

#include "control/ControlMessages.h"
#include "kep2/ByteStream.h"
#include "kep2/ConnectionHandler.h"
#include "kep2/Errors.h"
#include "kep2/UnixSocketTransport.h"

namespace qor::vorkit::kep2 {

const char* OutcomeName(MonitorEvent::Outcome outcome) {
  switch (outcome) {
    case MonitorEvent::Outcome::kReply:
      return "reply";
    case MonitorEvent::Outcome::kNoReply:
      return "no reply";
    case MonitorEvent::Outcome::kOneWay:
      return "one-way";
    case MonitorEvent::Outcome::kError:
      return "error";
    case MonitorEvent::Outcome::kClosed:
      return "closed";
  }
  return "?";
}

// The transport is a temporary that ends with this initializer; the session keeps only the
// connection it made.
ServiceControl::ServiceControl(const UnixSocketSettings& settings, const std::string& service)
    : service_(service), connection_(UnixSocketTransport(settings).Connect(service, std::string(), {kControlModule})) {}

ServiceControl::~ServiceControl() = default;

std::shared_ptr<ByteStream> ServiceControl::Call(uint32_t operation) {
  std::shared_ptr<ByteStream> request = ByteStream::FromBytes(EncodeControlRequest(static_cast<ControlOperation>(operation)));
  std::shared_ptr<ByteStream> reply = connection_->Send(std::move(request), true);
  // A null reply becomes an exception here, so the callers can dereference the result without a
  // check.
  if (!reply) throw ConnectError("service " + service_ + " closed the control session");
  return reply;
}

Ledger ServiceControl::ReadLedger() {
  return DecodeLedger(*Call(static_cast<uint32_t>(ControlOperation::kReadLedger)));
}

void ServiceControl::Subscribe() { DecodeSubscribed(*Call(static_cast<uint32_t>(ControlOperation::kSubscribe))); }

MonitorBatch ServiceControl::NextEvents() {
  return DecodeEvents(*Call(static_cast<uint32_t>(ControlOperation::kNextEvents)));
}

}  // namespace qor::vorkit::kep2
