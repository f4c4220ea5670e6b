/*
 * Publishes the example service inside the current process, on a Unix socket transport of its own,
 * and measures what that process holds. The constructor puts its transport into the process-wide
 * connector before it publishes, and the destructor withdraws the service before it puts the
 * former transport back. WaitUntilIdle polls the transport's connections and the thread count, so
 * that a census taken afterwards shows the process at rest.
 */
#include "ServiceUnderTest.h"

#include <dirent.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "MemoryService.h"
#include "zubiConnector.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZUBI_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZUBI_SANITIZER_ALLOCATOR 1
#endif
#ifdef ZUBI_SANITIZER_ALLOCATOR
// The sanitizers' allocator statistics (not every compiler ships their header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zubi_test {
namespace {

size_t EntriesIn(const char* directory) {
  size_t count = 0;
  if (DIR* open = ::opendir(directory)) {
    while (dirent* entry = ::readdir(open)) {
      // readdir also lists "." and "..", which are no entries to count.
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(open);
  }
  return count;
}

size_t HeapBytes() {
#ifdef ZUBI_SANITIZER_ALLOCATOR
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

}  // namespace

ProcessCensus ProcessCensus::Now() {
  ProcessCensus census;
  // The directory stream being read holds one descriptor of its own.
  census.descriptors = EntriesIn("/proc/self/fd") - 1;
  census.threads = EntriesIn("/proc/self/task");
  census.heapBytes = HeapBytes();
  return census;
}

ServiceUnderTest::ServiceUnderTest()
    : transport_(std::make_shared<qor::vorkit::kep2::UnixSocketTransport>(
          qor::vorkit::kep2::UnixSocketSettings::InDirectory(directory_.Path()))) {
  auto& connector = qor::iface::zubi::IZubConnector::Instance();
  previous_ = connector->GetTransport();
  connector->SetTransport(transport_);
  std::make_shared<zubi_example::MemoryZub>("rip-load")->Publish();
}

ServiceUnderTest::~ServiceUnderTest() {
  zubi_example::MemoryZub::Withdraw();
  qor::iface::zubi::IZubConnector::Instance()->SetTransport(previous_);
}

std::string ServiceUnderTest::ClientEnvironment() const { return "KEP2_RUNTIME_DIR=" + directory_.Path(); }

bool ServiceUnderTest::WaitUntilIdle(size_t threads, int seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The census counts all threads of the process, the caller's included, so `threads` must be a
  // figure for the whole process too.
  while (!transport_->ServerConnections().empty() || ProcessCensus::Now().threads > threads) {
    // Looked at after a failed check, so a process that is already idle succeeds even with 0
    // seconds.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

long Setting(const char* name, long otherwise) {
  const char* value = std::getenv(name);
  // An empty value counts as unset.
  return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : otherwise;
}

}  // namespace zubi_test
