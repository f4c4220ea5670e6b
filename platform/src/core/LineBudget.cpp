/*
 * A token bucket: elapsed time refills it up to the burst, and a written line costs one whole
 * token. TakeCounting either counts the line as left out or hands over the untold count and clears
 * it, so a caller that then writes nothing must pass that count on.
 */
#include "core/LineBudget.h"

#include <algorithm>

namespace qor::vorkit::kep2 {

bool LineBudget::TakeCounting(Clock::time_point now, unsigned long long& leftOut) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Callers read the clock before they get the lock, so times can arrive out of order; an earlier
  // one refills nothing and leaves last_ alone.
  if (now > last_) {
    // Fractions add up: with an interval of 10 s, 4 s bring 0.4 of a token.
    tokens_ = std::min<double>(burst_, tokens_ + std::chrono::duration<double>(now - last_) /
                                                     std::chrono::duration<double>(interval_));
    last_ = now;
  }
  if (tokens_ < 1) {
    ++leftOut_;
    return false;
  }
  tokens_ -= 1;
  leftOut = leftOut_;
  leftOut_ = 0;
  return true;
}

void LineBudget::LeaveOut(unsigned long long lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  leftOut_ += lines;
}

std::string LineBudget::Ending(unsigned long long leftOut) {
  return leftOut == 0 ? std::string()
                      : " (" + std::to_string(leftOut) + (leftOut == 1 ? " line" : " lines") +
                            " like it left out before)";
}

bool LineBudget::Take(Clock::time_point now, std::string& ending) {
  unsigned long long leftOut = 0;
  if (!TakeCounting(now, leftOut)) return false;
  ending = Ending(leftOut);
  return true;
}

bool LineBudget::Take(LineBudget& peer, LineBudget& service, Clock::time_point now, std::string& ending) {
  unsigned long long peerLeftOut = 0;
  if (!peer.TakeCounting(now, peerLeftOut)) return false;
  unsigned long long serviceLeftOut = 0;
  if (!service.TakeCounting(now, serviceLeftOut)) {
    // With 3 lines untold by the peer, the service's count rises by 4: this line and those 3. The
    // peer's token stays spent.
    service.LeaveOut(peerLeftOut);
    return false;
  }
  ending = Ending(peerLeftOut + serviceLeftOut);
  return true;
}

unsigned long long LineBudget::TakeLeftOut() {
  std::lock_guard<std::mutex> lock(mutex_);
  unsigned long long lines = leftOut_;
  leftOut_ = 0;
  return lines;
}

}  // namespace qor::vorkit::kep2
