/*
 * Keeps one deadline per thread, which nested scopes can tighten but not extend. Each scope saves
 * the state it finds and its destructor puts that back, so scopes must end in reverse order on the
 * thread that made them.
 */
#include "kep2/CallDeadline.h"

#include <algorithm>

namespace qor::vorkit::kep2 {
namespace {
thread_local bool active = false;
thread_local CallDeadline::Clock::time_point current = CallDeadline::Clock::time_point::max();

CallDeadline::Clock::time_point After(CallDeadline::Clock::time_point now, CallDeadline::Clock::duration timeout) {
  // Zero or less means no limit, expressed as the latest time point so that std::min needs no
  // special case.
  if (timeout <= CallDeadline::Clock::duration::zero()) return CallDeadline::Clock::time_point::max();
  // A timeout too long to add is none.
  if (timeout >= CallDeadline::Clock::time_point::max() - now) return CallDeadline::Clock::time_point::max();
  return now + timeout;
}
}  // namespace

CallDeadline::CallDeadline(Clock::duration timeout) noexcept : savedActive_(active), saved_(current) {
  const Clock::time_point own = After(Clock::now(), timeout);
  // An outer deadline 2 s away stays in force when an inner scope asks for 5 s.
  current = active ? std::min(current, own) : own;
  active = true;
}

CallDeadline::~CallDeadline() {
  active = savedActive_;
  current = saved_;
}

CallDeadline::Clock::time_point CallDeadline::ForCall(Clock::time_point now, Clock::duration defaultTimeout) noexcept {
  // An open scope replaces the default altogether, even when the scope itself has no limit.
  return active ? current : After(now, defaultTimeout);
}

}  // namespace qor::vorkit::kep2
