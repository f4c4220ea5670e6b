#include <sys/wait.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "MemoryService.h"
#include "ServiceUnderTest.h"

namespace zubi_test {
namespace {

// Many client processes, each with several threads on one connection, make
// checked mixed calls against one service in this process. Longer runs:
// ZUBI_LOAD_SECONDS (rounds are then unlimited), ZUBI_LOAD_CLIENTS,
// ZUBI_LOAD_THREADS, ZUBI_LOAD_ROUNDS.
TEST(Load, ManyClientsGetRightAnswersAndTheServiceEndsAsItBegan) {
  const long clients = Setting("ZUBI_LOAD_CLIENTS", 6);
  const long threads = Setting("ZUBI_LOAD_THREADS", 4);
  const long seconds = Setting("ZUBI_LOAD_SECONDS", 0);
  const long rounds = seconds > 0 ? 0 : Setting("ZUBI_LOAD_ROUNDS", 15);
  ServiceUnderTest service;

  // One client first, so that what the service keeps once for all (thread
  // and allocator caches) is part of the baseline.
  auto warmUp = ChildProcess::Exec(ZUBI_WORKLOAD_CLIENT, {"work", "2", "2", "0"}, {service.ClientEnvironment()});
  ASSERT_TRUE(warmUp->WaitForLine("done")) << warmUp->ErrorOutput();
  ASSERT_EQ(warmUp->Wait(), 0);
  const ProcessCensus before = ProcessCensus::Now();
  ASSERT_TRUE(service.WaitUntilIdle(before.threads, 60));
  const ProcessCensus baseline = ProcessCensus::Now();

  std::vector<std::unique_ptr<ChildProcess>> running;
  for (long i = 0; i < clients; ++i) {
    running.push_back(ChildProcess::Exec(
        ZUBI_WORKLOAD_CLIENT,
        {"work", std::to_string(threads), std::to_string(rounds), std::to_string(seconds)},
        {service.ClientEnvironment()}));
  }
  for (auto& client : running) {
    client->ReadToEnd();
    const int status = client->Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": "
                                                                  << client->ErrorOutput();
    EXPECT_NE(client->Output().find("done\n"), std::string::npos) << client->Output();
  }
  running.clear();

  ASSERT_TRUE(service.WaitUntilIdle(baseline.threads, 60)) << service.Connections() << " connections left";
  const ProcessCensus after = ProcessCensus::Now();
  EXPECT_EQ(after.descriptors, baseline.descriptors);
  EXPECT_EQ(after.threads, baseline.threads);
  EXPECT_EQ(zubi_example::MemoryBitmap::Alive(), 0);
  // What a service keeps for bitmaps that are gone would show here.
  EXPECT_LT(after.heapBytes, baseline.heapBytes + 64 * 1024)
      << "heap grew from " << baseline.heapBytes << " to " << after.heapBytes << " bytes";
}

}  // namespace
}  // namespace zubi_test
