#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "kep2/ServiceControl.h"

namespace qor::vorkit::kep2 {

class ServedConnections;

// What a server's control sessions see: the ledger of its connections, and
// the events of the requests it serves for the monitors subscribed.
//
// Publishing costs nothing but an atomic load while nobody monitors. A
// monitor that falls behind loses events (counted), never slows the service.
class ControlPlane {
 public:
  static constexpr size_t kQueueCapacity = 4096;

  // The events of one monitor, waiting to be sent: shared with every other
  // monitor, so that a request costs one event however many watch. Its
  // descriptor becomes readable when events wait, so the session polls it
  // with its socket.
  class Subscription {
   public:
    Subscription();
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    int Fd() const { return eventFd_; }
    // Beyond kQueueCapacity waiting, the event is dropped and counted.
    void Push(const std::shared_ptr<const MonitorEvent>& event);
    // Up to kMaxEventsPerBatch events and the count dropped since the last take.
    MonitorBatch Take();
    // How many events wait; without a lock, so a moment old.
    size_t Waiting() const { return waiting_.load(std::memory_order_relaxed); }

   private:
    std::mutex mutex_;
    // A ring of kQueueCapacity slots, made when subscribing: pushing takes
    // nothing from the heap.
    std::vector<std::shared_ptr<const MonitorEvent>> ring_;
    size_t first_ = 0;
    std::atomic<size_t> waiting_{0};  // written under the lock
    uint64_t dropped_ = 0;
    const int eventFd_;
  };

  explicit ControlPlane(std::weak_ptr<const ServedConnections> connections);

  bool Monitored() const { return monitors_.load(std::memory_order_relaxed) != 0; }
  void Publish(MonitorEvent event);
  std::shared_ptr<Subscription> Subscribe();
  void Unsubscribe(const std::shared_ptr<Subscription>& subscription);

  // The connections being served, control sessions marked.
  Ledger ReadLedger() const;
  void SessionStarted(unsigned long long connection);
  void SessionEnded(unsigned long long connection);

 private:
  const std::weak_ptr<const ServedConnections> connections_;
  std::atomic<int> monitors_{0};
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Subscription>> subscriptions_;
  std::set<unsigned long long> sessions_;
};

}  // namespace qor::vorkit::kep2
