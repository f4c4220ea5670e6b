/*
 * Fans the events of served requests out to monitors and builds the ledger of connections. Publish
 * wraps an event once and pushes the shared pointer into each subscription's ring, from which a
 * session later takes batches. The plane's mutex guards the subscriber list and the session
 * numbers, and each ring has its own; Publish takes the plane's first and then a ring's, and that
 * order must be kept. Sessions report their start and end so that ReadLedger can mark them.
 */
#include "control/ControlPlane.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "control/ControlMessages.h"
#include "control/ServedConnections.h"

namespace qor::vorkit::kep2 {
namespace {

// The peer's program name now: it may have exec'd since it connected.
std::string ProgramOf(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/comm";
  std::FILE* file = std::fopen(path.c_str(), "re");
  // The process may have ended already; the ledger still lists its connection, with "?" as the
  // program.
  if (file == nullptr) return "?";
  char name[kMaxProgramLength + 1] = {};
  size_t length = std::fread(name, 1, kMaxProgramLength, file);
  std::fclose(file);
  while (length > 0 && name[length - 1] == '\n') --length;
  // The kernel ends the name with a newline, dropped above; a process can choose its own name, so
  // the rest is made printable before it is stored.
  return PrintableText(std::string(name, length), kMaxProgramLength);
}

int MakeEventFd() {
  // Non-blocking matters in Take, which reads the descriptor while holding the lock even when
  // nothing was waiting.
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

}  // namespace

// The descriptor is the last member made, so a failed ring allocation leaves none open, and a
// failed eventfd frees the ring by unwinding.
ControlPlane::Subscription::Subscription() : ring_(kQueueCapacity), eventFd_(MakeEventFd()) {}

ControlPlane::Subscription::~Subscription() { ::close(eventFd_); }

void ControlPlane::Subscription::Push(const std::shared_ptr<const MonitorEvent>& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t waiting = waiting_.load(std::memory_order_relaxed);
  // A full ring keeps its older events and turns away the new one, so the service neither waits
  // nor overwrites what a monitor has yet to read.
  if (waiting == ring_.size()) {
    ++dropped_;
    return;
  }
  // Wraps past the end: with first_ at 4095 and 2 waiting in 4096 slots, the event goes to slot
  // 6097 % 4096 for no other reason than that the oldest events sit in slots 4095 and 0.
  ring_[(first_ + waiting) % ring_.size()] = event;
  waiting_.store(waiting + 1, std::memory_order_relaxed);
  // Only the step from empty to one waiting signals. The descriptor then stays readable until Take
  // empties the ring, so later pushes save the system call.
  if (waiting == 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(eventFd_, &one, sizeof one);
  }
}

MonitorBatch ControlPlane::Subscription::Take() {
  std::vector<std::shared_ptr<const MonitorEvent>> taken;
  MonitorBatch batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t waiting = waiting_.load(std::memory_order_relaxed);
    const size_t count = std::min(waiting, kMaxEventsPerBatch);
    taken.reserve(count);
    // Moving the pointers out empties the slots, so the ring does not keep sent events alive.
    for (size_t i = 0; i < count; ++i) taken.push_back(std::move(ring_[(first_ + i) % ring_.size()]));
    first_ = (first_ + count) % ring_.size();
    waiting_.store(waiting - count, std::memory_order_relaxed);
    batch.dropped = dropped_;
    // Each loss is reported once, with the batch taken next.
    dropped_ = 0;
    // Reset only when the ring is emptied; if events remain, the descriptor stays readable and the
    // next poll returns at once. Doing it under the lock keeps a concurrent Push from having its
    // signal wiped out.
    if (waiting == count) {
      uint64_t count_read = 0;
      [[maybe_unused]] ssize_t read = ::read(eventFd_, &count_read, sizeof count_read);
    }
  }
  // Copied out of the shared events without holding up the service.
  batch.events.reserve(taken.size());
  for (const std::shared_ptr<const MonitorEvent>& event : taken) batch.events.push_back(*event);
  return batch;
}

ControlPlane::ControlPlane(std::weak_ptr<const ServedConnections> connections)
    : connections_(std::move(connections)) {}

void ControlPlane::Publish(MonitorEvent event) {
  // Read without the lock, so an event published just as a monitor subscribes may miss it.
  if (!Monitored()) return;
  const auto shared = std::make_shared<const MonitorEvent>(std::move(event));
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::shared_ptr<Subscription>& subscription : subscriptions_) subscription->Push(shared);
}

std::shared_ptr<ControlPlane::Subscription> ControlPlane::Subscribe() {
  // Made before locking, so allocating the ring does not hold up Publish.
  auto subscription = std::make_shared<Subscription>();
  std::lock_guard<std::mutex> lock(mutex_);
  subscriptions_.push_back(subscription);
  monitors_.store(static_cast<int>(subscriptions_.size()), std::memory_order_relaxed);
  return subscription;
}

void ControlPlane::Unsubscribe(const std::shared_ptr<Subscription>& subscription) {
  // Publish pushes under this same mutex, so once this returns the subscription receives nothing
  // more. One that is not listed leaves the list unchanged.
  std::lock_guard<std::mutex> lock(mutex_);
  subscriptions_.erase(std::remove(subscriptions_.begin(), subscriptions_.end(), subscription), subscriptions_.end());
  monitors_.store(static_cast<int>(subscriptions_.size()), std::memory_order_relaxed);
}

Ledger ControlPlane::ReadLedger() const {
  Ledger ledger;
  std::shared_ptr<const ServedConnections> connections = connections_.lock();
  // The plane does not keep the server's connections alive; once they are gone the ledger is
  // empty, not an error.
  if (!connections) return ledger;
  std::set<unsigned long long> sessions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that the mutex is free during Served() and the reads of /proc, which would
    // otherwise stall Publish. A session starting after the copy may appear unmarked.
    sessions = sessions_;
  }
  for (const ServedConnections::Connection& connection : connections->Served()) {
    LedgerConnection entry;
    entry.number = connection.number;
    entry.peer = connection.peer;
    entry.program = ProgramOf(entry.peer.pid);
    entry.control = sessions.count(entry.number) != 0;
    for (const StubEntry& stub : connection.stubs) {
      entry.stubs.push_back({stub.objectId, stub.name, stub.referenceCount});
    }
    ledger.connections.push_back(std::move(entry));
  }
  return ledger;
}

void ControlPlane::SessionStarted(unsigned long long connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.insert(connection);
}

void ControlPlane::SessionEnded(unsigned long long connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(connection);
}

}  // namespace qor::vorkit::kep2
