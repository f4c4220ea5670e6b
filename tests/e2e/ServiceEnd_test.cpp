// A client that outlives its service: the death notice (callback and
// descriptor) when the service is killed or stops cleanly, and calls that
// throw ConnectionLost across many restarts, after which the client
// reconnects and holds no more than before.

#include <dirent.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TemporaryDirectory.h"
#include "kep2/Errors.h"
#include "kep2/LostConnection.h"
#include "zubi/IZub.h"

namespace zubi_test {
namespace {

using namespace qor::iface::zubi;
using namespace std::chrono_literals;
using qor::vorkit::kep2::ConnectionLost;
using qor::vorkit::kep2::LostConnection;
using testing::HasSubstr;

// The count includes "." and "..", and for /proc/self/fd also the descriptor opendir itself uses.
// These extras are the same each time, so counts may be compared with each other but not read as
// exact totals. A directory that cannot be opened counts as 0.
int Entries(const char* directory) {
  int count = 0;
  if (DIR* listing = ::opendir(directory)) {
    while (::readdir(listing) != nullptr) ++count;
    ::closedir(listing);
  }
  return count;
}

class ServiceEnd : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KEP2_RUNTIME_DIR", directory.Path().c_str(), 1);
    Start();
  }
  void TearDown() override {
    qor::vorkit::kep2::SetLostConnection(LostConnection::kFatalReport);
    if (service) {
      service->Kill(SIGKILL);
      service->Wait();
    }
    ::unsetenv("KEP2_RUNTIME_DIR");
  }
  void Start() {
    service = ChildProcess::Exec(ZUBI_EXAMPLE_SERVICE, {"rip-end"});
    ASSERT_TRUE(service->WaitForLine("ready")) << service->Output();
  }
  // Returns only when the process is gone, so later calls meet a dead service. The empty pointer
  // tells the tests to start a new one and TearDown that nothing is left to kill.
  void End(int signal) {
    service->Kill(signal);
    service->Wait();
    service.reset();
  }
  // Waits up to 10 seconds. poll returns 0 on a timeout and 1 when the descriptor is ready, which
  // includes a hang-up.
  static bool Readable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 10000) == 1;
  }

  TemporaryDirectory directory;
  std::unique_ptr<ChildProcess> service;
};

TEST_F(ServiceEnd, TheCallbackAndTheDescriptorFireWhenTheServiceIsKilledOrStopsCleanly) {
  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    // SetUp started the service for the first round, and End left the pointer empty for the
    // second.
    if (!service) Start();
    auto zub = IZub::Connect();
    auto connection = IZub::ConnectionOf(zub);
    ASSERT_NE(connection, nullptr);
    std::promise<void> ended;
    // Atomic because the callback may run on another thread than the test's.
    std::atomic<int> calls{0};
    // A number other than 0 means the callback is stored for later. On a connection that has
    // already ended, WatchEnd runs the callback at once and returns 0, as checked at the end of
    // the round.
    ASSERT_NE(connection->WatchEnd([&] {
      ++calls;
      ended.set_value();
    }), 0);
    const int forgotten = connection->WatchEnd([&] { ADD_FAILURE() << "a removed callback ran"; });
    connection->StopWatchingEnd(forgotten);
    const int descriptor = connection->EndDescriptor();
    ASSERT_GE(descriptor, 0);
    pollfd before{descriptor, POLLIN, 0};
    // With a timeout of 0 poll does not wait, and its result of 0 means that nothing is readable
    // yet.
    EXPECT_EQ(::poll(&before, 1, 0), 0) << "readable before the end";
    EXPECT_EQ(zub->getRipUnitId(), "rip-end");
    End(signal);
    EXPECT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(Readable(descriptor));
    EXPECT_EQ(calls, 1);
    bool atOnce = false;
    EXPECT_EQ(connection->WatchEnd([&] { atOnce = true; }), 0);
    EXPECT_TRUE(atOnce) << "registered on an ended connection";
  }
}

TEST_F(ServiceEnd, ACallbackMayRemoveItselfAndDropTheLastReferenceToTheConnection) {
  auto zub = IZub::Connect();
  auto connection = IZub::ConnectionOf(zub);
  std::promise<void> done;
  // The callback gets its own copy of this outer pointer, through which it can drop the proxy
  // itself.
  auto holder = std::make_shared<std::shared_ptr<IZub>>(zub);
  int watch = 0;
  // The callback needs its own number, which WatchEnd returns only after storing it. The future
  // carries the number over, and a callback that starts early waits in get() until it is set.
  std::promise<int> number;
  std::shared_future<int> known = number.get_future().share();
  watch = connection->WatchEnd([&, holder, known] {
    connection->StopWatchingEnd(known.get());
    connection.reset();
    holder->reset();
    done.set_value();
  });
  number.set_value(watch);
  // Leaves the holder with the test's only remaining proxy, so the callback's resets drop the last
  // references the test has.
  zub.reset();
  End(SIGKILL);
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(ServiceEnd, WithThrowCallsOnALostConnectionThrowAndTheClientReconnectsAcrossAHundredRestarts) {
  // With the fatal report in force, the first call on a lost connection would end the test
  // process.
  qor::vorkit::kep2::SetLostConnection(LostConnection::kThrow);
  int descriptors = 0;
  int threads = 0;
  size_t heap = 0;
  for (int round = 0; round < 100; ++round) {
    if (!service) Start();
    auto zub = IZub::Connect();
    int bitmapId = 0;
    std::string ripUnitId;
    auto bitmap = zub->create(BitmapInfo(), bitmapId, ripUnitId);
    ASSERT_NE(bitmap, nullptr);
    End(round % 2 == 0 ? SIGKILL : SIGTERM);
    try {
      zub->getRipUnitId();
      ADD_FAILURE() << "the call returned";
    } catch (const ConnectionLost& lost) {
      EXPECT_THAT(lost.what(), HasSubstr("ZUBI: Zub.getRipUnitId: the connection to the service was lost"));
    }
    EXPECT_THROW(bitmap->getInfo(), ConnectionLost) << "the ended connection's proxies keep throwing";
    EXPECT_THROW(bitmap->submitThumbnailInfo(ThumbnailInfo()), ConnectionLost);
    bitmap.reset();
    zub.reset();
    // The baseline is taken after one SIGKILL round and one SIGTERM round, so memory and threads
    // set up once are already counted. The remaining 98 rounds may add no descriptor or thread.
    // The heap may grow by 65536 bytes, so a leak of 1024 bytes a round, 100352 in all, would
    // fail.
    if (round == 1) {
      descriptors = Entries("/proc/self/fd");
      threads = Entries("/proc/self/task");
      heap = mallinfo2().uordblks;
    }
  }
  EXPECT_EQ(Entries("/proc/self/fd"), descriptors);
  EXPECT_EQ(Entries("/proc/self/task"), threads);
  // A sanitizer's allocator reports nothing here, which passes.
  EXPECT_LE(mallinfo2().uordblks, heap + 64 * 1024) << "the heap grew across the restarts";
}

TEST_F(ServiceEnd, TheReconnectingExampleClientGoesOnWorkingAcrossRestarts) {
  auto client = ChildProcess::Exec(ZUBI_RECONNECTING_CLIENT, {"6", "50"});
  for (int restart = 0; restart < 2; ++restart) {
    ASSERT_TRUE(client->WaitForLine("rip unit: rip-end")) << client->Output();
    End(restart == 0 ? SIGKILL : SIGTERM);
    // The new service starts only after the client has reported the loss, so the client has to go
    // through losing the connection and making a new one each time.
    ASSERT_TRUE(client->WaitForLine("the service went away; connecting again")) << client->Output();
    Start();
    ASSERT_TRUE(client->WaitForLine("connected")) << client->Output();
  }
  const int status = client->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << client->Output() << client->ErrorOutput();
}

}  // namespace
}  // namespace zubi_test
