#include "core/LineBudget.h"

#include <algorithm>

namespace qor::vorkit::kep2 {

bool LineBudget::Take(Clock::time_point now, std::string& ending) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (now > last_) {
    tokens_ = std::min<double>(kBurst, tokens_ + std::chrono::duration<double>(now - last_) /
                                                     std::chrono::duration<double>(kInterval));
    last_ = now;
  }
  if (tokens_ < 1) {
    ++leftOut_;
    return false;
  }
  tokens_ -= 1;
  ending = leftOut_ == 0 ? std::string()
                         : " (" + std::to_string(leftOut_) + (leftOut_ == 1 ? " line" : " lines") +
                               " like it left out before)";
  leftOut_ = 0;
  return true;
}

}  // namespace qor::vorkit::kep2
