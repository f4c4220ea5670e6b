#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace qor::vorkit::kep2 {

// The lines that any peer can cause at will (one per connection refused or
// ended in its setup) come out of a budget, so that a flood of connections
// cannot flood the service's log or crowd its other lines out of a rate
// limited journal: a burst, then one line per interval. Lines beyond it are
// counted, and the next line written tells how many were left out.
class LineBudget {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kBurst = 20;
  static constexpr Clock::duration kInterval = std::chrono::seconds(1);

  // Whether a line may be written at `now`; if so, `ending` is what the line
  // ends with: empty, or how many lines were left out since the last one.
  bool Take(Clock::time_point now, std::string& ending);
  bool Take(std::string& ending) { return Take(Clock::now(), ending); }

 private:
  std::mutex mutex_;  // guards what follows
  double tokens_ = kBurst;
  Clock::time_point last_ = Clock::now();
  unsigned long long leftOut_ = 0;
};

}  // namespace qor::vorkit::kep2
