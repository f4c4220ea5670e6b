/*
 * Exercises the Unix socket transport with server and client connectors in one process: calls,
 * setup, checks of the runtime directory, broken protocol, size limits, release of stubs and
 * tracing. The usual path is that ServeEcho registers an implementation, Connect performs the
 * setup, and RootProxy makes calls on the connection. Tests that need to see raw replies Send
 * hand-built requests, and those that break the framing write through RawClient. Requests are
 * served on other threads than the test's, so tests synchronise through replies, promises and
 * joins, and they find diagnostics in the fixture's recorder.
 */
#include "kep2/UnixSocketTransport.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "EchoService.h"
#include "FrameSocket.h"
#include "RecordingDiagnostics.h"
#include "SetupMessages.h"
#include "TemporaryDirectory.h"
#include "kep2/Errors.h"
#include "kep2/PeerCredentials.h"
#include "zdl/zdl_testing.h"

namespace zubi_test {
namespace {

using namespace qor::vorkit::kep2;
using testing::HasSubstr;

// Members are destroyed in reverse order, so the fixture gives up both connectors before the echo,
// the directory and the recorder that they may still use. A test that changes `settings` makes a
// new connector afterwards, because these two were made before the test body ran.
class UnixSocketTransportTest : public testing::Test {
 protected:
  // Goes through the `client` member, so a test that replaces it changes what this connects with.
  std::shared_ptr<ConnectionHandler> Connect() { return client->ConnectImpl(kEchoService, "", {"zubi"}); }
  std::string SocketPath() const { return directory.Path() + "/" + kEchoService + ".sock"; }
  bool NoteContains(const std::string& text) const {
    for (const zdl::Line& line : diagnostics.Traces()) {
      if (line.module == "KEP2" && line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  RecordingDiagnostics diagnostics;
  TemporaryDirectory directory;
  UnixSocketSettings settings = UnixSocketSettings::InDirectory(directory.Path());
  std::shared_ptr<TestEcho> echo = std::make_shared<TestEcho>();
  std::shared_ptr<RecordingConnector> server = MakeConnector(settings);
  std::shared_ptr<RecordingConnector> client = MakeConnector(settings);
};

TEST_F(UnixSocketTransportTest, CarriesCallsWithResultsOutArgumentsAndEmptyRepliesBetweenConnectors) {
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto proxy = RootProxy(Connect());
  EXPECT_EQ(proxy->echo("hello"), "hello");
  EXPECT_EQ(proxy->echo(std::string(5000, 'x')), std::string(5000, 'x'));
  // No text has length -1, so the 4 below must have come back in the reply.
  int length = -1;
  EXPECT_TRUE(proxy->split("four", length));
  EXPECT_EQ(length, 4);
  proxy->ping();
}

TEST_F(UnixSocketTransportTest, CarriesTheLibrarysBytesUnchangedBothWays) {
  Bytes received;
  Bytes answer;
  // 37 is odd, so the first 256 products take each byte value once: i = 7 gives 259, stored as 3.
  // The reply therefore holds all 256 values.
  for (int i = 0; i < 300; ++i) answer.push_back(static_cast<unsigned char>(i * 37));
  auto root = std::make_shared<FunctionStub>([&](std::shared_ptr<ByteStream> request) {
    received = request->Bytes();
    return ByteStream::FromBytes(answer);
  });
  ServeEcho(
      *server, [root](unsigned int, std::shared_ptr<ConnectionHandler>) { return root; }, root.get());
  auto connection = Connect();
  // After the nine header bytes come a zero, 0xFF, a carriage return with a line feed, and 0x80,
  // which handling as text could cut short or change.
  Bytes sent = {0, 0, 0, 0, 7, 0x0A, 0, 0, 0, 0x00, 0xFF, 0x0D, 0x0A, 0x80};
  auto reply = connection->Send(Request(*connection, sent), true);
  ASSERT_NE(reply, nullptr);
  // `received` needs no lock: the stub filled it before it built the reply that Send has waited
  // for.
  EXPECT_EQ(received, sent);
  EXPECT_EQ(reply->Bytes(), answer);
  // The reply arrives positioned at its first byte, ready to be read.
  EXPECT_EQ(reply->Position(), 0u);
}

TEST_F(UnixSocketTransportTest, GivesEachOfManyThreadsOnOneConnectionItsOwnReply) {
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto proxy = RootProxy(Connect());
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Thread and round make each text unique, and the padding gives the threads different
        // lengths: thread 3 in round 5 sends "3:5" and 60 dots. A reply handed to the wrong thread
        // cannot match.
        std::string text = std::to_string(t) + ":" + std::to_string(i) + std::string(static_cast<size_t>(t * 20), '.');
        if (proxy->echo(text) != text) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(UnixSocketTransportTest, ServesOtherConnectionsWhileOneRequestIsHeld) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  echo->onEcho = [&](const std::string& text) {
    if (text == "hold") {
      entered.set_value();
      released.wait();
    }
    return text;
  };
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto held = RootProxy(Connect());
  auto other = RootProxy(Connect());
  std::thread holder([&] { EXPECT_EQ(held->echo("hold"), "hold"); });
  // Without this wait the other call could finish before "hold" was being served, and the test
  // would prove nothing.
  entered.get_future().wait();
  // `release` is set after this call, so a server that handled one request at a time would hang
  // here.
  EXPECT_EQ(other->echo("meanwhile"), "meanwhile");
  release.set_value();
  holder.join();
}

TEST_F(UnixSocketTransportTest, NumbersModulesInTheServersOrderAndTellServerFromClient) {
  std::promise<std::shared_ptr<ConnectionHandler>> serverSide;
  ServeEcho(*server,
            [&](unsigned int id, std::shared_ptr<ConnectionHandler> connection) -> std::shared_ptr<IStub> {
              // A second set_value would throw, so this also relies on the factory running once
              // for the connection.
              serverSide.set_value(connection);
              return std::make_shared<EchoStub>(echo, static_cast<int>(id), connection);
            },
            echo.get(), {"other", "zubi"});
  auto connection = Connect();
  EXPECT_FALSE(connection->IsServer());
  // The client named just "zubi" but gets 2, its place in the server's list {"other", "zubi"}, so
  // both sides use the same number.
  EXPECT_EQ(connection->GetModuleId("zubi"), 2);
  EXPECT_EQ(connection->GetModuleId("other"), 0) << "only the names given at connect have identifiers";
  auto accepted = serverSide.get_future().get();
  EXPECT_TRUE(accepted->IsServer());
  EXPECT_EQ(accepted->GetModuleId("other"), 1);
  EXPECT_EQ(accepted->GetModuleId("zubi"), 2);
  EXPECT_EQ(accepted->Send(accepted->Allocate(9), true), nullptr) << "a server connection sends no requests";

  EXPECT_EQ(RootProxy(connection)->echo("module 2"), "module 2");
}

TEST_F(UnixSocketTransportTest, RefusesAConnectionForAModuleTheServiceDoesNotServe) {
  ServeEcho(*server, SharedEcho(echo), echo.get());
  try {
    // One unknown module is enough to refuse the connection, although "zubi" is served.
    client->ConnectImpl(kEchoService, "", {"zubi", "missing"});
    FAIL() << "connected";
  } catch (const ConnectError& error) {
    EXPECT_THAT(error.what(), HasSubstr("does not serve module missing"));
    EXPECT_THAT(error.what(), HasSubstr(SocketPath()));
  }
  EXPECT_EQ(RootProxy(Connect())->echo("still serving"), "still serving");
}

// A socket file with nothing listening behind it, as a killed server leaves.
void LeaveDeadSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // bind creates the file and closing the descriptor does not remove it. Nothing listens on it, so
  // a connect finds the path but is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST_F(UnixSocketTransportTest, FailsToConnectAtOnceNamingTheServiceAndThePath) {
  // A missing file and a refused connection fail differently in the system, but the caller is told
  // the same thing.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  } cases[] = {
      {"no server ever ran", [] {}, "it is not running"},
      {"a dead server's socket", [&] { LeaveDeadSocket(SocketPath()); }, "it is not running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    try {
      Connect();
      ADD_FAILURE() << "connected";
    } catch (const ConnectError& error) {
      EXPECT_THAT(error.what(), HasSubstr("service ECHO at " + SocketPath()));
      EXPECT_THAT(error.what(), HasSubstr(c.expected));
    }
  }
}

TEST_F(UnixSocketTransportTest, GivesUpOnAServerThatAcceptsButNeverAnswersTheSetup) {
  // A socket that listens, so connecting succeeds, but nobody ever answers.
  int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath().c_str());
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes connections into the backlog without an accept, so the client gets as far
  // as waiting for the answer to its setup.
  ASSERT_EQ(::listen(silent, 4), 0);
  // Set before the connector is made, and short so that the test ends soon.
  settings.setupTimeoutSeconds = 1;
  try {
    MakeConnector(settings)->ConnectImpl(kEchoService, "", {"zubi"});
    ADD_FAILURE() << "connected to a server that never answered";
  } catch (const ConnectError& error) {
    EXPECT_THAT(error.what(), HasSubstr("did not answer the setup"));
  }
  ::close(silent);
}

TEST_F(UnixSocketTransportTest, RefusesServiceNamesThatCouldLeaveTheRuntimeDirectory) {
  TemporaryDirectory parent;
  // "run" does not exist yet, so anything a refused name caused to be made would show.
  settings = UnixSocketSettings::InDirectory(parent.Path() + "/run");
  auto connector = MakeConnector(settings);
  // "../escape" would put its socket beside the runtime directory, which is looked for below. The
  // last name is one character longer than the 64 that are accepted further down.
  const std::string names[] = {"", "a/b", "..", "../escape", ".hidden", "a b", "x\n", std::string(65, 'n')};
  for (const std::string& name : names) {
    SCOPED_TRACE("service \"" + name + "\"");
    EXPECT_THROW(connector->ConnectImpl(name, "", {"zubi"}), ConnectError);
    EXPECT_THROW(connector->RegisterServerImpl(name, false, "Echo", echo.get(), SharedEcho(echo), {"zubi"}),
                 ListenError);
  }
  EXPECT_NE(::access((parent.Path() + "/run").c_str(), F_OK), 0) << "nothing was made for a refused name";
  EXPECT_NE(::access((parent.Path() + "/escape.sock").c_str(), F_OK), 0);
  connector->RegisterServerImpl(std::string(64, 'n'), false, "Echo", echo.get(), SharedEcho(echo), {"zubi"});
  EXPECT_EQ(RootProxy(connector->ConnectImpl(std::string(64, 'n'), "", {"zubi"}))->echo("a.b"), "a.b");
}

TEST_F(UnixSocketTransportTest, MakesAMissingRuntimeDirectoryForItsOwnerOnly) {
  settings = UnixSocketSettings::InDirectory(directory.Path() + "/run");
  server = MakeConnector(settings);
  ServeEcho(*server, SharedEcho(echo), echo.get());
  struct stat status {};
  ASSERT_EQ(::stat(settings.runtimeDirectory.c_str(), &status), 0);
  // The mask drops the file type and keeps the permissions with the set-id and sticky bits, so
  // none of those may be set either.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((settings.runtimeDirectory + "/ECHO.sock").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u) << "the socket is its owner's only";
}

TEST_F(UnixSocketTransportTest, RefusesARuntimeDirectoryOthersCouldWriteOrThatIsNotOne) {
  // The target would itself pass as a runtime directory, so the symbolic link case fails because
  // of the link and not because of what it points to.
  const std::string target = directory.Path() + "/target";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  struct Case {
    const char* name;
    // Puts something unsuitable at the path. The directories get their mode from chmod because the
    // umask may take bits away from the mode given to mkdir.
    std::function<void(const std::string&)> arrange;
    std::string expected;
  } cases[] = {
      {"writable by others", [](const std::string& d) { ::mkdir(d.c_str(), 0700), ::chmod(d.c_str(), 0703); },
       "writable by group or others"},
      {"writable by its group", [](const std::string& d) { ::mkdir(d.c_str(), 0700), ::chmod(d.c_str(), 0770); },
       "writable by group or others"},
      {"a symbolic link", [&](const std::string& d) { ASSERT_EQ(::symlink(target.c_str(), d.c_str()), 0); },
       "is not a directory"},
      {"a file", [](const std::string& d) { ::close(::creat(d.c_str(), 0600)); }, "is not a directory"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = directory.Path() + "/case" + std::to_string(n++);
    c.arrange(path);
    auto connector = MakeConnector(UnixSocketSettings::InDirectory(path));
    try {
      ServeEcho(*connector, SharedEcho(echo), echo.get());
      ADD_FAILURE() << "served";
    } catch (const ListenError& error) {
      EXPECT_THAT(error.what(), HasSubstr(path));
      EXPECT_THAT(error.what(), HasSubstr(c.expected));
    }
    // Clients make the same check as servers, even for a directory named in their settings.
    try {
      connector->ConnectImpl(kEchoService, "", {"zubi"});
      ADD_FAILURE() << "connected";
    } catch (const ConnectError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.expected));
    }
  }
}

TEST_F(UnixSocketTransportTest, RefusesARuntimeDirectoryOfAnotherUserUnlessAClientNamedIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  ASSERT_EQ(::chown(directory.Path().c_str(), 65534, 65534), 0);
  // Naming the directory does not help a server: it must own the directory it serves in.
  EXPECT_THROW(ServeEcho(*server, SharedEcho(echo), echo.get()), ListenError);

  UnixSocketSettings byDefault = settings;
  // Makes the client treat the directory as one that nobody chose, and then another owner is a
  // reason to refuse it.
  byDefault.runtimeDirectoryNamed = false;
  try {
    MakeConnector(byDefault)->ConnectImpl(kEchoService, "", {"zubi"});
    ADD_FAILURE() << "connected";
  } catch (const ConnectError& error) {
    EXPECT_THAT(error.what(), HasSubstr("belongs to user 65534"));
  }
  // The fixture's settings count as named, so the owner is accepted and the attempt fails later,
  // at the socket that is not there.
  try {
    Connect();
    ADD_FAILURE() << "connected";
  } catch (const ConnectError& error) {
    EXPECT_THAT(error.what(), HasSubstr("it is not running")) << "a named directory of another user is looked in";
  }
}

TEST_F(UnixSocketTransportTest, RefusesASecondServerWhileTheFirstLivesAndServesAfterIt) {
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto second = MakeConnector(settings);
  try {
    ServeEcho(*second, SharedEcho(echo), echo.get());
    ADD_FAILURE() << "a second server started";
  } catch (const ListenError& error) {
    EXPECT_THAT(error.what(), HasSubstr("service ECHO"));
    // Both servers live in this process, so the pid reported is the test's own.
    EXPECT_THAT(error.what(), HasSubstr("already served by pid " + std::to_string(::getpid())));
  }
  EXPECT_EQ(RootProxy(Connect())->echo("first"), "first");
  server->UnregisterServerImpl();
  // The connector that was refused above can register once the name is free, so a failed attempt
  // must leave it usable.
  ServeEcho(*second, SharedEcho(echo), echo.get());
  EXPECT_EQ(RootProxy(Connect())->echo("second"), "second");
}

TEST_F(UnixSocketTransportTest, ReplacesTheSocketADeadServerLeft) {
  LeaveDeadSocket(SocketPath());
  ServeEcho(*server, SharedEcho(echo), echo.get());
  EXPECT_EQ(RootProxy(Connect())->echo("replaced"), "replaced");
}

TEST_F(UnixSocketTransportTest, StopsAcceptingOnUnregisterButServesOpenConnections) {
  ServeEcho(*server, SharedEcho(echo), echo.get());
  // Opened before unregistering, this connection tells the end of listening apart from the end of
  // serving.
  auto open = RootProxy(Connect());
  server->UnregisterServerImpl();
  EXPECT_EQ(server->listeningStopped, 1);
  EXPECT_NE(::access(SocketPath().c_str(), F_OK), 0) << "the socket is removed";
  EXPECT_THROW(Connect(), ConnectError);
  EXPECT_EQ(open->echo("still served"), "still served");
  server->UnregisterServerImpl();
  EXPECT_EQ(server->listeningStopped, 1) << "unregistering again changes nothing";
}

// A client that speaks the framing by hand, to break the protocol on purpose.
class RawClient {
 public:
  // With `greet`, completes the setup as a client of module "zubi".
  explicit RawClient(const std::string& path, bool greet = true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // Assertions that return cannot be used in a constructor, so a failure here is recorded and
    // the setup goes on.
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    socket_ = std::make_unique<FrameSocket>(fd);
    if (!greet) return;
    Hello hello;
    hello.modules = {"zubi"};
    Bytes payload = hello.Encode();
    socket_->Send({static_cast<uint32_t>(payload.size()), 0, FrameKind::kHello, 0}, payload.data());
    FrameHeader header{};
    std::shared_ptr<ByteStream> answer;
    // Takes the welcome off the stream, so that the next Read shows how the server reacts to what
    // the test writes.
    EXPECT_EQ(socket_->Read(header, answer, kMaxSetupLength), ReadResult::kFrame);
    EXPECT_EQ(header.kind, FrameKind::kWelcome);
  }
  void Write(const Bytes& bytes) {
    // MSG_NOSIGNAL turns writing to a closed connection into a failed assertion instead of a
    // SIGPIPE that would end the test program.
    ASSERT_EQ(::send(socket_->Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  ReadResult Read() {
    FrameHeader header{};
    std::shared_ptr<ByteStream> payload;
    // With the highest limit, the client side refuses no frame for its length, and the result
    // tells what the server did.
    return socket_->Read(header, payload, UINT32_MAX);
  }

 private:
  std::unique_ptr<FrameSocket> socket_;
};

// The header is the length, the request number 1, the kind and three zero bytes. `length` is given
// apart from the payload, so a frame can announce more than it carries.
Bytes Frame(uint32_t length, unsigned char kind, const Bytes& payload) {
  return Concat({Int32Bytes(static_cast<int>(length)), Int32Bytes(1), {kind, 0, 0, 0}, payload});
}

Bytes RequestFrame(const Bytes& payload) {
  return Frame(static_cast<uint32_t>(payload.size()), static_cast<unsigned char>(FrameKind::kRequest), payload);
}

TEST_F(UnixSocketTransportTest, ClosesOnlyTheConnectionThatBrokeTheProtocolWithADiagnosticLine) {
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto bystander = RootProxy(Connect());
  const unsigned char request = static_cast<unsigned char>(FrameKind::kRequest);
  // The oversized frame is a header alone: its length of 1048576 + 1 must be refused before any
  // payload is read. The request of 5 bytes ends inside the nine-byte header, and the truncated
  // echo has that header but no text length.
  struct Case {
    const char* name;
    Bytes frame;
    std::string diagnostic;
  } cases[] = {
      {"a request for an object without a stub", RequestFrame({42, 0, 0, 0, 1, 8, 0, 0, 0}),
       "request 1 for object 42 method 8 failed: request for object 42, which has no stub"},
      {"a truncated request: echo without its text", RequestFrame({0, 0, 0, 0, 1, 8, 0, 0, 0}),
       "request 1 for object 0 method 8 failed: message read past its end"},
      {"a request shorter than its header", RequestFrame({0, 0, 0, 0, 1}),
       "request of 5 bytes is shorter than its header"},
      {"a frame above the maximum message size", Frame(settings.maxMessageSize + 1, request, {}),
       "request of 1048577 bytes exceeds the maximum message size 1048576"},
      {"a reply sent to the server", Frame(0, static_cast<unsigned char>(FrameKind::kReply), {}),
       "frame of kind 5 where a request belongs"},
      {"a frame of no known kind", Frame(0, 99, {}), "frame of unknown kind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each case, since the server closes the connection of the one before.
    RawClient raw(SocketPath());
    raw.Write(c.frame);
    EXPECT_EQ(raw.Read(), ReadResult::kClosed);
    // Looked for as soon as the closing is seen, so the server has to write the line before it
    // closes the connection.
    EXPECT_TRUE(NoteContains(c.diagnostic));
    EXPECT_EQ(bystander->echo("unaffected"), "unaffected");
  }
}

TEST_F(UnixSocketTransportTest, ClosesAConnectionWhoseSetupIsNotAHello) {
  ServeEcho(*server, SharedEcho(echo), echo.get());
  const unsigned char hello = static_cast<unsigned char>(FrameKind::kHello);
  // After a first number, a hello carries the count of its modules. The second case counts 1000
  // with four bytes left, and the third counts none but has one byte over; both must be refused as
  // malformed.
  struct Case {
    const char* name;
    Bytes frame;
    std::string diagnostic;
  } cases[] = {
      {"a request before the setup", RequestFrame({0, 0, 0, 0, 1, 9, 0, 0, 0}), "did not open with a hello"},
      {"a hello counting more modules than it holds",
       Frame(12, hello, Concat({Int32Bytes(1), Int32Bytes(1000), Int32Bytes(4)})), "malformed hello frame"},
      {"a hello with bytes after its modules", Frame(9, hello, Concat({Int32Bytes(1), Int32Bytes(0), {7}})),
       "malformed hello frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the greeting, the bad frame is the first thing the server reads on this connection.
    RawClient raw(SocketPath(), false);
    raw.Write(c.frame);
    EXPECT_EQ(raw.Read(), ReadResult::kClosed);
    EXPECT_TRUE(NoteContains(c.diagnostic));
  }
  EXPECT_EQ(RootProxy(Connect())->echo("unaffected"), "unaffected");
}

TEST_F(UnixSocketTransportTest, ASendThatWantsNoReplyReturnsAtOnceAndNoReplyComes) {
  std::atomic<int> pings{0};
  echo->onPing = [&] { ++pings; };
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto connection = Connect();
  EXPECT_EQ(connection->Send(Request(*connection, kPingRequest), false), nullptr);
  // A stray reply to the first request would close the connection.
  EXPECT_EQ(RootProxy(connection)->echo("next"), "next");
  // The echo's reply has arrived, and requests of one connection are served in order, so the ping
  // sent before it must have run.
  EXPECT_EQ(pings, 1);
}

TEST_F(UnixSocketTransportTest, AnswersARequestWhoseStubBuiltNoReplyWithAnEmptyPointerAndGoesOn) {
  auto root = std::make_shared<FunctionStub>([](std::shared_ptr<ByteStream> request) -> std::shared_ptr<ByteStream> {
    // Byte 5 is the lowest byte of the method number: method 1 builds no reply and method 2
    // answers with a 7.
    if (request->Bytes()[5] == 1) return nullptr;
    return ByteStream::FromBytes({7});
  });
  ServeEcho(
      *server, [root](unsigned int, std::shared_ptr<ConnectionHandler>) { return root; }, root.get());
  auto connection = Connect();
  // The caller waits for an answer, so even a missing reply has to be reported to it. The second
  // request shows that the connection stays open and in step.
  EXPECT_EQ(connection->Send(Request(*connection, {0, 0, 0, 0, 1, 1, 0, 0, 0}), true), nullptr);
  auto reply = connection->Send(Request(*connection, {0, 0, 0, 0, 1, 2, 0, 0, 0}), true);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Bytes(), Bytes{7});
}

TEST_F(UnixSocketTransportTest, RefusesToSendARequestAboveTheServersMaximumAndStaysUsable) {
  UnixSocketSettings small = settings;
  small.maxMessageSize = 64;
  // Only the server gets the small limit. The client keeps its larger one, so what stops the call
  // is the server's limit, which the client must know by then.
  server = MakeConnector(small);
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto connection = Connect();
  auto proxy = RootProxy(connection);
  EXPECT_THROW(proxy->echo(std::string(52, 'x')), std::length_error) << "9 + 4 + 52 bytes";
  // 9 + 4 + 51 is 64 bytes, exactly the limit, and it still passes. It also shows that the refused
  // call left nothing half sent.
  EXPECT_EQ(proxy->echo(std::string(51, 'x')), std::string(51, 'x'));
}

TEST_F(UnixSocketTransportTest, ClosesTheConnectionOnAReplyAboveTheClientsMaximum) {
  UnixSocketSettings small = settings;
  small.maxMessageSize = 16;
  // Here the client has the small limit and the server the usual one.
  client = MakeConnector(small);
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto connection = Connect();
  // The request takes 9 + 4 + 50 = 63 bytes, more than the client's own 16, yet it is sent: that
  // limit applies to what the client receives. The reply of 4 + 50 = 54 bytes is what breaks it.
  Bytes echoRequest = Concat({{0, 0, 0, 0, 1, 8, 0, 0, 0}, Int32Bytes(50), Bytes(50, 'y')});
  EXPECT_EQ(connection->Send(Request(*connection, echoRequest), true), nullptr);
  EXPECT_TRUE(NoteContains("reply of 54 bytes exceeds the maximum message size 16"));
  EXPECT_EQ(connection->Send(Request(*connection, kPingRequest), true), nullptr)
      << "a closed connection answers at once";
}

TEST_F(UnixSocketTransportTest, DropsTheStubsOfAConnectionWhoseClientWentAway) {
  std::promise<void> released;
  ServeEcho(*server, EchoPerConnection([&] {
    auto own = std::make_shared<TestEcho>();
    own->onDestroyed = [&] { released.set_value(); };
    return own;
  }),
            echo.get());
  auto connection = Connect();
  // A completed call makes sure that the connection's own implementation exists before the client
  // goes away.
  ASSERT_NE(connection->Send(Request(*connection, kPingRequest), true), nullptr);
  connection.reset();  // no release request: only the end of the stream tells
  released.get_future().wait();
  EXPECT_EQ(server->connectionsEnded, 1);
}

TEST_F(UnixSocketTransportTest, ReleasesEveryImplementationAndEndsItsConnectionsWhenTheServerGoes) {
  // Weak pointers watch the implementations without keeping them alive.
  std::vector<std::weak_ptr<TestEcho>> made;
  // The two connections may run the factory on different threads.
  std::mutex mutex;
  ServeEcho(*server, EchoPerConnection([&] {
    auto own = std::make_shared<TestEcho>();
    std::lock_guard<std::mutex> lock(mutex);
    made.push_back(own);
    return own;
  }),
            echo.get());
  auto first = Connect();
  auto second = Connect();
  for (auto& connection : {first, second}) {
    ASSERT_NE(connection->Send(Request(*connection, kPingRequest), true), nullptr);
  }
  // The checks below do not wait, so destroying the server has to end its connections and release
  // their implementations before it returns.
  server.reset();
  ASSERT_EQ(made.size(), 2u);
  for (auto& implementation : made) EXPECT_TRUE(implementation.expired());
  EXPECT_EQ(first->Send(Request(*first, kPingRequest), true), nullptr);
}

TEST_F(UnixSocketTransportTest, ReplacingTheTransportOfAServingConnectorLetsTheImplementationsItReleasesCallIt) {
  ServeEcho(*server, EchoPerConnection([&] {
    auto own = std::make_shared<TestEcho>();
    // Calls back into the connector from the destructor. If the connector released the
    // implementation while holding a lock that GetTransport needs, the test would hang.
    own->onDestroyed = [&] { server->GetTransport(); };
    return own;
  }),
            echo.get());
  auto connection = Connect();
  ASSERT_NE(connection->Send(Request(*connection, kPingRequest), true), nullptr);
  // Replacing the transport drops the old one with its connections, and so the implementation is
  // destroyed while this call is still running.
  server->SetTransport(std::make_shared<UnixSocketTransport>(settings));
  EXPECT_EQ(connection->Send(Request(*connection, kPingRequest), true), nullptr) << "the old transport is gone";
}

TEST_F(UnixSocketTransportTest, RegisteringAgainLetsTheImplementationOnlyTheOldFactoryHeldCallTheConnector) {
  auto first = std::make_shared<TestEcho>();
  first->onDestroyed = [&] { server->GetTransport(); };
  ServeEcho(*server, SharedEcho(first), first.get());
  // From here on the registered factory holds the last reference to `first`.
  first.reset();
  // The new factory replaces the old one, so the destructor of `first` calls the connector in the
  // middle of this registration. The same connector may register again while it serves, unlike a
  // second one.
  ServeEcho(*server, SharedEcho(echo), echo.get());
  EXPECT_EQ(RootProxy(Connect())->echo("second"), "second");
}

TEST_F(UnixSocketTransportTest, ListsEachServerConnectionWithItsPeerAndItsStubs) {
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto proxy = RootProxy(Connect());
  // An answered call guarantees that the server side of the connection is set up before it is
  // listed.
  proxy->ping();
  auto connections = TransportOf(server)->ServerConnections();
  ASSERT_EQ(connections.size(), 1u);
  // Client and server are the same process, so the peer is the test itself.
  EXPECT_EQ(connections[0].peer.uid, ::geteuid());
  EXPECT_EQ(connections[0].peer.gid, ::getegid());
  EXPECT_EQ(connections[0].peer.pid, ::getpid());
  ASSERT_EQ(connections[0].stubs.size(), 1u);
  EXPECT_EQ(connections[0].stubs[0].objectId, 0);
  EXPECT_EQ(connections[0].stubs[0].name, "Echo");
  // One proxy holds the root object. `proxy` has to live until the list is taken, because its
  // release would change the count.
  EXPECT_EQ(connections[0].stubs[0].referenceCount, 1);
}

TEST_F(UnixSocketTransportTest, TellsTheImplementationWhoseRequestItServes) {
  echo->onEcho = [](const std::string&) {
    std::optional<PeerCredentials> caller = CurrentCaller();
    if (!caller) return std::string("nobody");
    return std::to_string(caller->uid) + " " + std::to_string(caller->gid) + " " + std::to_string(caller->pid);
  };
  ServeEcho(*server, SharedEcho(echo), echo.get());
  EXPECT_EQ(RootProxy(Connect())->echo("who"),
            std::to_string(::geteuid()) + " " + std::to_string(::getegid()) + " " + std::to_string(::getpid()));
  // Asked on the test's own thread, while the echo above asked on the thread that served the
  // request.
  EXPECT_FALSE(CurrentCaller().has_value()) << "a thread serving no request has no caller";
}

// Raises the trace level for one test and clears it again, so that later tests in the same program
// do not trace. The connectors already exist when SetUp runs, so they must follow a level that
// changes after they were made.
class TraceLevelThree : public UnixSocketTransportTest {
 protected:
  void SetUp() override {
    ::setenv("ZDL_TRACE_LEVEL", "3", 1);
    zdl::ReloadTraceLevel();
  }
  void TearDown() override {
    ::unsetenv("ZDL_TRACE_LEVEL");
    zdl::ReloadTraceLevel();
  }
  bool Traced(const std::string& text) const {
    for (const zdl::Line& line : diagnostics.Traces()) {
      // Besides the text, the line has to begin with "connection ", so each message can be traced
      // to its connection.
      if (line.text.find(text) != std::string::npos && line.text.find("connection ") == 0) return true;
    }
    return false;
  }
};

TEST_F(TraceLevelThree, TracesEveryMessageWithItsConnectionObjectMethodAndSize) {
  server->SetProtocolChecksum("0123456789ABCDEF0123456789ABCDEF");
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto proxy = RootProxy(Connect());
  // Checked before the first call, so this line belongs to the setup.
  EXPECT_TRUE(Traced("to service ECHO at " + SocketPath() + ": protocol checksum 0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_EQ(proxy->echo("abc"), "abc");
  // The request is 9 header bytes, 4 for the length and 3 of text, 16 in all; the reply has no
  // such header and takes 4 + 3 = 7. The client's lines name the method as Echo.echo, while the
  // server's give its number 8.
  EXPECT_TRUE(Traced("sends request 1: Echo.echo on object 0, 16 bytes"));
  EXPECT_TRUE(Traced("received request 1: object 0 method 8, 16 bytes"));
  EXPECT_TRUE(Traced("sends reply 1: object 0 method 8, 7 bytes"));
  // The text stops before the duration, which differs from run to run.
  EXPECT_TRUE(Traced("received reply 1: Echo.echo on object 0, 7 bytes, call took "));
}

}  // namespace
}  // namespace zubi_test
