// The transport between real processes: servers that die, clients that end
// without releasing, and peers of another user.

#include <dirent.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "ChildProcess.h"
#include "EchoService.h"
#include "RawPeer.h"
#include "RecordingDiagnostics.h"
#include "TemporaryDirectory.h"
#include "kep2/Errors.h"
#include "kep2/PeerCredentials.h"

namespace zubi_test {
namespace {

using namespace qor::vorkit::kep2;
using testing::HasSubstr;

constexpr uid_t kNobody = 65534;

// What the echo answers to "who": the caller's uid, gid and pid.
std::string CallerText() {
  std::optional<PeerCredentials> caller = CurrentCaller();
  if (!caller) return "nobody";
  return std::to_string(caller->uid) + " " + std::to_string(caller->gid) + " " + std::to_string(caller->pid);
}

class UnixSocketProcesses : public testing::Test {
 protected:
  std::string SocketPath() const { return directory.Path() + "/" + kEchoService + ".sock"; }

  // A server process (echo_test_server); "hold" makes its echo and ping
  // report "holding" and never return.
  std::unique_ptr<ChildProcess> StartServer(const std::vector<std::string>& arguments) {
    auto server = ChildProcess::Exec(ECHO_TEST_SERVER, arguments, {"KEP2_RUNTIME_DIR=" + directory.Path()});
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
      Bytes echoRequest = Concat({{0, 0, 0, 0, 1, 8, 0, 0, 0}, Int32Bytes(1), {'x'}});
      if (connection->Send(Request(*connection, echoRequest), true) != nullptr) ++replies;
    });
  }
  // An operation without a result, waiting like the others, just returns.
  callers.emplace_back([&] { proxy->ping(); });
  std::string line;
  ASSERT_TRUE(server->ReadLine(line));
  EXPECT_EQ(line, "holding");
  server->Kill(SIGKILL);
  server->Wait();
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(replies, 0);
  EXPECT_EQ(connection->Send(Request(*connection, kPingRequest), true), nullptr) << "a lost connection answers at once";
}

TEST_F(UnixSocketProcesses, ANewServerReplacesTheSocketOfAKilledOne) {
  auto killed = StartServer({});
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
  int status = server->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(connection->Send(Request(*connection, kPingRequest), true), nullptr);
}

TEST_F(UnixSocketProcesses, DropsTheStubsOfAClientProcessThatEndsWithoutReleasing) {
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
    return 0;
  });
  std::string line;
  ASSERT_TRUE(client->ReadLine(line));
  EXPECT_EQ(line, "served");
  released.get_future().wait();
  EXPECT_EQ(server->connectionsEnded, 1);
  EXPECT_EQ(client->Wait(), 0);
}

TEST_F(UnixSocketProcesses, RefusesAPeerOfAnotherUserUnlessItsGroupIsAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  // Others may pass through the directory, so that only the server's own
  // check can stand in the way.
  ASSERT_EQ(::chmod(directory.Path().c_str(), 0711), 0);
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
    const size_t tracesBefore = diagnostics.Traces().size();
    UnixSocketSettings serverSettings = settings;
    serverSettings.allowedGroup = c.allowedGroup;
    auto echo = std::make_shared<TestEcho>();
    echo->onEcho = [](const std::string&) { return CallerText(); };
    auto server = MakeConnector(serverSettings);
    ServeEcho(*server, SharedEcho(echo), echo.get());
    if (!c.allowedGroup) {
      ASSERT_EQ(::chmod(SocketPath().c_str(), 0666), 0);
    }

    auto peer = ChildProcess::Fork([this](ChildProcess::Channel& channel) {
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
    // A serving thread may still hold the connector for a moment after the
    // peer has gone; unregistering frees the socket for the next case at once.
    server->UnregisterServerImpl();
  }
}

TEST_F(UnixSocketProcesses, AFatalReportWhileServingAPeersRequestEndsThatConnectionOnlyAndReleasesItsObjects) {
  auto server = StartServer({"per-connection"});
  auto bystander = RootProxy(Connect());
  struct Case {
    const char* name;
    Bytes request;
    std::string report;  // as the report's line has it
    std::string closed;  // as the runtime's line has it
  } cases[] = {
      {"ADD_REF", {0, 0, 0, 0, 1, 7, 0, 0, 0}, "src\\EchoStub:63 ns::EchoStub::Receive: ADD_REF should not occur!",
       "request 1 for Echo.addReference on object 0 ended in a fatal report: ADD_REF should not occur!"},
      {"a method of another interface's block", {0, 0, 0, 0, 1, 20, 0, 0, 0},
       "src\\EchoStub:215 ns::EchoStub::Receive: Unsupported method",
       "request 1 for object 0 method 20 ended in a fatal report: Unsupported method"},
      {"a release of more than was handed out", Concat({{0, 0, 0, 0, 1, 6, 0, 0, 0}, Int32Bytes(2)}),
       "src\\EchoStub:233 ns::EchoStub::DecreaseReferenceCount: Negative reference count",
       "request 1 for Echo.release on object 0 ended in a fatal report: Negative reference count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient raw(SocketPath());
    raw.Write(RequestFrame(c.request));
    EXPECT_EQ(raw.Read(), ReadResult::kClosed);
    std::string line;
    ASSERT_TRUE(server->ReadLine(line)) << "the service ended";
    EXPECT_EQ(line, "released") << "the connection's object is released";
    EXPECT_EQ(bystander->echo("unaffected"), "unaffected");
  }
  EXPECT_EQ(RootProxy(Connect())->echo("next client"), "next client");
  bystander.reset();
  server->Kill(SIGTERM);
  EXPECT_TRUE(WIFEXITED(server->Wait()));
  const std::string errors = server->ErrorOutput();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(errors, HasSubstr("ZUBI FATAL severity=1 code=11504 " + c.report + "\n"));
    EXPECT_THAT(errors, testing::ContainsRegex("KEP2 ERROR [^\n]* connection [0-9]+ closed: " + c.closed));
  }
}

TEST_F(UnixSocketProcesses, AFrameTheServerCannotAllocateClosesThatConnectionOnly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer needs more address space than the test leaves";
#endif
  auto server = ChildProcess::Exec(ECHO_TEST_SERVER, {"address-space", "512"},
                                   {"KEP2_RUNTIME_DIR=" + directory.Path(), "KEP2_MAX_MESSAGE_SIZE=1073741824"});
  ASSERT_TRUE(server->WaitForSocket(SocketPath())) << "the server ended before it served";
  auto bystander = RootProxy(Connect());
  for (int i = 0; i < 3; ++i) {
    RawClient raw(SocketPath());
    raw.Write(Frame(1u << 30, static_cast<unsigned char>(FrameKind::kRequest), {}));
    ::shutdown(raw.Fd(), SHUT_WR);
    EXPECT_EQ(raw.Read(), ReadResult::kClosed);
    EXPECT_EQ(bystander->echo("unaffected"), "unaffected");
  }
}

TEST_F(UnixSocketProcesses, TheLoserOfTwoServersStartedTogetherNamesTheLiveHolder) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<std::string> environment = {"KEP2_RUNTIME_DIR=" + directory.Path()};
    std::unique_ptr<ChildProcess> servers[] = {ChildProcess::Exec(ECHO_TEST_SERVER, {}, environment),
                                               ChildProcess::Exec(ECHO_TEST_SERVER, {}, environment)};
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_ALL, 0, &ended, WEXITED | WNOWAIT), 0);
    ChildProcess& loser = ended.si_pid == servers[0]->Pid() ? *servers[0] : *servers[1];
    ChildProcess& winner = &loser == servers[0].get() ? *servers[1] : *servers[0];
    const int status = loser.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
    EXPECT_THAT(loser.ErrorOutput(), HasSubstr("already served by pid " + std::to_string(winner.Pid()) + " "));
    winner.Kill(SIGTERM);
    winner.Wait();
  }
}

// What this process holds, from /proc.
struct Resources {
  size_t threads = 0;
  size_t descriptors = 0;
  long residentKiB = 0;

  static size_t Entries(const char* directory) {
    size_t count = 0;
    DIR* listing = ::opendir(directory);
    while (listing != nullptr && ::readdir(listing) != nullptr) ++count;
    if (listing != nullptr) ::closedir(listing);
    return count - 2;  // . and ..
  }
  static Resources Now() {
    Resources now;
    now.threads = Entries("/proc/self/task");
    now.descriptors = Entries("/proc/self/fd") - 1;  // the listing's own
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) now.residentKiB = std::stol(line.substr(6));
    }
    return now;
  }
};

// A child of user and group 65534 that opens `count` connections and says
// nothing: it reports how many it opened, then the refusal of the last.
std::unique_ptr<ChildProcess> SilentCrowd(const std::string& path, int count) {
  return ChildProcess::Fork([path, count](ChildProcess::Channel& channel) {
    rlimit many{4096, 4096};
    if (::setrlimit(RLIMIT_NOFILE, &many) != 0) return 3;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 2;
    int last = -1;
    int opened = 0;
    for (int i = 0; i < count; ++i) {
      last = ConnectRaw(path);
      opened += last >= 0 ? 1 : 0;
    }
    channel.Report(std::to_string(opened));
    FrameSocket socket(last);
    FrameHeader header{};
    std::shared_ptr<ByteStream> answer;
    if (socket.Read(header, answer, 4096) == ReadResult::kFrame && header.kind == FrameKind::kRefused) {
      channel.Report(std::string(reinterpret_cast<const char*>(answer->Data()), answer->Size()));
    }
    ::pause();
    return 0;
  });
}

TEST_F(UnixSocketProcesses, AThousandSilentConnectionsOfAnotherUserDoNotKeepTheServicesOwnUserOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  ASSERT_EQ(::chmod(directory.Path().c_str(), 0711), 0);
  UnixSocketSettings serverSettings = settings;
  serverSettings.allowedGroup = kNobody;
  auto echo = std::make_shared<TestEcho>();
  auto server = MakeConnector(serverSettings);
  ServeEcho(*server, SharedEcho(echo), echo.get());
  const Resources before = Resources::Now();

  auto crowd = SilentCrowd(SocketPath(), 1000);
  std::string line;
  ASSERT_TRUE(crowd->ReadLine(line));
  EXPECT_EQ(line, "1000");
  ASSERT_TRUE(crowd->ReadLine(line));
  EXPECT_EQ(line, "user 65534 holds its limit of 32 connections (KEP2_MAX_CONNECTIONS_PER_USER)");

  EXPECT_EQ(RootProxy(Connect())->echo("served"), "served");
  const Resources after = Resources::Now();
  size_t refusalLines = 0;
  for (const zdl::Line& traced : diagnostics.Traces()) {
    refusalLines += traced.text.find("uid 65534 refused") != std::string::npos;
  }
  // A burst of them, then one a second at most: far fewer than the 968 refused.
  EXPECT_GE(refusalLines, 1u);
  EXPECT_LT(refusalLines, 200u);
  std::cout << "1000 silent connections: threads " << before.threads << " -> " << after.threads << ", descriptors "
            << before.descriptors << " -> " << after.descriptors << ", resident " << before.residentKiB << " -> "
            << after.residentKiB << " KiB\n";
  // The crowd's connections within its limit, and this client's two ends;
  // the thread that set this client's connection up hands it over and ends,
  // but may not have ended yet.
  EXPECT_LE(after.threads, before.threads + serverSettings.maxConnectionsPerUser + 2);
  EXPECT_LE(after.descriptors, before.descriptors + serverSettings.maxConnectionsPerUser + 2);
}

TEST_F(UnixSocketProcesses, AServiceWithFewDescriptorsKeepsSomeForItsOwnUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  ASSERT_EQ(::chmod(directory.Path().c_str(), 0711), 0);
  auto server = ChildProcess::Exec(ECHO_TEST_SERVER, {"descriptors", "64"},
                                   {"KEP2_RUNTIME_DIR=" + directory.Path(), "KEP2_ALLOW_GROUP=65534",
                                    "KEP2_MAX_CONNECTIONS_PER_USER=1000"});
  ASSERT_TRUE(server->WaitForSocket(SocketPath())) << "the server ended before it served";
  auto crowd = SilentCrowd(SocketPath(), 100);
  std::string line;
  ASSERT_TRUE(crowd->ReadLine(line));
  EXPECT_EQ(line, "100");
  ASSERT_TRUE(crowd->ReadLine(line));
  EXPECT_EQ(line, "the service holds the 24 connections it allows other users; 8 are kept for its own user "
                  "(KEP2_MAX_CONNECTIONS)");
  EXPECT_EQ(RootProxy(Connect())->echo("served"), "served");
  server->Kill(SIGTERM);
  server->Wait();
  EXPECT_THAT(server->ErrorOutput(), HasSubstr("service ECHO: at most 32 connections (KEP2_MAX_CONNECTIONS=256), "
                                               "as the process may open 64 descriptors"));
}

// A fatal report raised where no peer's request is served.
void ReportFatally(const char* text) {
  zdl_sds_log(__FILE__, __LINE__, __func__, "TEST", zdl_sds_fatal(1, 7, "%s", text));
}

TEST(FatalReportsOutsideServing, StillEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ReportFatally("on a thread of the program"), "FATAL.*on a thread of the program");
  EXPECT_DEATH(
      {
        TemporaryDirectory directory;
        UnixSocketSettings settings = UnixSocketSettings::InDirectory(directory.Path());
        auto server = MakeConnector(settings);
        ServeEcho(
            *server,
            [](unsigned int, std::shared_ptr<ConnectionHandler>) -> std::shared_ptr<IStub> {
              ReportFatally("while a connection is set up");
              return nullptr;
            },
            nullptr);
        MakeConnector(settings)->ConnectImpl(kEchoService, "", {"zubi"});
      },
      "FATAL.*while a connection is set up");
}

}  // namespace
}  // namespace zubi_test
