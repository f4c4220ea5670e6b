/*
 * Fills in one monitor event over the life of a request and hands it to the control plane once.
 * Start records the identity, the times and the first argument bytes; Publish adds the duration,
 * the outcome and the reply's first bytes. Both run only when the service was monitored as the
 * request began, so a monitor arriving midway does not see that request.
 */
#include "control/RequestWatch.h"

#include <algorithm>

namespace qor::vorkit::kep2 {
namespace {

// Copies at most kMonitoredBytes, so the event stays small and does not depend on the stream's
// buffer afterwards.
std::vector<unsigned char> Head(const unsigned char* bytes, size_t size) {
  return std::vector<unsigned char>(bytes, bytes + std::min(size, kMonitoredBytes));
}

}  // namespace

void RequestWatch::Start(unsigned long long number, const FrameHeader& header, const RequestTarget& target,
                         const ByteStream& request, const char* operation) {
  // Two clocks: the steady one measures the duration and is unmoved by clock changes, the system
  // one gives the time of day shown to monitors.
  started_ = std::chrono::steady_clock::now();
  event_.timeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  event_.connection = number;
  event_.requestId = header.requestId;
  event_.objectId = target.objectId;
  event_.method = target.method;
  event_.requestSize = request.Size();
  // Also guards the unsigned subtraction, which would wrap for a request shorter than its header.
  // A request of just the header leaves the arguments empty, while requestSize still counts the
  // header.
  if (request.Size() > kRequestHeaderSize) {
    event_.arguments = Head(request.Data() + kRequestHeaderSize, request.Size() - kRequestHeaderSize);
  }
  oneWay_ = (header.flags & kOneWay) != 0;
  event_.operation = operation != nullptr ? operation : target.Describe(nullptr);
}

MonitorEvent::Outcome RequestWatch::OutcomeOf(FrameKind kind) const {
  // Tested first, because for a one-way request `kind` carries no meaning.
  if (oneWay_) return MonitorEvent::Outcome::kOneWay;
  switch (kind) {
    case FrameKind::kNoReply:
      return MonitorEvent::Outcome::kNoReply;
    case FrameKind::kError:
      return MonitorEvent::Outcome::kError;
    default:
      return MonitorEvent::Outcome::kReply;
  }
}

void RequestWatch::Publish(MonitorEvent::Outcome outcome, const ByteStream* reply, const std::string& error) noexcept {
  ControlPlane* plane = plane_;
  // Cleared before anything else, so neither a second Finish nor the destructor publishes again
  // from the event moved away below.
  plane_ = nullptr;
  event_.durationNs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started_).count());
  event_.outcome = outcome;
  // The full size, even where the results kept below are only the first bytes.
  event_.replySize = reply != nullptr ? reply->Size() : 0;
  // The copies and the publishing may allocate and throw, and this also runs from the destructor;
  // a failure costs the monitors this event and leaves the request unharmed.
  try {
    if (reply != nullptr) event_.results = Head(reply->Data(), reply->Size());
    event_.error = error;
    plane->Publish(std::move(event_));
  } catch (...) {
  }
}

}  // namespace qor::vorkit::kep2
