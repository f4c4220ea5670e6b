/*
 * Interrupts ConnectUnix with a signal while it waits on a full queue, then checks that the
 * connection carries data. The main thread is the server and sends the signal, while a second
 * thread connects and publishes its thread id. The order matters: fill the queue, see the client
 * asleep, signal it, see the handler run, and only then accept.
 */
#include "wire/UnixAddress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "TemporaryDirectory.h"

namespace zubi_test {
namespace {

using qor::vorkit::kep2::ConnectUnix;
using qor::vorkit::kep2::UnixAddress;

std::atomic<int> gInterruptions{0};
void CountInterruption(int) { ++gInterruptions; }

// Whether thread `tid` of this process sleeps, waiting within `seconds`.
bool Sleeps(pid_t tid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold spaces or a ')', so the last one
    // is sought. In "12 (a) b) S 1" the state is two characters after it; S is a sleep that a
    // signal can interrupt.
    const size_t end = line.rfind(')');
    if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S') return true;
    std::this_thread::yield();
  }
  return false;
}

// A client waiting for room in a server's full queue is interrupted by a
// signal whose handler does not restart calls, and still ends up connected.
TEST(ConnectUnix, ASignalWhileWaitingForRoomInTheQueueStillEndsConnected) {
  TemporaryDirectory directory;
  const std::string path = directory.Path() + "/full.sock";
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = UnixAddress(path);
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // On Linux a backlog of 0 still admits one waiting connection, which `first` takes; the next
  // connect has to wait.
  ASSERT_EQ(::listen(listening, 0), 0);
  const int first = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(ConnectUnix(first, path), 0) << "the queue now has no room";

  struct sigaction interrupt {};
  interrupt.sa_handler = CountInterruption;  // no SA_RESTART
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &previous), 0);
  std::atomic<pid_t> tid{0};
  int result = -1;
  const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::promise<void> finished;
  std::thread client([&] {
    // The kernel's id, not the pthread_t, names the directory under /proc/self/task. It is stored
    // before the call that blocks.
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    result = ConnectUnix(waiting, path);
    finished.set_value();
  });
  while (tid == 0) std::this_thread::yield();
  EXPECT_TRUE(Sleeps(tid, 30)) << "the client waits for room";
  ::pthread_kill(client.native_handle(), SIGUSR1);
  while (gInterruptions == 0) std::this_thread::yield();
  // Accepting before the handler had run could let the client connect without being interrupted.
  const int firstAccepted = ::accept(listening, nullptr, nullptr);  // makes room
  if (finished.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the client did not connect once there was room";
    ::shutdown(waiting, SHUT_RDWR);
  }
  client.join();
  EXPECT_EQ(result, 0);
  // Connected means queued: there is a connection to take at once.
  ASSERT_EQ(::fcntl(listening, F_SETFL, O_NONBLOCK), 0);
  // The listening socket no longer blocks, so an empty queue gives -1 here instead of hanging the
  // test.
  const int accepted = ::accept(listening, nullptr, nullptr);
  ASSERT_GE(accepted, 0) << "the client's connection is in the server's queue";
  EXPECT_EQ(::send(waiting, "x", 1, MSG_NOSIGNAL), 1) << "really connected";
  char got = 0;
  EXPECT_EQ(::recv(accepted, &got, 1, 0), 1);
  EXPECT_EQ(got, 'x');
  ::sigaction(SIGUSR1, &previous, nullptr);
  for (int fd : {listening, first, waiting, firstAccepted, accepted}) ::close(fd);
}

}  // namespace
}  // namespace zubi_test
