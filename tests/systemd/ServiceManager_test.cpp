/*
 * Checks how a service works with a service manager, first as a whole and then by its parts. The
 * fixture tests start the example service through the hand-over program or
 * systemd-socket-activate, connect to it from this process, and read its notifications from a
 * datagram socket. The later tests call SocketActivation and ServiceNotify directly. Hand-over
 * state lives in the environment and in fixed descriptor numbers from 3 on, so the
 * SocketActivation cases run in forked children and leave this process untouched.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "ChildProcess.h"
#include "TemporaryDirectory.h"
#include "host/ServiceNotify.h"
#include "host/SocketActivation.h"
#include "kep2/Errors.h"
#include "kep2/LostConnection.h"
#include "zubi/IZub.h"

namespace zubi_test {
namespace {

using qor::vorkit::kep2::ServiceNotify;
using qor::vorkit::kep2::SocketActivation;
using testing::HasSubstr;
using testing::StartsWith;

// A datagram socket the process under test notifies, bound to `name` (a
// path, or an abstract name after '@').
class NotifyReceiver {
 public:
  explicit NotifyReceiver(const std::string& name) : name_(name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    // The length covers just the bytes of the name. For an abstract name each byte within the
    // length counts, so passing the size of the whole structure would bind a different name,
    // padded with nulls.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    // A leading null byte marks an abstract name; '@' is only its written form. "@abc" is bound as
    // a null followed by "abc", with a length of four name bytes.
    if (name[0] == '@') address.sun_path[0] = '\0';
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      throw std::runtime_error("cannot bind " + name + ": " + std::strerror(errno));
    }
  }
  ~NotifyReceiver() { ::close(fd_); }
  const std::string& Name() const { return name_; }
  // The next message; empty when none came within a minute.
  std::string Next() {
    pollfd ready{fd_, POLLIN, 0};
    // The timeout is in milliseconds. A notification that fails to come thus gives an empty string
    // and a failed expectation instead of a test that hangs.
    if (::poll(&ready, 1, 60000) != 1) return "";
    char message[4096];
    ssize_t got = ::recv(fd_, message, sizeof message, 0);
    return got > 0 ? std::string(message, static_cast<size_t>(got)) : "";
  }

 private:
  std::string name_;
  int fd_;
};

// For a socket's descriptor this is the number of the socket itself, not of the file it is bound
// to. Compare it only with that of another descriptor: duplicates of one socket give the same
// number. 0 means that fstat failed.
ino_t Inode(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// The number of the file at the path, which changes when the socket file is removed and bound
// anew. Compare it only with other numbers taken from a path, such as those the hand-over program
// prints.
ino_t Inode(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Reads "bound PATH INODE" from the hand-over program; 0 when it did not come.
ino_t ReadBound(ChildProcess& process, const std::string& path) {
  std::string line;
  // Takes exactly one line, so calls must follow the order of the paths on the program's command
  // line.
  if (!process.ReadLine(line)) return 0;
  std::istringstream words(line);
  std::string bound, boundPath;
  unsigned long long inode = 0;
  words >> bound >> boundPath >> inode;
  // For "bound /tmp/a.sock 42" and the path /tmp/a.sock this gives 42; a line for another path
  // gives 0.
  return bound == "bound" && boundPath == path ? static_cast<ino_t>(inode) : 0;
}

// A Unix stream socket bound to `path` (listening when `listen`), at
// descriptor `at`, or where it is when `at` is -1; inherited across exec.
int ListeningAt(const std::string& path, bool listen, int at) {
  // Close-on-exec is left off so that a program started later inherits the socket. dup2 clears
  // that flag on its copy too.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (listen) ::listen(fd, 4);
  if (at < 0) return fd;
  // When the socket already landed on the wanted number, dup2 would do nothing and the close after
  // it would lose the socket.
  if (fd != at) {
    ::dup2(fd, at);
    ::close(fd);
  }
  return at;
}

// The example service started on a private runtime directory with sockets
// handed over and a notify socket; this process is its client.
class HandedOverService : public testing::Test {
 protected:
  // The notify socket lies inside the directory, so the directory member must stay declared before
  // it.
  HandedOverService() : notify(directory.Path() + "/notify") {
    ::setenv("KEP2_RUNTIME_DIR", directory.Path().c_str(), 1);
  }
  ~HandedOverService() override { ::unsetenv("KEP2_RUNTIME_DIR"); }

  // Options go first because the hand-over program looks for --for-parent only as its first
  // argument. The socket of the service is handed over second, at descriptor 4 after the other one
  // at 3, so a service that simply took the first descriptor would not be serving at its path.
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& options, const std::string& ripUnitId) {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {other, socket, "--", ZUBI_EXAMPLE_SERVICE, ripUnitId});
    return ChildProcess::Exec(ZUBI_HAND_OVER_SOCKETS, arguments, {"NOTIFY_SOCKET=" + notify.Name()});
  }
  static bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

  TemporaryDirectory directory;
  NotifyReceiver notify;
  const std::string other = directory.Path() + "/other.sock";
  const std::string socket = directory.Path() + "/ZUBI.sock";
};

TEST_F(HandedOverService, ServesOnTheSocketHandedOverForItsPathAndTellsReadyAndStopping) {
  auto service = Start({}, "rip-handed");
  // The line for the other socket comes first and has to be read before the one for the service's
  // path.
  ASSERT_NE(ReadBound(*service, other), 0u);
  ino_t handedOver = ReadBound(*service, socket);
  ASSERT_NE(handedOver, 0u);
  ASSERT_TRUE(service->WaitForLine("ready")) << service->ErrorOutput();
  EXPECT_THAT(notify.Next(), StartsWith("READY=1\nSTATUS=serving ZUBI at " + socket));
  // An unchanged file number shows that the service used the file it was handed and did not remove
  // it and bind a new one.
  EXPECT_EQ(Inode(socket), handedOver);
  EXPECT_EQ(qor::iface::zubi::IZub::Connect()->getRipUnitId(), "rip-handed");

  service->Kill(SIGTERM);
  ASSERT_TRUE(service->WaitForLine("stopped"));
  // Notifications queue in the order they were sent, so this one is read after READY even though
  // the service has already stopped.
  EXPECT_THAT(notify.Next(), StartsWith("STOPPING=1\n"));
  EXPECT_TRUE(ExitedWith(service->Wait(), 0)) << service->ErrorOutput();
}

// Each service gets a copy of one listening socket. If the first removed the socket file on its
// way out, the client could not reach the second, which is handed the same socket and does not
// bind the path again.
TEST_F(HandedOverService, LeavesTheSocketListeningForTheNextServiceWhenItStops) {
  // This process keeps the socket, as the service manager does.
  int kept = ListeningAt(socket, true, -1);
  for (const char* ripUnitId : {"rip-first", "rip-second"}) {
    SCOPED_TRACE(ripUnitId);
    auto service = ChildProcess::Exec(ZUBI_HAND_OVER_SOCKETS, {"=" + std::to_string(kept), "--",
                                                               ZUBI_EXAMPLE_SERVICE, ripUnitId});
    ASSERT_TRUE(service->WaitForLine("ready")) << service->ErrorOutput();
    EXPECT_EQ(qor::iface::zubi::IZub::Connect()->getRipUnitId(), ripUnitId);
    service->Kill(SIGTERM);
    EXPECT_TRUE(ExitedWith(service->Wait(), 0)) << service->ErrorOutput();
  }
  ::close(kept);
}

TEST_F(HandedOverService, ClientsThatChoseToBeToldReconnectAcrossAHundredRestartsOnTheKeptSocket) {
  namespace fs = std::filesystem;
  // Counts directory entries. Reading /proc/self/fd opens a descriptor that is counted as well,
  // but equally in both counts, so the comparison holds.
  const auto entries = [](const char* directory) { return std::distance(fs::directory_iterator(directory), {}); };
  // Makes a call on a lost connection throw, which the loop expects in each round. The setting is
  // not tied to the fixture, so the end of the test sets kFatalReport for the tests that follow.
  qor::vorkit::kep2::SetLostConnection(qor::vorkit::kep2::LostConnection::kThrow);
  int kept = ListeningAt(socket, true, -1);
  std::ptrdiff_t descriptors = 0;
  std::ptrdiff_t threads = 0;
  for (int round = 0; round < 100; ++round) {
    auto service = ChildProcess::Exec(ZUBI_HAND_OVER_SOCKETS, {"=" + std::to_string(kept), "--",
                                                               ZUBI_EXAMPLE_SERVICE, "rip-" + std::to_string(round)});
    ASSERT_TRUE(service->WaitForLine("ready")) << service->ErrorOutput();
    auto zub = qor::iface::zubi::IZub::Connect();
    EXPECT_EQ(zub->getRipUnitId(), "rip-" + std::to_string(round));
    // Even rounds kill the service outright, odd rounds let it shut down; the client must see the
    // loss in both cases.
    service->Kill(round % 2 == 0 ? SIGKILL : SIGTERM);
    service->Wait();
    EXPECT_THROW(zub->getRipUnitId(), qor::vorkit::kep2::ConnectionLost);
    // Client and service are released before anything is counted, so that what they hold is not
    // taken for a leak.
    zub.reset();
    service.reset();
    // The baseline is taken after one round of each kind of ending, when anything set up once on
    // first use already exists. Rounds 2 to 99 follow, so one descriptor or thread leaked per
    // round would show as 98 more.
    if (round == 1) {
      descriptors = entries("/proc/self/fd");
      threads = entries("/proc/self/task");
    }
  }
  EXPECT_EQ(entries("/proc/self/fd"), descriptors);
  EXPECT_EQ(entries("/proc/self/task"), threads);
  qor::vorkit::kep2::SetLostConnection(qor::vorkit::kep2::LostConnection::kFatalReport);
  ::close(kept);
}

// With --for-parent, LISTEN_PID names this test process, so the service must leave the inherited
// sockets alone and bind its own.
TEST_F(HandedOverService, IgnoresSocketsHandedToAnotherProcess) {
  auto service = Start({"--for-parent"}, "rip-own");
  // Called only to get past the line for the other socket.
  ReadBound(*service, other);
  ino_t handedOver = ReadBound(*service, socket);
  ASSERT_NE(handedOver, 0u);
  ASSERT_TRUE(service->WaitForLine("ready")) << service->ErrorOutput();
  EXPECT_THAT(notify.Next(), StartsWith("READY=1\n"));
  // Another file number at the same path means that the service put its own socket in place of the
  // handed-over one.
  EXPECT_NE(Inode(socket), handedOver);
  EXPECT_EQ(qor::iface::zubi::IZub::Connect()->getRipUnitId(), "rip-own");
}

TEST_F(HandedOverService, ServesUnderSystemdSocketActivateWhereInstalled) {
  const char* tool = "/usr/bin/systemd-socket-activate";
  if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  // The tool passes on only a few variables by itself, so -E names the two that the service needs.
  auto activator = ChildProcess::Exec(
      tool, {"-l", socket, "-E", "KEP2_RUNTIME_DIR", "-E", "NOTIFY_SOCKET", ZUBI_EXAMPLE_SERVICE, "rip-activated"},
      {"NOTIFY_SOCKET=" + notify.Name()});
  // The tool starts the service only when a connection comes in, so waiting for "ready" before
  // connecting could wait in vain.
  ASSERT_TRUE(activator->WaitForSocket(socket));
  EXPECT_EQ(qor::iface::zubi::IZub::Connect()->getRipUnitId(), "rip-activated");
  EXPECT_THAT(notify.Next(), StartsWith("READY=1\n"));
  // The tool execs the service in its own process, so the signal reaches the service, which prints
  // "stopped".
  activator->Kill(SIGTERM);
  EXPECT_TRUE(activator->WaitForLine("stopped"));
}

// The process-wide hand-over state is read once, so each case runs in a
// child of its own. The child tells its failure on a pipe kept above the
// descriptors a case hands over.
void InChild(std::function<std::string()> body) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The pipe itself may have got descriptors 3 and 4, which the cases overwrite; copies from 100
  // up are out of their way.
  int readEnd = ::fcntl(ends[0], F_DUPFD_CLOEXEC, 100), writeEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 100);
  ::close(ends[0]);
  ::close(ends[1]);
  auto child = ChildProcess::Fork([&](ChildProcess::Channel&) {
    std::string outcome = body();
    // Success is sent as a word, so that a child that dies before it can report, and sends
    // nothing, is not taken for one that passed.
    if (outcome.empty()) outcome = "passed";
    return ::write(writeEnd, outcome.data(), outcome.size()) == static_cast<ssize_t>(outcome.size()) ? 0 : 1;
  });
  ::close(writeEnd);
  char text[256];
  // The parent has closed its own write end, so a child that ends without writing gives end of
  // file here instead of blocking the read for good.
  ssize_t got = ::read(readEnd, text, sizeof text);
  ::close(readEnd);
  EXPECT_EQ(std::string(text, got > 0 ? static_cast<size_t>(got) : 0), "passed");
  child->Wait();
}

TEST(SocketActivation, GivesTheHandedOverSocketOfEachPathAndClearsTheEnvironment) {
  TemporaryDirectory directory;
  const std::string first = directory.Path() + "/first.sock", second = directory.Path() + "/second.sock";
  InChild([&]() -> std::string {
    ListeningAt(first, true, 3);
    ListeningAt(second, true, 4);
    ::setenv("LISTEN_FDS", "2", 1);
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::setenv("LISTEN_FDNAMES", "first:second", 1);
    // Asking for a path nobody handed over must give -1, yet this first call already has to take
    // in the sockets and clear the variables, as the next checks require.
    if (SocketActivation::TakeListening(directory.Path() + "/absent.sock") != -1) return "took a socket for no path";
    if (std::getenv("LISTEN_FDS") || std::getenv("LISTEN_PID") || std::getenv("LISTEN_FDNAMES")) {
      return "the variables are still set";
    }
    if ((::fcntl(3, F_GETFD) & FD_CLOEXEC) == 0 || (::fcntl(4, F_GETFD) & FD_CLOEXEC) == 0) {
      return "a handed-over socket is inherited across exec";
    }
    // Starts with the second path to show that sockets are matched by path and not by position,
    // and asks for it again at the end to show that a socket can be taken more than once.
    for (const std::string& path : {second, first, second}) {
      int fd = SocketActivation::TakeListening(path);
      if (fd < 0) return "no socket for " + path;
      // 3 and 4 must still be open here, since the descriptor received is compared with them.
      if (Inode(fd) != Inode(path == first ? 3 : 4)) return "not the socket handed over for " + path;
      if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) return "the socket given for " + path + " is inherited across exec";
      ::close(fd);
    }
    return "";
  });
}

TEST(SocketActivation, LeavesVariablesItCannotUseAndRefusesASocketThatDoesNotListen) {
  TemporaryDirectory directory;
  const std::string path = directory.Path() + "/bound.sock";
  struct Case {
    const char* fds;
    bool ours;
    bool listening;
    const char* expected;
  };
  // The first case fails only by its process id, the next two only by their count, and the fourth
  // only because the socket does not listen. The last has none of these faults and shows that the
  // setup does work.
  for (const Case& example : {Case{"1", false, true, "ignored"}, Case{"1x", true, true, "ignored"},
                              Case{"-1", true, true, "ignored"}, Case{"1", true, false, "refused"},
                              Case{"1", true, true, "taken"}}) {
    SCOPED_TRACE(std::string("LISTEN_FDS=") + example.fds + (example.ours ? " for this process" : " for another") +
                 (example.listening ? ", listening" : ", not listening"));
    InChild([&]() -> std::string {
      ListeningAt(path, example.listening, 3);
      ::setenv("LISTEN_FDS", example.fds, 1);
      ::setenv("LISTEN_PID", std::to_string(example.ours ? ::getpid() : ::getppid()).c_str(), 1);
      std::string outcome;
      try {
        outcome = SocketActivation::TakeListening(path) >= 0 ? "taken" : "ignored";
      } catch (const std::runtime_error& error) {
        // A refusal has to name the path. An error without it becomes the outcome itself and so
        // appears in the failure message.
        outcome = std::strstr(error.what(), path.c_str()) ? "refused" : error.what();
      }
      return outcome == example.expected ? "" : outcome;
    });
  }
}

TEST(ServiceNotify, SendsToAPathOrAnAbstractNameAndToNothingWithoutTheVariable) {
  TemporaryDirectory directory;
  // The process id in the abstract name keeps test runs at the same time from binding the same
  // one.
  for (const std::string& name : {directory.Path() + "/notify", "@zubi-notify-" + std::to_string(::getpid())}) {
    SCOPED_TRACE(name);
    NotifyReceiver receiver(name);
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    EXPECT_TRUE(ServiceNotify::Send("READY=1\nSTATUS=up"));
    EXPECT_EQ(receiver.Next(), "READY=1\nSTATUS=up");
  }
  ::setenv("NOTIFY_SOCKET", "relative/notify", 1);
  // A name that starts with neither '/' nor '@' is not used, and Send reports that nothing was
  // sent.
  EXPECT_FALSE(ServiceNotify::Send("READY=1"));
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(ServiceNotify::Send("READY=1"));
}

}  // namespace
}  // namespace zubi_test
