#include <sys/wait.h>

#include <gtest/gtest.h>

#include <iostream>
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
class Load : public testing::Test {
 protected:
  void SetUp() override {
    // One client first, so that what the service keeps once for all (thread
    // and allocator caches) is part of the baseline.
    RunClients(1, 2, 2, 0);
    ASSERT_TRUE(service.WaitUntilIdle(ProcessCensus::Now().threads, 60));
    baseline = ProcessCensus::Now();
  }

  void RunClients(long clients, long threads, long rounds, long seconds) {
    std::vector<std::unique_ptr<ChildProcess>> running;
    for (long i = 0; i < clients; ++i) {
      running.push_back(ChildProcess::Exec(
          ZUBI_WORKLOAD_CLIENT, {"work", std::to_string(threads), std::to_string(rounds), std::to_string(seconds)},
          {service.ClientEnvironment()}));
    }
    long completed = 0;
    for (auto& client : running) {
      client->ReadToEnd();
      for (size_t at = client->Output().find("round "); at != std::string::npos;
           at = client->Output().find("round ", at + 1)) {
        ++completed;
      }
      const int status = client->Wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": "
                                                                    << client->ErrorOutput();
      EXPECT_NE(client->Output().find("done\n"), std::string::npos) << client->Output();
    }
    std::cout << clients << " clients x " << threads << " threads: " << completed << " rounds of 13 calls\n";
  }

  // The run the environment asks for; then the service must be idle again.
  ProcessCensus RunAndSettle() {
    const long seconds = Setting("ZUBI_LOAD_SECONDS", 0);
    RunClients(Setting("ZUBI_LOAD_CLIENTS", 6), Setting("ZUBI_LOAD_THREADS", 4),
               seconds > 0 ? 0 : Setting("ZUBI_LOAD_ROUNDS", 15), seconds);
    EXPECT_TRUE(service.WaitUntilIdle(baseline.threads, 60)) << service.Connections() << " connections left";
    return ProcessCensus::Now();
  }

  ServiceUnderTest service;
  ProcessCensus baseline;
};

TEST_F(Load, ManyClientsGetRightAnswersAndTheServiceEndsAsItBegan) {
  const ProcessCensus after = RunAndSettle();
  EXPECT_EQ(after.descriptors, baseline.descriptors);
  EXPECT_EQ(after.threads, baseline.threads);
  EXPECT_EQ(zubi_example::MemoryBitmap::Alive(), 0);
}

TEST_F(Load, TheServiceKeepsNoMemoryForBitmapsThatAreGone) {
  const ProcessCensus after = RunAndSettle();
  EXPECT_LT(after.heapBytes, baseline.heapBytes + 64 * 1024)
      << "heap grew from " << baseline.heapBytes << " to " << after.heapBytes << " bytes";
}

}  // namespace
}  // namespace zubi_test
