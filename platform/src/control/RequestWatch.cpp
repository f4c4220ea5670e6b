#include "control/RequestWatch.h"


namespace qor::vorkit::kep2 {

void RequestWatch::Start(unsigned long long number, const FrameHeader& header, const RequestTarget& target,
                         uint32_t requestSize, const char* operation) {
  started_ = std::chrono::steady_clock::now();
  event_.timeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  event_.connection = number;
  event_.requestId = header.requestId;
  event_.objectId = target.objectId;
  event_.method = target.method;
  event_.requestSize = requestSize;
  oneWay_ = (header.flags & kOneWay) != 0;
  event_.operation = operation != nullptr ? operation : target.Describe(nullptr);
}

MonitorEvent::Outcome RequestWatch::OutcomeOf(FrameKind kind) const {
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

void RequestWatch::Publish(MonitorEvent::Outcome outcome, uint32_t replySize, const std::string& error) noexcept {
  ControlPlane* plane = plane_;
  plane_ = nullptr;
  event_.durationNs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started_).count());
  event_.outcome = outcome;
  event_.replySize = replySize;
  try {
    event_.error = error;
    plane->Publish(std::move(event_));
  } catch (...) {
  }
}

}  // namespace qor::vorkit::kep2
