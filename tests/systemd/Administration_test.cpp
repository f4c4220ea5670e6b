// The service as an administrator runs it: its socket handed over by a
// service manager, its readiness told to one, and looked at with zubictl by
// root and by members of the allowed group.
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

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TemporaryDirectory.h"
#include "zubi/IZub.h"

namespace zubi_test {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// Used both as a user id and as a group id below.
constexpr int kNobody = 65534;

// A Unix datagram socket bound to `path`, as a service manager's notify socket.
int BoundDatagramSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind " + path + ": " + std::strerror(errno));
  }
  return fd;
}

// Fills the receive queue of the datagram socket at `path` until it takes no more.
void FillQueue(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  const char filler[] = "X=1";
  // Nobody reads the receiver, so its queue only grows; MSG_DONTWAIT turns the point where send
  // would block into an error that ends the loop. Each send that succeeds returns 4, the three
  // characters and their null.
  int sent = 0;
  while (::send(fd, filler, sizeof filler, MSG_DONTWAIT) > 0) ++sent;
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
  // At least one datagram must have gone through, or the error would not show a queue that was
  // filled here.
  EXPECT_GT(sent, 0);
  ::close(fd);
}

// Takes the raw wait status; a process ended by a signal gives false whatever the code.
bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs zubictl to its end and returns its exit code and both outputs. With a uid the tool runs as
// that user; -1 leaves the user as it is.
ToolRun Zubictl(const std::vector<std::string>& arguments, int uid = -1) {
  auto tool = ChildProcess::Exec(ZUBICTL, arguments, {}, uid);
  ToolRun run;
  // The output is read to its end before the wait, so the tool is not waited for while it still
  // has output to write.
  tool->ReadToEnd();
  run.out = tool->Output();
  run.err = tool->ErrorOutput();
  const int status = tool->Wait();
  // A tool ended by a signal gets -1, which no exit code can equal.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A private runtime directory that this process and the programs it runs use.
class Administration : public testing::Test {
 protected:
  // Set in the environment of this process, so that the clients connecting from the tests and the
  // programs they start look in the same directory. The directory member is built before this body
  // runs and outlives the destructor's body.
  Administration() { ::setenv("KEP2_RUNTIME_DIR", directory.Path().c_str(), 1); }
  ~Administration() override { ::unsetenv("KEP2_RUNTIME_DIR"); }

  TemporaryDirectory directory;
  // Built from the directory, so it must be declared after it. The name hides the socket()
  // function inside the fixtures, which therefore call ::socket.
  const std::string socket = directory.Path() + "/ZUBI.sock";
};

// The queue is filled before the service starts, so its first notification already finds no room.
// The service must still become ready, answer a client, exit with 0 on SIGTERM and leave a note of
// the failed notification.
TEST_F(Administration, AFullNotifyQueueNeitherHoldsTheServiceUpNorKeepsItFromStopping) {
  const std::string notifyPath = directory.Path() + "/notify";
  const int notify = BoundDatagramSocket(notifyPath);
  FillQueue(notifyPath);
  auto service = ChildProcess::Exec(ZUBI_EXAMPLE_SERVICE, {"rip-full"}, {"NOTIFY_SOCKET=" + notifyPath});
  ASSERT_TRUE(service->WaitForLine("ready")) << service->ErrorOutput();
  EXPECT_EQ(qor::iface::zubi::IZub::Connect()->getRipUnitId(), "rip-full");
  service->Kill(SIGTERM);
  ASSERT_TRUE(service->WaitForLine("stopped"));
  EXPECT_TRUE(ExitedWith(service->Wait(), 0));
  const std::string lines = service->ErrorOutput();
  EXPECT_THAT(lines, HasSubstr(" NOTE "));
  // This is the text of EAGAIN. It depends on the receiving socket staying open and unread until
  // the service has ended; with the receiver closed, sending would fail with another error.
  EXPECT_THAT(lines, HasSubstr("cannot notify " + notifyPath + ": Resource temporarily unavailable"));
  ::close(notify);
}

// The socket is made and listened on by this process, as a service manager
// does, so the kernel names this process as the socket's; the service says
// who it is itself.
class HandedOverSocket : public Administration {
 protected:
  void SetUp() override {
    // Made without SOCK_CLOEXEC, because the descriptor has to survive the exec of the hand-over
    // program.
    listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 16), 0);
    // The "=" passes a descriptor number instead of a path. With listening at 7, the argument is
    // "=7", and the program moves that socket to descriptor 3 and sets LISTEN_FDS to 1. It then
    // execs the service, which keeps the process id, so service->Pid() is the service's own.
    service = ChildProcess::Exec(ZUBI_HAND_OVER_SOCKETS, {"=" + std::to_string(listening), "--",
                                                          ZUBI_EXAMPLE_SERVICE, "rip-handed"},
                                 {"ZDL_TRACE_LEVEL=2"});
    ASSERT_TRUE(service->WaitForLine("ready")) << service->ErrorOutput();
  }
  void TearDown() override {
    service->Kill(SIGTERM);
    service->Wait();
    ::close(listening);
  }

  int listening = -1;
  std::unique_ptr<ChildProcess> service;
};

TEST_F(HandedOverSocket, TheServiceSaysItGotItsSocketAndZubictlNamesTheServiceNotTheSocketsMaker) {
  const std::string pid = std::to_string(service->Pid());
  ToolRun list = Zubictl({"list", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  // The comma after the number ends the match: without it, pid 12 would also be found in 123. The
  // last matcher makes sure that this process, which called listen, is not reported as the server.
  EXPECT_THAT(list.out, AllOf(HasSubstr("\"server\":{\"pid\":" + pid + ","), HasSubstr("\"socket_handed_over\":true"),
                              Not(HasSubstr("\"pid\":" + std::to_string(::getpid()) + ","))));
  ToolRun status = Zubictl({"status"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_THAT(status.out, AllOf(HasSubstr("server       pid " + pid + ", user "),
                                HasSubstr(socket + " (handed over by the service manager)")));

  service->Kill(SIGTERM);
  EXPECT_TRUE(ExitedWith(service->Wait(), 0));
  EXPECT_THAT(service->ErrorOutput(),
              HasSubstr("service ZUBI listens at " + socket + " on the socket the service manager handed over"));
}

// The counterpart of the handed-over case: with no socket passed in, both the tool and the
// service's trace must use the wording for a socket the server bound.
TEST_F(Administration, AServiceThatBoundItsSocketSaysSo) {
  auto service = ChildProcess::Exec(ZUBI_EXAMPLE_SERVICE, {"rip-bound"}, {"ZDL_TRACE_LEVEL=2"});
  ASSERT_TRUE(service->WaitForLine("ready")) << service->ErrorOutput();
  ToolRun status = Zubictl({"status"});
  EXPECT_THAT(status.out, AllOf(HasSubstr("server       pid " + std::to_string(service->Pid()) + ", user "),
                                HasSubstr(socket + " (bound by the server)")));
  service->Kill(SIGTERM);
  EXPECT_TRUE(ExitedWith(service->Wait(), 0));
  EXPECT_THAT(service->ErrorOutput(), HasSubstr("service ZUBI listens at " + socket + " on a socket it bound"));
}

TEST_F(Administration, RootIsServedByAServiceOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the service as another user";
  // The directory was made with mode 0700 for root, so the service could not create its socket
  // there as another user without this change of owner.
  ASSERT_EQ(::chown(directory.Path().c_str(), kNobody, kNobody), 0);
  auto service = ChildProcess::Exec(ZUBI_EXAMPLE_SERVICE, {"rip-nobody"}, {}, kNobody);
  ASSERT_TRUE(service->WaitForLine("ready")) << service->ErrorOutput();
  // The client here is this process, running as root, so the call crosses from one user to
  // another.
  EXPECT_EQ(qor::iface::zubi::IZub::Connect()->getRipUnitId(), "rip-nobody");
  ToolRun status = Zubictl({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_THAT(status.out, HasSubstr("(uid " + std::to_string(kNobody) + ","));
  service->Kill(SIGTERM);
  service->Wait();
}

// The runtime directory as the shipped units make it: the service's own,
// readable and searchable by the allowed group, writable by nobody else.
TEST_F(Administration, MembersOfTheAllowedGroupListTheServiceAndSeeItsStatus) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  // Root stays the owner and only the group changes, so the service, run as root here, still owns
  // its directory.
  ASSERT_EQ(::chown(directory.Path().c_str(), 0, kNobody), 0);
  // Adds read and search for the group to the 0700 the directory was made with. Search lets a
  // member reach the socket, read lets it list the directory.
  ASSERT_EQ(::chmod(directory.Path().c_str(), 0750), 0);
  auto service = ChildProcess::Exec(ZUBI_EXAMPLE_SERVICE, {"rip-group"}, {"KEP2_ALLOW_GROUP=" + std::to_string(kNobody)});
  ASSERT_TRUE(service->WaitForLine("ready")) << service->ErrorOutput();
  const std::string pid = std::to_string(service->Pid());

  ToolRun list = Zubictl({"list"}, kNobody);
  // 126 and 127 are the usual codes for a program that cannot be executed or found, as when the
  // build directory is closed to this user. That says nothing about the service, so the test is
  // skipped.
  if (list.status == 126 || list.status == 127) GTEST_SKIP() << "zubictl is not reachable by user " << kNobody;
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_THAT(list.out, AllOf(HasSubstr("serving"), HasSubstr(pid)));
  ToolRun status = Zubictl({"status"}, kNobody);
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_THAT(status.out, AllOf(HasSubstr("server       pid " + pid + ", user root"), HasSubstr("rip unit id  rip-group")));
  ToolRun objects = Zubictl({"objects"}, kNobody);
  // The same user that could list the service and read its status a moment ago must be turned away
  // here.
  EXPECT_EQ(objects.status, 1) << "the ledger stays the service's own user's and root's";
  service->Kill(SIGTERM);
  service->Wait();
}

}  // namespace
}  // namespace zubi_test
