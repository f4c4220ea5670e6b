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
  if (file == nullptr) return "?";
  char name[kMaxProgramLength + 1] = {};
  size_t length = std::fread(name, 1, kMaxProgramLength, file);
  std::fclose(file);
  while (length > 0 && name[length - 1] == '\n') --length;
  return PrintableText(std::string(name, length), kMaxProgramLength);
}

int MakeEventFd() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

}  // namespace

ControlPlane::Subscription::Subscription() : eventFd_(MakeEventFd()) {}

ControlPlane::Subscription::~Subscription() { ::close(eventFd_); }

void ControlPlane::Subscription::Push(MonitorEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.size() >= kQueueCapacity) {
    ++dropped_;
    return;
  }
  queue_.push_back(std::move(event));
  if (queue_.size() == 1) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(eventFd_, &one, sizeof one);
  }
}

MonitorBatch ControlPlane::Subscription::Take() {
  MonitorBatch batch;
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t count = std::min(queue_.size(), kMaxEventsPerBatch);
  batch.events.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.begin() + count));
  queue_.erase(queue_.begin(), queue_.begin() + count);
  batch.dropped = dropped_;
  dropped_ = 0;
  if (queue_.empty()) {
    uint64_t count_read = 0;
    [[maybe_unused]] ssize_t read = ::read(eventFd_, &count_read, sizeof count_read);
  }
  return batch;
}

ControlPlane::ControlPlane(std::weak_ptr<const ServedConnections> connections)
    : connections_(std::move(connections)) {}

void ControlPlane::Publish(const MonitorEvent& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::shared_ptr<Subscription>& subscription : subscriptions_) subscription->Push(event);
}

std::shared_ptr<ControlPlane::Subscription> ControlPlane::Subscribe() {
  auto subscription = std::make_shared<Subscription>();
  std::lock_guard<std::mutex> lock(mutex_);
  subscriptions_.push_back(subscription);
  monitors_.store(static_cast<int>(subscriptions_.size()), std::memory_order_relaxed);
  return subscription;
}

void ControlPlane::Unsubscribe(const std::shared_ptr<Subscription>& subscription) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscriptions_.erase(std::remove(subscriptions_.begin(), subscriptions_.end(), subscription), subscriptions_.end());
  monitors_.store(static_cast<int>(subscriptions_.size()), std::memory_order_relaxed);
}

Ledger ControlPlane::ReadLedger() const {
  Ledger ledger;
  std::shared_ptr<const ServedConnections> connections = connections_.lock();
  if (!connections) return ledger;
  std::set<unsigned long long> sessions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
