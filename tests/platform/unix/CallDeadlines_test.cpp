// Deadlines of calls over real sockets, with an implementation that blocks
// until the test lets it go.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "EchoService.h"
#include "RecordingDiagnostics.h"
#include "TemporaryDirectory.h"
#include "kep2/CallDeadline.h"
#include "kep2/Errors.h"

namespace zubi_test {
namespace {

using namespace qor::vorkit::kep2;
using namespace std::chrono_literals;
using testing::HasSubstr;

// "hold" blocks in the implementation until Release; every text is counted.
class CallDeadlines : public testing::Test {
 protected:
  // The hook runs inside the serving side, so `served` counts requests that reached the
  // implementation and not those merely sent. `holding` rises just before the wait, which lets a
  // test know that the implementation is blocked.
  void SetUp() override {
    echo->onEcho = [this](const std::string& text) {
      ++served;
      if (text == "hold") {
        ++holding;
        released.wait();
      }
      return text;
    };
    echo->onPing = [this] { ++pinged; };
    ServeEcho(*server, SharedEcho(echo), echo.get());
  }
  // Lets go even when a test ended early, since a call still held would otherwise wait without end
  // while the fixture is taken down.
  void TearDown() override { Release(); }
  // Setting a promise twice throws, and TearDown calls this after tests that have already
  // released; the flag makes the second call do nothing.
  void Release() {
    if (!let_go) {
      let_go = true;
      release.set_value();
    }
  }
  std::shared_ptr<EchoProxy> Root() { return RootProxy(client->ConnectImpl(kEchoService, "", {"zubi"})); }
  // Until the implementation holds `count` calls; false after a bound.
  bool Holding(int count) const {
    // Polls for up to 2000 times 5 ms, about ten seconds.
    for (int i = 0; i < 2000 && holding < count; ++i) std::this_thread::sleep_for(5ms);
    return holding >= count;
  }

  RecordingDiagnostics diagnostics;
  TemporaryDirectory directory;
  UnixSocketSettings settings = UnixSocketSettings::InDirectory(directory.Path());
  std::shared_ptr<TestEcho> echo = std::make_shared<TestEcho>();
  std::shared_ptr<RecordingConnector> server = MakeConnector(settings);
  std::shared_ptr<RecordingConnector> client = MakeConnector(settings);
  std::promise<void> release;
  // Shared, so that any number of held calls can wait on the one promise; once it is set, a later
  // "hold" passes straight through.
  std::shared_future<void> released = release.get_future().share();
  bool let_go = false;
  std::atomic<int> served{0};
  std::atomic<int> holding{0};
  std::atomic<int> pinged{0};
};

TEST_F(CallDeadlines, ABlockedImplementationMakesTheCallThrowAndTheLateReplyIsDroppedAfterwards) {
  auto root = Root();
  try {
    CallDeadline quick(200ms);
    root->echo("hold");
    ADD_FAILURE() << "the call returned";
  } catch (const CallTimeout& timeout) {
    EXPECT_THAT(timeout.what(), HasSubstr("ECHO: "));
    EXPECT_THAT(timeout.what(), HasSubstr("got no reply within"));
    EXPECT_EQ(timeout.service(), "ECHO");
    EXPECT_GE(timeout.waited(), 200ms);
  }
  Release();
  // The late "hold" comes first on the stream and is not taken for this reply.
  EXPECT_EQ(root->echo("next"), "next");
  EXPECT_EQ(root->echo("and on"), "and on");
}

TEST_F(CallDeadlines, TheDefaultDeadlineOfTheSettingsHoldsWithoutAScope) {
  // Changed before a new connector is made from the settings, as the fixture's own client was
  // built with the default.
  settings.callTimeout = 150ms;
  auto root = RootProxy(MakeConnector(settings)->ConnectImpl(kEchoService, "", {"zubi"}));
  EXPECT_THROW(root->echo("hold"), CallTimeout);
  Release();
  EXPECT_EQ(root->echo("next"), "next");
}

// While "hold" occupies the implementation, the later requests wait their turn. Their callers give
// up after 100 ms, and after the release the server must pass over both, so that no work is done
// for a caller who was already told of a timeout.
TEST_F(CallDeadlines, ARequestGivenUpBeforeItBeganIsNotServed) {
  auto root = Root();
  std::thread holder([&] { EXPECT_EQ(root->echo("hold"), "hold"); });
  ASSERT_TRUE(Holding(1));
  {
    CallDeadline quick(100ms);
    EXPECT_THROW(root->ping(), CallTimeout);
    EXPECT_THROW(root->echo("given up"), CallTimeout);
  }
  Release();
  holder.join();
  // Comes after the abandoned requests on the same connection, so its reply shows that they have
  // been dealt with before the counters are read.
  EXPECT_EQ(root->echo("after"), "after");
  EXPECT_EQ(pinged, 0);
  EXPECT_EQ(served, 2) << "only hold and after";
}

TEST_F(CallDeadlines, ThreadsWithMixedDeadlinesOnOneConnectionEachGetTheirOwnOutcome) {
  auto root = Root();
  std::thread holder([&] { EXPECT_EQ(root->echo("hold"), "hold"); });
  ASSERT_TRUE(Holding(1));
  std::vector<std::thread> threads;
  std::atomic<int> timedOut{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> patient;
  for (int t = 0; t < 8; ++t) {
    auto body = [&, t] {
      const std::string text = "thread " + std::to_string(t);
      if (t % 2 == 0) {
        // Threads 0, 2, 4 and 6 wait 50, 110, 170 and 230 ms, so the timeouts fall at different
        // moments while other calls are still pending on the connection.
        CallDeadline quick(std::chrono::milliseconds(50 + 30 * t));
        try {
          root->echo(text);
          ++wrong;
        } catch (const CallTimeout&) {
          ++timedOut;
        }
      } else {
        // A deadline of zero means no limit, so the odd threads wait until the release.
        CallDeadline none(0s);
        if (root->echo(text) != text) ++wrong;
      }
    };
    (t % 2 == 0 ? threads : patient).emplace_back(body);
  }
  // The impatient threads must finish before the release, or some could still get a reply; the
  // patient ones can only be joined after it.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(timedOut, 4);
  Release();
  for (auto& thread : patient) thread.join();
  holder.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(root->echo("after"), "after");
}

// An inner scope can shorten the time left but not extend it: with 150 ms outside and 60 s inside,
// the call ends after 150 ms.
TEST_F(CallDeadlines, ANestedScopeKeepsTheEarlierDeadline) {
  auto root = Root();
  {
    CallDeadline outer(150ms);
    CallDeadline longer(60s);
    EXPECT_THROW(root->echo("hold"), CallTimeout) << "within the outer scope's 150 ms";
  }
  Release();
  EXPECT_EQ(root->echo("next"), "next");
}

}  // namespace
}  // namespace zubi_test
