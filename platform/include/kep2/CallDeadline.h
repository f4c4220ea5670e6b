#pragma once

#include <chrono>

namespace qor::vorkit::kep2 {

// The deadline of the calls the constructing thread makes while the object
// lives, in place of the connection's default (KEP2_CALL_TIMEOUT, 25 s
// unless set). A call still waiting for its reply then throws CallTimeout.
//
//   {
//     kep2::CallDeadline quick(std::chrono::seconds(2));
//     zub->getRipUnitId();  // two seconds at most
//   }
//
// The deadline is fixed when the scope begins and holds for every call in
// it together. A nested scope keeps the earlier of its own and the
// enclosing one's; a zero timeout gives the scope no deadline of its own
// (the enclosing one, if any, still holds). Scopes belong to their thread.
class CallDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CallDeadline(Clock::duration timeout) noexcept;
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  // The deadline of a call made at `now` on this thread: the innermost
  // scope's, else now + defaultTimeout; Clock::time_point::max() for none
  // (no scope and a zero default, or a scope without a deadline).
  static Clock::time_point ForCall(Clock::time_point now, Clock::duration defaultTimeout) noexcept;

 private:
  const bool savedActive_;
  const Clock::time_point saved_;
};

}  // namespace qor::vorkit::kep2
