// The transport between real processes: servers that die, clients that end
// without releasing, and peers of another user.

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "ChildProcess.h"
#include "EchoService.h"
#include "RecordingDiagnostics.h"
#include "TemporaryDirectory.h"
#include "kep2/Errors.h"
#include "kep2/PeerCredentials.h"

namespace zubi_test {
namespace {

using namespace qor::vorkit::kep2;
using testing::HasSubstr;

// Used as user id and as group id. The expected texts below spell the number out, so they must
// change with it.
constexpr uid_t kNobody = 65534;

// What the echo answers to "who": the caller's uid, gid and pid.
std::string CallerText() {
  std::optional<PeerCredentials> caller = CurrentCaller();
  if (!caller) return "nobody";
  return std::to_string(caller->uid) + " " + std::to_string(caller->gid) + " " + std::to_string(caller->pid);
}

// Server processes get the test's temporary directory through KEP2_RUNTIME_DIR and the connectors
// made here get it through `settings`, so both sides meet at SocketPath(). `directory` must stay
// declared before `settings`, which is built from its path.
class UnixSocketProcesses : public testing::Test {
 protected:
  std::string SocketPath() const { return directory.Path() + "/" + kEchoService + ".sock"; }

  // A server process (echo_test_server); "hold" makes its echo and ping
  // report "holding" and never return.
  std::unique_ptr<ChildProcess> StartServer(const std::vector<std::string>& arguments) {
    auto server = ChildProcess::Exec(ECHO_TEST_SERVER, arguments, {"KEP2_RUNTIME_DIR=" + directory.Path()});
    // Waiting for the socket keeps a Connect that follows from meeting a server still on its way
    // up.
    EXPECT_TRUE(server->WaitForSocket(SocketPath())) << "the server ended before it served";
    return server;
  }
  std::shared_ptr<ConnectionHandler> Connect() {
    return MakeConnector(settings)->ConnectImpl(kEchoService, "", {"zubi"});
  }

  RecordingDiagnostics diagnostics;
  TemporaryDirectory directory;
  UnixSocketSettings settings = UnixSocketSettings::InDirectory(directory.Path());
};

TEST_F(UnixSocketProcesses, EveryCallWaitingOnAServerThatDiesReturnsWithoutAReply) {
  auto server = StartServer({"hold"});
  auto connection = Connect();
  auto proxy = RootProxy(connection);
  std::vector<std::thread> callers;
  std::atomic<int> replies{0};
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      // An echo request built by hand: object 0 in the first four bytes, method 8 in the last four
      // of the nine, then the text's length 1 and the text. Sent without the proxy, it lets the
      // test see the null reply itself.
      Bytes echoRequest = Concat({{0, 0, 0, 0, 1, 8, 0, 0, 0}, Int32Bytes(1), {'x'}});
      if (connection->Send(Request(*connection, echoRequest), true) != nullptr) ++replies;
    });
  }
  // An operation without a result, waiting like the others, just returns.
  callers.emplace_back([&] { proxy->ping(); });
  // One "holding" proves that one call is being served. The others may be waiting in the server or
  // still on their way, and they have to return just the same.
  std::string line;
  ASSERT_TRUE(server->ReadLine(line));
  EXPECT_EQ(line, "holding");
  server->Kill(SIGKILL);
  server->Wait();
  // The joins are part of the check: a caller left waiting for the dead server would hang the test
  // here.
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(replies, 0);
  EXPECT_EQ(connection->Send(Request(*connection, kPingRequest), true), nullptr) << "a lost connection answers at once";
}

TEST_F(UnixSocketProcesses, ANewServerReplacesTheSocketOfAKilledOne) {
  auto killed = StartServer({});
  // SIGKILL cannot be caught, so the server has no chance to remove its socket. Wait makes sure
  // that the process is gone before the new server tries the path.
  killed->Kill(SIGKILL);
  killed->Wait();
  ASSERT_EQ(::access(SocketPath().c_str(), F_OK), 0) << "the killed server left its socket";
  auto echo = std::make_shared<TestEcho>();
  auto server = MakeConnector(settings);
  ServeEcho(*server, SharedEcho(echo), echo.get());
  EXPECT_EQ(RootProxy(Connect())->echo("new"), "new");
}

TEST_F(UnixSocketProcesses, AServerProcessEndsCleanlyWhileItsClientsAreConnected) {
  auto server = StartServer({});
  auto connection = Connect();
  auto proxy = RootProxy(connection);
  EXPECT_EQ(proxy->echo("before"), "before");
  server->Kill(SIGTERM);
  // Status 0 means that the server left through main, static destruction included, while this
  // client still held its connection.
  int status = server->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(connection->Send(Request(*connection, kPingRequest), true), nullptr);
}

TEST_F(UnixSocketProcesses, DropsTheStubsOfAClientProcessThatEndsWithoutReleasing) {
  // Fulfilled when the implementation is destroyed. A promise can be set once, which fits the
  // single connection made here.
  std::promise<void> released;
  auto server = MakeConnector(settings);
  ServeEcho(*server, EchoPerConnection([&] {
    auto own = std::make_shared<TestEcho>();
    own->onDestroyed = [&] { released.set_value(); };
    return own;
  }),
            nullptr);
  auto client = ChildProcess::Fork([this](ChildProcess::Channel& channel) {
    auto proxy = RootProxy(Connect());
    channel.Report(proxy->echo("served"));
    ::_exit(0);  // the proxy never sends its release
    // Not reached, but it gives the lambda its int return type.
    return 0;
  });
  std::string line;
  ASSERT_TRUE(client->ReadLine(line));
  EXPECT_EQ(line, "served");
  released.get_future().wait();
  // Checked without waiting, so the server has to count the ended connection before it lets the
  // implementation go.
  EXPECT_EQ(server->connectionsEnded, 1);
  EXPECT_EQ(client->Wait(), 0);
}

TEST_F(UnixSocketProcesses, RefusesAPeerOfAnotherUserUnlessItsGroupIsAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  // Others may pass through the directory, so that only the server's own
  // check can stand in the way.
  ASSERT_EQ(::chmod(directory.Path().c_str(), 0711), 0);
  // The same peer tries twice, and just the allowed group differs. The refusal has to reach the
  // client as the text of its ConnectError.
  struct Case {
    const char* name;
    std::optional<gid_t> allowedGroup;
    std::string answer;  // "<pid>" stands for the peer's pid
  } cases[] = {
      {"no group allowed", std::nullopt,
       "cannot reach service ECHO at " + SocketPath() +
           ": refused by the service: user 65534 is not allowed to connect"},
      {"the peer's group allowed", kNobody, "65534 65534 <pid>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder keeps the lines of earlier cases, so the search below starts after them.
    const size_t tracesBefore = diagnostics.Traces().size();
    UnixSocketSettings serverSettings = settings;
    serverSettings.allowedGroup = c.allowedGroup;
    auto echo = std::make_shared<TestEcho>();
    echo->onEcho = [](const std::string&) { return CallerText(); };
    auto server = MakeConnector(serverSettings);
    ServeEcho(*server, SharedEcho(echo), echo.get());
    if (!c.allowedGroup) {
      // The socket is otherwise its owner's only, and the kernel would turn the peer away before
      // the server could check it. When a group is allowed, the mode stays as the server set it,
      // so that this is tested as well.
      ASSERT_EQ(::chmod(SocketPath().c_str(), 0666), 0);
    }

    auto peer = ChildProcess::Fork([this](ChildProcess::Channel& channel) {
      // The user id goes last: once it is no longer root, the process may not change its groups.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 2;
      try {
        channel.Report(RootProxy(Connect())->echo("who"));
      } catch (const ConnectError& error) {
        channel.Report(error.what());
      }
      return 0;
    });
    std::string line;
    ASSERT_TRUE(peer->ReadLine(line));
    std::string expected = c.answer;
    if (expected.find("<pid>") != std::string::npos) {
      // The pid is known only after the fork, so it is filled in here; 5 is the length of "<pid>".
      expected.replace(expected.find("<pid>"), 5, std::to_string(peer->Pid()));
    }
    EXPECT_EQ(line, expected);
    EXPECT_EQ(peer->Wait(), 0);
    bool noted = false;
    std::vector<zdl::Line> traces = diagnostics.Traces();
    for (size_t i = tracesBefore; i < traces.size(); ++i) {
      noted = noted || traces[i].text.find("uid 65534 refused: user 65534 is not allowed") != std::string::npos;
    }
    EXPECT_EQ(noted, !c.allowedGroup) << "a refusal is written as a diagnostic line";
  }
}

}  // namespace
}  // namespace zubi_test
