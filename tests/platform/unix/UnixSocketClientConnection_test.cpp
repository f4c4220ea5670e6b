// The client end of a connection against a server played by the test on the
// other end of a socket pair, to put the waiting threads in chosen states.

#include "unix/UnixSocketClientConnection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "kep2/ByteStream.h"
#include "kep2/CallDeadline.h"
#include "kep2/CallingOperation.h"
#include "kep2/Errors.h"
#include "zdl/zdl_testing.h"

namespace zubi_test {
namespace {

using namespace qor::vorkit::kep2;
using Bytes = std::vector<unsigned char>;

pid_t ThisThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::string SyscallFile(pid_t tid) { return "/proc/self/task/" + std::to_string(tid) + "/syscall"; }

// How long a test waits for a thread to get where it should before it fails.
constexpr auto kPatience = std::chrono::seconds(30);

// Waits until thread `tid` of this process is blocked in system call
// `number`; fails the test after kPatience and lets it go on, so that a
// thread waiting elsewhere makes the test fail rather than hang.
void AwaitBlockedIn(pid_t tid, long number) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  long current = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(SyscallFile(tid));
    if (file >> current && current == number) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "thread " << tid << " is in system call " << current << ", not " << number;
}

// Turns tracing on and holds the thread that traces `text` until Release.
class HeldTrace {
 public:
  explicit HeldTrace(std::string text) : text_(std::move(text)) {
    ::setenv("ZDL_TRACE_LEVEL", "3", 1);
    zdl::ReloadTraceLevel();
    previous_ = zdl::SetSink([this](const zdl::Line& line) {
      if (line.text.find(text_) == std::string::npos) return;
      std::unique_lock<std::mutex> lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    });
  }
  ~HeldTrace() {
    Release();
    zdl::SetSink(std::move(previous_));
    ::unsetenv("ZDL_TRACE_LEVEL");
    zdl::ReloadTraceLevel();
  }
  void AwaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kPatience, [this] { return held_; })) ADD_FAILURE() << "nothing traced " << text_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const std::string text_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  zdl::Sink previous_;
};

class ScriptedServer {
 public:
  ScriptedServer() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    Welcome welcome;
    welcome.maxMessageSize = 1024;
    client = std::make_shared<UnixSocketClientConnection>(std::make_unique<FrameSocket>(ends[0]), "TEST",
                                                          std::vector<std::string>{}, welcome, 1024);
    // A request that never comes fails NextRequest instead of blocking it.
    const timeval patience{std::chrono::seconds(kPatience).count(), 0};
    EXPECT_EQ(::setsockopt(ends[1], SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
    server_ = std::make_unique<FrameSocket>(ends[1]);
  }
  // The identifier of the next request that arrives.
  uint32_t NextRequest() { return NextFrame().requestId; }
  // The header of the next frame that arrives.
  FrameHeader NextFrame() {
    FrameHeader header{};
    std::shared_ptr<ByteStream> payload;
    EXPECT_EQ(server_->Read(header, payload, 1024), ReadResult::kFrame);
    return header;
  }
  void Reply(uint32_t id, const Bytes& bytes, FrameKind kind = FrameKind::kReply) {
    EXPECT_TRUE(server_->Send({static_cast<uint32_t>(bytes.size()), id, kind, 0}, bytes.data()));
  }
  Bytes Call() {
    auto request = client->Allocate(9);
    const Bytes ping = {0, 0, 0, 0, 1, 9, 0, 0, 0};
    request->Write(ping.data(), 9);
    auto reply = client->Send(std::move(request), true);
    return reply ? reply->Bytes() : Bytes{};
  }
  // A call that gives up after `timeout`; true when it threw CallTimeout.
  bool CallGivingUp(std::chrono::milliseconds timeout, CallingOperation::Kind kind = CallingOperation::Kind::kCall) {
    CallDeadline within(timeout);
    CallingOperation naming("Echo.ping", nullptr, kind);
    try {
      Call();
    } catch (const CallTimeout&) {
      return true;
    }
    return false;
  }

  std::shared_ptr<UnixSocketClientConnection> client;

 private:
  std::unique_ptr<FrameSocket> server_;
};

// A sender of a large request may stay in sendmsg until the server reads,
// which it does only once a waiting thread has read the reply it is writing.
TEST(UnixSocketClientConnection, AReaderWhoseReplyCameHandsTheReadingToAWaitingThreadNotToOneStillSending) {
  if (!std::ifstream(SyscallFile(ThisThread()))) GTEST_SKIP() << "the kernel does not show what a thread waits in";
  ScriptedServer server;
  HeldTrace sending("sends request 1:");
  std::thread stillSending([&] { EXPECT_EQ(server.Call(), Bytes{1}); });
  sending.AwaitHeld();

  std::promise<pid_t> readerThread;
  std::thread reader([&] {
    readerThread.set_value(ThisThread());
    EXPECT_EQ(server.Call(), Bytes{2});
  });
  EXPECT_EQ(server.NextRequest(), 2u);
  AwaitBlockedIn(readerThread.get_future().get(), SYS_recvfrom);

  std::promise<pid_t> waitingThread;
  auto waiting = std::async(std::launch::async, [&] {
    waitingThread.set_value(ThisThread());
    return server.Call();
  });
  EXPECT_EQ(server.NextRequest(), 3u);
  AwaitBlockedIn(waitingThread.get_future().get(), SYS_futex);

  server.Reply(2, {2});
  server.Reply(3, {3});
  EXPECT_EQ(waiting.get(), Bytes{3});
  reader.join();

  sending.Release();
  EXPECT_EQ(server.NextRequest(), 1u);
  server.Reply(1, {1});
  stillSending.join();
}

TEST(UnixSocketClientConnection, AnErrorReplyRaisesTheServicesErrorAndTheNextCallIsAnswered) {
  ScriptedServer server;
  auto failing = std::async(std::launch::async, [&] { return server.Call(); });
  const uint32_t id = server.NextRequest();
  server.Reply(id, ErrorReply::Of("Zub.attach", "no such rip unit").Encode(), FrameKind::kError);
  try {
    failing.get();
    ADD_FAILURE() << "the error reply did not raise";
  } catch (const RemoteError& error) {
    EXPECT_STREQ(error.what(), "TEST: Zub.attach failed in the service: no such rip unit");
    EXPECT_EQ(error.service(), "TEST");
    EXPECT_EQ(error.operation(), "Zub.attach");
    EXPECT_EQ(error.text(), "no such rip unit");
  }
  auto next = std::async(std::launch::async, [&] { return server.Call(); });
  server.Reply(server.NextRequest(), {5});
  EXPECT_EQ(next.get(), Bytes{5});
}

TEST(UnixSocketClientConnection, AnErrorReplyThatDoesNotDecodeClosesTheConnection) {
  ScriptedServer server;
  auto failing = std::async(std::launch::async, [&] { return server.Call(); });
  server.Reply(server.NextRequest(), {1, 2, 3}, FrameKind::kError);
  EXPECT_EQ(failing.get(), Bytes{}) << "as for a lost connection";
  EXPECT_EQ(server.Call(), Bytes{}) << "closed for later calls too";
}

// On the wire: a call that gives up sends Cancel with its request's id, a
// release does not (it must be served) and, while the service has not
// answered a call given up, goes one-way; the late answers are dropped and a
// reply to a request never sent still closes the connection.
TEST(UnixSocketClientConnection, GivesUpWithCancelSendsReleasesOneWayWhileStalledAndDropsOnlyLateAnswers) {
  using std::chrono::milliseconds;
  ScriptedServer server;
  ASSERT_TRUE(server.CallGivingUp(milliseconds(50)));
  const uint32_t given = server.NextRequest();
  const FrameHeader cancel = server.NextFrame();
  EXPECT_EQ(cancel.kind, FrameKind::kCancel);
  EXPECT_EQ(cancel.requestId, given);

  EXPECT_FALSE(server.CallGivingUp(milliseconds(50), CallingOperation::Kind::kRelease)) << "returned at once";
  const FrameHeader release = server.NextFrame();
  EXPECT_EQ(release.kind, FrameKind::kRequest);
  EXPECT_NE(release.flags & kOneWay, 0) << "a release to a stalled service waits for nothing";

  server.Reply(given, {7});  // late
  std::thread caller([&] { EXPECT_EQ(server.Call(), Bytes{1}); });
  const uint32_t next = server.NextRequest();
  server.Reply(next, {1});
  caller.join();

  // Not stalled any more: a release that times out waits, and sends no Cancel.
  ASSERT_TRUE(server.CallGivingUp(milliseconds(50), CallingOperation::Kind::kRelease));
  const FrameHeader waited = server.NextFrame();
  EXPECT_EQ(waited.flags & kOneWay, 0);
  server.Reply(waited.requestId, {});
  server.Reply(waited.requestId + 100, {});  // never sent: the connection closes
  EXPECT_EQ(server.Call(), Bytes{}) << "lost connection";
}

}  // namespace
}  // namespace zubi_test
