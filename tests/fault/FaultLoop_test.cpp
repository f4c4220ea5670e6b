#include <signal.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "MemoryService.h"
#include "ServiceUnderTest.h"
#include "TemporaryDirectory.h"

namespace zubi_test {
namespace {

using testing::HasSubstr;

std::unique_ptr<ChildProcess> Worker(const std::string& environment) {
  return ChildProcess::Exec(ZUBI_WORKLOAD_CLIENT, {"work", "2", "0", "0"}, {environment});
}

// Clients killed with SIGKILL anywhere in their calls, several at a time,
// ZUBI_FAULT_KILLS times (the seed in ZUBI_FAULT_SEED). A kill lands after
// a random number of completed rounds, while the client goes on calling.
TEST(FaultLoop, ClientsKilledAnywhereLeaveTheServiceAsItWasAndServing) {
  const long kills = Setting("ZUBI_FAULT_KILLS", 120);
  const unsigned seed = static_cast<unsigned>(Setting("ZUBI_FAULT_SEED", std::random_device()()));
  SCOPED_TRACE("ZUBI_FAULT_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  ServiceUnderTest service;
  const ProcessCensus baseline = ProcessCensus::Now();

  std::deque<std::unique_ptr<ChildProcess>> alive;
  for (long killed = 0; killed < kills;) {
    while (alive.size() < 4) alive.push_back(Worker(service.ClientEnvironment()));
    std::unique_ptr<ChildProcess> client = std::move(alive.front());
    alive.pop_front();
    // Lines are read only up to the kill: the client runs on meanwhile.
    const int rounds = std::uniform_int_distribution<int>(0, 3)(random);
    bool running = true;
    std::string line;
    for (int i = 0; i < rounds && running; ++i) running = client->ReadLine(line);
    ASSERT_TRUE(running) << "a client ended before it was killed: " << client->ErrorOutput();
    client->Kill(SIGKILL);
    const int status = client->Wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << client->ErrorOutput();
    ++killed;
  }
  for (auto& client : alive) client->Kill(SIGKILL);
  alive.clear();

  ASSERT_TRUE(service.WaitUntilIdle(baseline.threads, 60)) << service.Connections() << " connections left";
  const ProcessCensus after = ProcessCensus::Now();
  EXPECT_EQ(after.descriptors, baseline.descriptors);
  EXPECT_EQ(after.threads, baseline.threads);
  EXPECT_EQ(zubi_example::MemoryBitmap::Alive(), 0);

  auto next = ChildProcess::Exec(ZUBI_WORKLOAD_CLIENT, {"work", "2", "3", "0"}, {service.ClientEnvironment()});
  next->ReadToEnd();
  EXPECT_EQ(next->Wait(), 0) << next->ErrorOutput();
  EXPECT_THAT(next->Output(), HasSubstr("done\n"));
}

// The service killed under calls in flight: operations with results end
// their client in the lost-connection report; submitThumbnailInfo, notify
// and releases return quietly.
TEST(FaultLoop, ClientsOfAKilledServiceEndAsDocumented) {
  TemporaryDirectory directory;
  const std::string environment = "KEP2_RUNTIME_DIR=" + directory.Path();
  auto service = ChildProcess::Exec(ZUBI_EXAMPLE_SERVICE, {"rip-fault"}, {environment});
  ASSERT_TRUE(service->WaitForLine("ready")) << service->ErrorOutput();

  std::vector<std::unique_ptr<ChildProcess>> workers;
  for (int i = 0; i < 3; ++i) workers.push_back(Worker(environment));
  auto quiet = ChildProcess::Exec(ZUBI_WORKLOAD_CLIENT, {"quiet"}, {environment});
  std::string line;
  for (auto& worker : workers) ASSERT_TRUE(worker->WaitForLine("round 2")) << worker->ErrorOutput();
  ASSERT_TRUE(quiet->WaitForLine("ready")) << quiet->ErrorOutput();

  service->Kill(SIGKILL);
  service->Wait();

  for (auto& worker : workers) {
    worker->ReadToEnd();
    const int status = worker->Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    EXPECT_THAT(worker->ErrorOutput(), HasSubstr("The connection was lost unexpectedly during method call"));
  }
  quiet->CloseInput();
  EXPECT_TRUE(quiet->WaitForLine("returned")) << quiet->ErrorOutput();
  EXPECT_EQ(quiet->Wait(), 0);
}

}  // namespace
}  // namespace zubi_test
