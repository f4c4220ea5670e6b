// A client that outlives restarts of the bitmap manager service. It asks for
// ConnectionLost instead of the lost-connection report, watches its
// connection's end, and when the service goes away connects again, waiting
// longer after each failed attempt (up to 5 s), then goes on with its work:
// here, asking for the RIP unit id every INTERVAL milliseconds.
//
//   zubi_reconnecting_client [CALLS [INTERVAL]]
//
// CALLS successful calls in all, then it ends (0, the default: for ever);
// INTERVAL 1000 unless given.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kep2/Errors.h"
#include "kep2/LostConnection.h"
#include "zubi/IZub.h"

using namespace qor::iface::zubi;
namespace kep2 = qor::vorkit::kep2;

namespace {

constexpr std::chrono::milliseconds kFirstBackoff(100);
constexpr std::chrono::milliseconds kLongestBackoff(5000);

// Set by the connection's watch thread, waited for by the work.
class EndSignal {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  // True when the end came within `pause`.
  bool WaitFor(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, pause, [&] { return ended_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::atol(argv[1]) : 0;
  const std::chrono::milliseconds interval(argc > 2 ? std::atol(argv[2]) : 1000);
  kep2::SetLostConnection(kep2::LostConnection::kThrow);
  long done = 0;
  std::chrono::milliseconds backoff = kFirstBackoff;
  while (calls == 0 || done < calls) {
    std::shared_ptr<IZub> zub;
    try {
      zub = IZub::Connect();
    } catch (const kep2::ConnectError& error) {
      std::cerr << error.what() << "; again in " << backoff.count() << " ms\n";
      std::this_thread::sleep_for(backoff);
      backoff = std::min(backoff * 2, kLongestBackoff);
      continue;
    }
    backoff = kFirstBackoff;
    std::cout << "connected" << std::endl;
    EndSignal ended;
    const auto connection = IZub::ConnectionOf(zub);
    const int watch = connection->WatchEnd([&ended] { ended.Set(); });
    bool lost = false;
    while (!lost && (calls == 0 || done < calls)) {
      try {
        std::cout << "rip unit: " << zub->getRipUnitId() << std::endl;
        ++done;
      } catch (const kep2::ConnectionLost&) {
        break;
      } catch (const kep2::CallTimeout& error) {
        std::cerr << error.what() << '\n';  // stalled, not gone: keep the connection
      }
      lost = (calls == 0 || done < calls) && ended.WaitFor(interval);
    }
    connection->StopWatchingEnd(watch);
    if (calls == 0 || done < calls) std::cout << "the service went away; connecting again" << std::endl;
  }
  return 0;
}
