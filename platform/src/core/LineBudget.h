#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace qor::vorkit::kep2 {

// The lines that a peer can cause at will (a refusal, a protocol fault, an
// error reply, a close) come out of a budget, so that neither one peer nor a
// flood of connections can flood the service's log or crowd its other lines
// out of a rate limited journal: a burst, then one line per interval. Lines
// beyond it are counted, and the next line written tells how many were left
// out.
class LineBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // A service's budget, for all its peers together.
  static constexpr int kBurst = 20;
  static constexpr Clock::duration kInterval = std::chrono::seconds(1);
  // One peer's: a peer alone takes a small share of its service's budget.
  static constexpr int kPeerBurst = 5;
  static constexpr Clock::duration kPeerInterval = std::chrono::seconds(10);

  explicit LineBudget(int burst = kBurst, Clock::duration interval = kInterval)
      : burst_(burst), interval_(interval), tokens_(burst) {}

  // Whether a line may be written at `now`; if so, `ending` is what the line
  // ends with: empty, or how many lines were left out since the last one.
  bool Take(Clock::time_point now, std::string& ending);
  bool Take(std::string& ending) { return Take(Clock::now(), ending); }

  // A line about one peer: taken from the peer's budget first, then from the
  // service's, so that a peer that floods spends its own budget and takes
  // from the service's no more than its own rate. `ending` counts the lines
  // left out by both. A line the service's budget leaves out hands the
  // peer's untold count to the service's, so every line left out is told once.
  static bool Take(LineBudget& peer, LineBudget& service, Clock::time_point now, std::string& ending);

  // The lines left out and not told yet, which this budget then forgets
  // (for a peer that goes: its last line tells them).
  unsigned long long TakeLeftOut();
  // Counts `lines` as left out, to be told with the next line.
  void LeaveOut(unsigned long long lines);

 private:
  // As Take, giving the count left out instead of the ending.
  bool TakeCounting(Clock::time_point now, unsigned long long& leftOut);
  static std::string Ending(unsigned long long leftOut);

  const int burst_;
  const Clock::duration interval_;
  std::mutex mutex_;  // guards what follows
  double tokens_;
  Clock::time_point last_ = Clock::now();
  unsigned long long leftOut_ = 0;
};

// The two budgets one peer's lines come out of: its own and its service's.
struct PeerLines {
  LineBudget& peer;
  LineBudget& service;

  bool Take(std::string& ending) { return LineBudget::Take(peer, service, LineBudget::Clock::now(), ending); }
};

}  // namespace qor::vorkit::kep2
