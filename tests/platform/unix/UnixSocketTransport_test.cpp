#include "kep2/UnixSocketTransport.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <thread>

#include "EchoService.h"
#include "RawPeer.h"
#include "RecordingDiagnostics.h"
#include "TemporaryDirectory.h"
#include "UnixSockets.h"
#include "core/LineBudget.h"
#include "kep2/Errors.h"
#include "kep2/PeerCredentials.h"
#include "wire/FrameSocket.h"
#include "wire/SetupMessages.h"
#include "zdl/zdl_testing.h"

namespace zubi_test {
namespace {

using namespace qor::vorkit::kep2;
using testing::HasSubstr;

class UnixSocketTransportTest : public testing::Test {
 protected:
  std::shared_ptr<ConnectionHandler> Connect() { return client->ConnectImpl(kEchoService, "", {"zubi"}); }
  std::string SocketPath() const { return directory.Path() + "/" + kEchoService + ".sock"; }
  bool NoteContains(const std::string& text) const {
    for (const zdl::Line& line : diagnostics.Traces()) {
      if (line.module == "KEP2" && line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  bool LineOf(zdl::Kind kind, const std::string& text) const {
    for (const zdl::Line& line : diagnostics.Traces()) {
      if (line.kind == kind && line.module == "KEP2" && line.text.find(text) != std::string::npos) return true;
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
  // Larger than a socket's buffer: sending waits for the peer to read.
  EXPECT_EQ(proxy->echo(std::string(900000, 'y')), std::string(900000, 'y'));
  int length = -1;
  EXPECT_TRUE(proxy->split("four", length));
  EXPECT_EQ(length, 4);
  proxy->ping();
}

TEST_F(UnixSocketTransportTest, CarriesTheLibrarysBytesUnchangedBothWays) {
  Bytes received;
  Bytes answer;
  for (int i = 0; i < 300; ++i) answer.push_back(static_cast<unsigned char>(i * 37));
  auto root = std::make_shared<FunctionStub>([&](std::shared_ptr<ByteStream> request) {
    received = request->Bytes();
    return ByteStream::FromBytes(answer);
  });
  ServeEcho(
      *server, [root](unsigned int, std::shared_ptr<ConnectionHandler>) { return root; }, root.get());
  auto connection = Connect();
  Bytes sent = {0, 0, 0, 0, 7, 0x0A, 0, 0, 0, 0x00, 0xFF, 0x0D, 0x0A, 0x80};
  auto reply = connection->Send(Request(*connection, sent), true);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(received, sent);
  EXPECT_EQ(reply->Bytes(), answer);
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
  entered.get_future().wait();
  EXPECT_EQ(other->echo("meanwhile"), "meanwhile");
  release.set_value();
  holder.join();
}

TEST_F(UnixSocketTransportTest, NumbersModulesInTheServersOrderAndTellServerFromClient) {
  std::promise<std::shared_ptr<ConnectionHandler>> serverSide;
  ServeEcho(*server,
            [&](unsigned int id, std::shared_ptr<ConnectionHandler> connection) -> std::shared_ptr<IStub> {
              serverSide.set_value(connection);
              return std::make_shared<EchoStub>(echo, static_cast<int>(id), connection);
            },
            echo.get(), {"other", "zubi"});
  auto connection = Connect();
  EXPECT_FALSE(connection->IsServer());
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
    client->ConnectImpl(kEchoService, "", {"zubi", "missing"});
    FAIL() << "connected";
  } catch (const ConnectError& error) {
    EXPECT_THAT(error.what(), HasSubstr("does not serve module missing"));
    EXPECT_THAT(error.what(), HasSubstr(SocketPath()));
  }
  EXPECT_EQ(RootProxy(Connect())->echo("still serving"), "still serving");
}

TEST_F(UnixSocketTransportTest, FailsToConnectAtOnceNamingTheServiceAndThePath) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  } cases[] = {
      {"no server ever ran", [] {}, "it is not running"},
      {"a dead server's socket", [&] { ASSERT_TRUE(LeaveDeadSocket(SocketPath())); }, "it is not running"},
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

TEST_F(UnixSocketTransportTest, GivesUpOnAServerThatDoesNotCompleteTheSetupWithinTheTimeout) {
  struct Case {
    const char* name;
    std::function<void(int)> answer;  // given the accepted socket
  } cases[] = {
      {"a server that never answers",
       [](int fd) {
         unsigned char byte = 0;
         while (::recv(fd, &byte, 1, 0) > 0) {
         }
       }},
      // Each byte comes well within the timeout, the whole never does.
      {"a server answering a byte at a time",
       [](int fd) {
         const Bytes welcome = Frame(1000, static_cast<unsigned char>(FrameKind::kWelcome), Bytes(20, 0));
         for (unsigned char byte : welcome) {
           if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
           std::this_thread::sleep_for(std::chrono::milliseconds(900));
         }
       }},
  };
  settings.setupTimeoutSeconds = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(SocketPath().c_str());
    const int listening = zubi_test::ListenRaw(SocketPath());
    ASSERT_GE(listening, 0);
    std::thread server([&] {
      int fd = ::accept(listening, nullptr, nullptr);
      c.answer(fd);
      ::close(fd);
    });
    try {
      MakeConnector(settings)->ConnectImpl(kEchoService, "", {"zubi"});
      ADD_FAILURE() << "connected";
    } catch (const ConnectError& error) {
      EXPECT_THAT(error.what(), HasSubstr("did not answer the setup within 1 s"));
    }
    server.join();
    ::close(listening);
  }
}

TEST_F(UnixSocketTransportTest, AHostileRefusalReasonReachesTheCallerBoundedAndEscaped) {
  Bytes reason;
  for (int i = 0; reason.size() < 60 * 1024; ++i) {
    const std::string piece = "\x1b[2J\x1b]0;owned\x07line " + std::to_string(i) + "\r\n";
    reason.insert(reason.end(), piece.begin(), piece.end());
  }
  const int listening = zubi_test::ListenRaw(SocketPath());
  ASSERT_GE(listening, 0);
  std::thread refusing([&] {
    int fd = ::accept(listening, nullptr, nullptr);
    const Bytes refused = Frame(static_cast<uint32_t>(reason.size()), static_cast<unsigned char>(FrameKind::kRefused), reason);
    size_t sent = 0;
    while (sent < refused.size()) {
      const ssize_t n = ::send(fd, refused.data() + sent, refused.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  std::string what;
  try {
    Connect();
    ADD_FAILURE() << "connected";
  } catch (const ConnectError& error) {
    what = error.what();
  }
  refusing.join();
  ::close(listening);
  EXPECT_THAT(what, HasSubstr("refused by the service: \\x1b[2J"));
  EXPECT_LT(what.size(), kMaxReasonLength + SocketPath().size() + 100);
  for (char c : what) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << what;
}

TEST_F(UnixSocketTransportTest, RefusesServiceNamesThatCouldLeaveTheRuntimeDirectory) {
  TemporaryDirectory parent;
  settings = UnixSocketSettings::InDirectory(parent.Path() + "/run");
  auto connector = MakeConnector(settings);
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
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((settings.runtimeDirectory + "/ECHO.sock").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u) << "the socket is its owner's only";
}

TEST_F(UnixSocketTransportTest, RefusesARuntimeDirectoryOthersCouldWriteOrThatIsNotOne) {
  const std::string target = directory.Path() + "/target";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> arrange;
    std::string expected;
    std::string suffix = "";  // how the settings name the directory made
  } cases[] = {
      {"writable by others", [](const std::string& d) { ::mkdir(d.c_str(), 0700), ::chmod(d.c_str(), 0703); },
       "writable by group or others"},
      {"writable by its group", [](const std::string& d) { ::mkdir(d.c_str(), 0700), ::chmod(d.c_str(), 0770); },
       "writable by group or others"},
      {"a symbolic link", [&](const std::string& d) { ASSERT_EQ(::symlink(target.c_str(), d.c_str()), 0); },
       "is not a directory but a symbolic link"},
      {"a symbolic link named with a trailing slash",
       [&](const std::string& d) { ASSERT_EQ(::symlink(target.c_str(), d.c_str()), 0); },
       "is not a directory but a symbolic link", "/"},
      {"a symbolic link named with a trailing dot",
       [&](const std::string& d) { ASSERT_EQ(::symlink(target.c_str(), d.c_str()), 0); },
       "is not a directory but a symbolic link", "/."},
      {"a path through a parent component", [&](const std::string& d) { ::mkdir(d.c_str(), 0700); },
       "holds a \"..\" component", "/../target"},
      {"a file", [](const std::string& d) { ::close(::creat(d.c_str(), 0600)); }, "is not a directory"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string created = directory.Path() + "/case" + std::to_string(n++);
    c.arrange(created);
    const std::string path = created + c.suffix;
    auto connector = MakeConnector(UnixSocketSettings::InDirectory(path));
    try {
      ServeEcho(*connector, SharedEcho(echo), echo.get());
      ADD_FAILURE() << "served";
    } catch (const ListenError& error) {
      EXPECT_THAT(error.what(), HasSubstr(created));
      EXPECT_THAT(error.what(), HasSubstr(c.expected));
    }
    try {
      connector->ConnectImpl(kEchoService, "", {"zubi"});
      ADD_FAILURE() << "connected";
    } catch (const ConnectError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.expected));
    }
  }
}

TEST_F(UnixSocketTransportTest, ServesAndReachesEverySocketPathThatFitsAnAddressAndRefusesOneThatDoesNot) {
  const size_t longest = sizeof(sockaddr_un{}.sun_path) - 1;
  const std::string tail = std::string("/") + kEchoService + ".sock";
  for (size_t length : {longest, longest + 1}) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const size_t fill = length - directory.Path().size() - tail.size() - 1;
    const std::string runtime = directory.Path() + "/" + std::string(fill, std::to_string(length).back());
    settings = UnixSocketSettings::InDirectory(runtime);
    auto connector = MakeConnector(settings);
    if (length == longest) {
      ServeEcho(*connector, SharedEcho(echo), echo.get());
      EXPECT_EQ(RootProxy(connector->ConnectImpl(kEchoService, "", {"zubi"}))->echo("fits"), "fits");
    } else {
      EXPECT_THROW(ServeEcho(*connector, SharedEcho(echo), echo.get()), ListenError);
      try {
        connector->ConnectImpl(kEchoService, "", {"zubi"});
        ADD_FAILURE() << "connected";
      } catch (const ConnectError& error) {
        EXPECT_THAT(error.what(), HasSubstr("too long for a Unix socket address"));
      }
    }
  }
}

TEST_F(UnixSocketTransportTest, RefusesARuntimeDirectoryOfAnotherUserUnlessAClientNamedIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  ASSERT_EQ(::chown(directory.Path().c_str(), 65534, 65534), 0);
  EXPECT_THROW(ServeEcho(*server, SharedEcho(echo), echo.get()), ListenError);

  UnixSocketSettings byDefault = settings;
  byDefault.runtimeDirectoryNamed = false;
  try {
    MakeConnector(byDefault)->ConnectImpl(kEchoService, "", {"zubi"});
    ADD_FAILURE() << "connected";
  } catch (const ConnectError& error) {
    EXPECT_THAT(error.what(), HasSubstr("belongs to user 65534"));
  }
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
    EXPECT_THAT(error.what(), HasSubstr("already served by pid " + std::to_string(::getpid())));
  }
  EXPECT_EQ(RootProxy(Connect())->echo("first"), "first");
  server->UnregisterServerImpl();
  ServeEcho(*second, SharedEcho(echo), echo.get());
  EXPECT_EQ(RootProxy(Connect())->echo("second"), "second");
}

TEST_F(UnixSocketTransportTest, ReplacesTheSocketADeadServerLeft) {
  ASSERT_TRUE(LeaveDeadSocket(SocketPath()));
  ServeEcho(*server, SharedEcho(echo), echo.get());
  EXPECT_EQ(RootProxy(Connect())->echo("replaced"), "replaced");
}

TEST_F(UnixSocketTransportTest, StopsAcceptingOnUnregisterButServesOpenConnections) {
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto open = RootProxy(Connect());
  server->UnregisterServerImpl();
  EXPECT_EQ(server->listeningStopped, 1);
  EXPECT_NE(::access(SocketPath().c_str(), F_OK), 0) << "the socket is removed";
  EXPECT_THROW(Connect(), ConnectError);
  EXPECT_EQ(open->echo("still served"), "still served");
  server->UnregisterServerImpl();
  EXPECT_EQ(server->listeningStopped, 1) << "unregistering again changes nothing";
}

TEST_F(UnixSocketTransportTest, ClosesOnlyTheConnectionThatBrokeTheProtocolWithADiagnosticLine) {
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto bystander = RootProxy(Connect());
  const unsigned char request = static_cast<unsigned char>(FrameKind::kRequest);
  struct Case {
    const char* name;
    Bytes frame;
    std::string diagnostic;
  } cases[] = {
      {"a request for an object without a stub", RequestFrame({42, 0, 0, 0, 1, 8, 0, 0, 0}),
       "request 1 for object 42 method 8 failed: object 42 has no stub"},
      {"a truncated request: echo without its text", RequestFrame({0, 0, 0, 0, 1, 8, 0, 0, 0}),
       "request 1 for Echo.echo on object 0 failed: message read past its end"},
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
    RawClient raw(SocketPath());
    raw.Write(c.frame);
    EXPECT_EQ(raw.Read(), ReadResult::kClosed);
    EXPECT_TRUE(NoteContains(c.diagnostic));
    EXPECT_EQ(bystander->echo("unaffected"), "unaffected");
  }
}

TEST_F(UnixSocketTransportTest, ClosesAConnectionWhoseSetupIsNotAHello) {
  ServeEcho(*server, SharedEcho(echo), echo.get());
  const unsigned char hello = static_cast<unsigned char>(FrameKind::kHello);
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
    RawClient raw(SocketPath(), false);
    raw.Write(c.frame);
    EXPECT_EQ(raw.Read(), ReadResult::kClosed);
    EXPECT_TRUE(NoteContains(c.diagnostic));
  }
  EXPECT_EQ(RootProxy(Connect())->echo("unaffected"), "unaffected");
}

// A root stub whose serving throws what `fail` throws, with operation names
// when `named`.
class ThrowingStub : public FunctionStub {
 public:
  ThrowingStub(std::function<void()> fail, bool named)
      : FunctionStub([fail](std::shared_ptr<ByteStream> request) -> std::shared_ptr<ByteStream> {
          if (request->Bytes()[5] == 9) return ByteStream::FromBytes({});
          fail();
          return nullptr;
        }),
        named_(named) {}
  const char* OperationName(int method) const override {
    return named_ && method == 8 ? "Echo.echo" : nullptr;
  }

 private:
  bool named_;
};

TEST_F(UnixSocketTransportTest, AnswersARequestWhoseServingThrewWithAnErrorReplyAndStaysUsable) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    bool named;
    std::string operation;
    std::string text;
    zdl::Kind level;  // of the service's line
  } cases[] = {
      {"a standard exception, named operation", [] { throw std::runtime_error("no such rip unit"); }, true,
       "Echo.echo", "no such rip unit", zdl::Kind::kNote},
      {"a standard exception, unnamed operation", [] { throw std::invalid_argument("bad\nvalue"); }, false,
       "object 0 method 8", "bad\\nvalue", zdl::Kind::kNote},
      {"an allocation failure", [] { throw std::bad_alloc(); }, true, "Echo.echo", "std::bad_alloc",
       zdl::Kind::kError},
      {"something that is no exception", [] { throw 42; }, true, "Echo.echo", "unknown exception", zdl::Kind::kNote},
      {"the runtime's own error, thrown by the implementation",
       [] { throw ProtocolError("a call of the service's own failed"); }, true, "Echo.echo",
       "a call of the service's own failed", zdl::Kind::kError},
      {"another service's error reply, passed on", [] { throw RemoteError("OTHER", "Other.get", "gone"); }, true,
       "Echo.echo", "OTHER: Other.get failed in the service: gone", zdl::Kind::kError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = std::make_shared<ThrowingStub>(c.fail, c.named);
    server = MakeConnector(settings);
    ServeEcho(
        *server, [root](unsigned int, std::shared_ptr<ConnectionHandler>) { return root; }, root.get());
    RawClient raw(SocketPath());
    raw.Write(RequestFrame({0, 0, 0, 0, 1, 8, 0, 0, 0}));
    ASSERT_EQ(raw.Read(), ReadResult::kFrame);
    ASSERT_EQ(raw.header.kind, FrameKind::kError);
    EXPECT_EQ(raw.header.requestId, 1u);
    ErrorReply error = ErrorReply::Decode(*raw.payload);
    EXPECT_EQ(error.operation, c.operation);
    EXPECT_EQ(error.text, c.text);
    EXPECT_TRUE(LineOf(c.level, "request 1: " + c.operation + " failed in the service: " + c.text));
    raw.Write(RequestFrame({0, 0, 0, 0, 1, 9, 0, 0, 0}));
    ASSERT_EQ(raw.Read(), ReadResult::kFrame) << "the connection stays usable";
    EXPECT_EQ(raw.header.kind, FrameKind::kReply);
    server->UnregisterServerImpl();  // the socket is free for the next case at once
  }
}

// The lines holding `text` that were written, and how many lines all the
// peers' lines (those and the ends of connections) said were left out.
struct Written {
  size_t lines = 0;
  unsigned long long leftOut = 0;
};

Written CountLines(const RecordingDiagnostics& diagnostics, const std::string& text) {
  Written written;
  for (const zdl::Line& line : diagnostics.Traces()) {
    if (line.module != "KEP2" || line.kind == zdl::Kind::kTrace) continue;
    if (line.text.find(text) != std::string::npos) ++written.lines;
    unsigned long long count = 0;
    const size_t ended = line.text.find(" ended: ");
    if (ended != std::string::npos && std::sscanf(line.text.c_str() + ended, " ended: %llu", &count) == 1) {
      written.leftOut += count;
    }
    const size_t before = line.text.rfind(" (");
    if (before != std::string::npos && line.text.find("left out before)", before) != std::string::npos &&
        std::sscanf(line.text.c_str() + before, " (%llu", &count) == 1) {
      written.leftOut += count;
    }
  }
  return written;
}

// The two floods a peer can make at will: calls that its service's
// implementation refuses, and connections that break the protocol.
TEST_F(UnixSocketTransportTest, AClientWhoseCallsFailIsAnsweredEveryTimeWhileItsLinesStayWithinItsBudget) {
  auto root = std::make_shared<ThrowingStub>([] { throw std::runtime_error("refused"); }, true);
  ServeEcho(
      *server, [root](unsigned int, std::shared_ptr<ConnectionHandler>) { return root; }, root.get());
  constexpr int kCalls = 400;
  {
    RawClient raw(SocketPath());
    for (int i = 0; i < kCalls; ++i) {
      raw.Write(RequestFrame({0, 0, 0, 0, 1, 8, 0, 0, 0}));
      ASSERT_EQ(raw.Read(), ReadResult::kFrame);
      ASSERT_EQ(raw.header.kind, FrameKind::kError) << "call " << i;
    }
  }
  ASSERT_TRUE(diagnostics.WaitForText(" ended: ")) << "the end of the connection tells what was left out";
  const Written written = CountLines(diagnostics, "failed in the service: refused");
  EXPECT_LT(written.lines, static_cast<size_t>(kCalls) / 4);
  EXPECT_GE(written.lines, static_cast<size_t>(LineBudget::kPeerBurst));
  EXPECT_EQ(written.lines + written.leftOut, static_cast<size_t>(kCalls)) << "every line is written or counted";
  RawClient next(SocketPath());
  next.Write(RequestFrame({0, 0, 0, 0, 1, 9, 0, 0, 0}));
  ASSERT_EQ(next.Read(), ReadResult::kFrame);
  EXPECT_EQ(next.header.kind, FrameKind::kReply) << "the next client is served as before";
}

TEST_F(UnixSocketTransportTest, PeersThatBreakTheProtocolAndReconnectWriteABoundedNumberOfLines) {
  ServeEcho(*server, SharedEcho(echo), echo.get());
  constexpr int kConnections = 300;
  for (int i = 0; i < kConnections; ++i) {
    RawClient raw(SocketPath());
    raw.Write(Frame(0, 99, {}));
    ASSERT_EQ(raw.Read(), ReadResult::kClosed) << "connection " << i << " is closed as before";
  }
  EXPECT_EQ(RootProxy(Connect())->echo("served"), "served");
  const Written written = CountLines(diagnostics, "frame of unknown kind");
  EXPECT_LT(written.lines, static_cast<size_t>(kConnections) / 4);
  EXPECT_GE(written.lines, static_cast<size_t>(LineBudget::kBurst));
}

TEST_F(UnixSocketTransportTest, ClosesAConnectionWhoseSetupIsNotCompleteWithinTheTimeoutHoweverSlowlyItComes) {
  settings.setupTimeoutSeconds = 1;
  server = MakeConnector(settings);
  ServeEcho(*server, SharedEcho(echo), echo.get());
  RawClient raw(SocketPath(), false);
  const Bytes hello = HelloFrame();
  size_t sent = 0;
  while (sent < hello.size() && raw.TryWrite({hello[sent]})) {
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
  }
  EXPECT_LT(sent, hello.size()) << "the server took the whole slow setup";
  EXPECT_EQ(raw.Read(), ReadResult::kClosed);
  EXPECT_TRUE(NoteContains("its setup was not complete within 1 s"));
  EXPECT_EQ(RootProxy(Connect())->echo("served"), "served");
}

TEST_F(UnixSocketTransportTest, RefusesConnectionsBeyondItsLimitNamingItAndAcceptsOnceOneHasGone) {
  settings.maxConnections = 3;
  server = MakeConnector(settings);
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto first = RootProxy(Connect());
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 2; ++i) silent.push_back(std::make_unique<RawClient>(SocketPath(), false));
  try {
    Connect();
    ADD_FAILURE() << "connected beyond the limit";
  } catch (const ConnectError& error) {
    EXPECT_THAT(error.what(),
                HasSubstr("refused by the service: the service holds its limit of 3 connections (KEP2_MAX_CONNECTIONS)"));
  }
  EXPECT_TRUE(NoteContains("refused: the service holds its limit of 3 connections"));
  EXPECT_EQ(first->echo("still served"), "still served");
  silent.pop_back();
  while (TransportOf(server)->ServerConnections().size() > 2) std::this_thread::yield();
  EXPECT_EQ(RootProxy(Connect())->echo("after"), "after");
}

// Bytes of the heap in use, mapped blocks included.
size_t HeapInUse() {
  struct mallinfo2 heap = ::mallinfo2();
  return heap.uordblks + heap.hblkhd;
}

TEST_F(UnixSocketTransportTest, TakesMemoryForAFrameInProportionToWhatHasArrived) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator does not report to mallinfo2";
#endif
  ServeEcho(*server, SharedEcho(echo), echo.get());
  const size_t before = HeapInUse();
  std::vector<std::unique_ptr<RawClient>> promising;
  for (int i = 0; i < 200; ++i) {
    promising.push_back(std::make_unique<RawClient>(SocketPath()));
    promising.back()->Write(
        Frame(settings.maxMessageSize, static_cast<unsigned char>(FrameKind::kRequest), Bytes(100, 0)));
  }
  // Bytes a peer has not read yet stay counted at the sender.
  for (auto& client : promising) {
    int unread = 1;
    while (::ioctl(client->Fd(), SIOCOUTQ, &unread) == 0 && unread > 0) std::this_thread::yield();
  }
  const size_t grown = HeapInUse() - std::min(before, HeapInUse());
  std::cout << "200 frames promising " << settings.maxMessageSize << " bytes, 100 sent: heap grew by " << grown
            << " bytes\n";
  EXPECT_LT(grown, 200u * settings.maxMessageSize / 8) << "a promise is not paid in advance";
}

TEST_F(UnixSocketTransportTest, ASendThatWantsNoReplyReturnsAtOnceAndNoReplyComes) {
  std::atomic<int> pings{0};
  echo->onPing = [&] { ++pings; };
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto connection = Connect();
  EXPECT_EQ(connection->Send(Request(*connection, kPingRequest), false), nullptr);
  // A stray reply to the first request would close the connection.
  EXPECT_EQ(RootProxy(connection)->echo("next"), "next");
  EXPECT_EQ(pings, 1);
}

TEST_F(UnixSocketTransportTest, AnswersARequestWhoseStubBuiltNoReplyWithAnEmptyPointerAndGoesOn) {
  auto root = std::make_shared<FunctionStub>([](std::shared_ptr<ByteStream> request) -> std::shared_ptr<ByteStream> {
    if (request->Bytes()[5] == 1) return nullptr;
    return ByteStream::FromBytes({7});
  });
  ServeEcho(
      *server, [root](unsigned int, std::shared_ptr<ConnectionHandler>) { return root; }, root.get());
  auto connection = Connect();
  EXPECT_EQ(connection->Send(Request(*connection, {0, 0, 0, 0, 1, 1, 0, 0, 0}), true), nullptr);
  auto reply = connection->Send(Request(*connection, {0, 0, 0, 0, 1, 2, 0, 0, 0}), true);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Bytes(), Bytes{7});
}

TEST_F(UnixSocketTransportTest, RefusesToSendARequestAboveTheServersMaximumAndStaysUsable) {
  UnixSocketSettings small = settings;
  small.maxMessageSize = 64;
  server = MakeConnector(small);
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto connection = Connect();
  auto proxy = RootProxy(connection);
  EXPECT_THROW(proxy->echo(std::string(52, 'x')), std::length_error) << "9 + 4 + 52 bytes";
  EXPECT_EQ(proxy->echo(std::string(51, 'x')), std::string(51, 'x'));
}

TEST_F(UnixSocketTransportTest, ClosesTheConnectionOnAReplyAboveTheClientsMaximum) {
  UnixSocketSettings small = settings;
  small.maxMessageSize = 16;
  client = MakeConnector(small);
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto connection = Connect();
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
  ASSERT_NE(connection->Send(Request(*connection, kPingRequest), true), nullptr);
  connection.reset();  // no release request: only the end of the stream tells
  released.get_future().wait();
  EXPECT_EQ(server->connectionsEnded, 1);
}

TEST_F(UnixSocketTransportTest, ReleasesEveryImplementationAndEndsItsConnectionsWhenTheServerGoes) {
  std::vector<std::weak_ptr<TestEcho>> made;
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
  server.reset();
  ASSERT_EQ(made.size(), 2u);
  for (auto& implementation : made) EXPECT_TRUE(implementation.expired());
  EXPECT_EQ(first->Send(Request(*first, kPingRequest), true), nullptr);
}

TEST_F(UnixSocketTransportTest, ReplacingTheTransportOfAServingConnectorLetsTheImplementationsItReleasesCallIt) {
  ServeEcho(*server, EchoPerConnection([&] {
    auto own = std::make_shared<TestEcho>();
    own->onDestroyed = [&] { server->GetTransport(); };
    return own;
  }),
            echo.get());
  auto connection = Connect();
  ASSERT_NE(connection->Send(Request(*connection, kPingRequest), true), nullptr);
  server->SetTransport(std::make_shared<UnixSocketTransport>(settings));
  EXPECT_EQ(connection->Send(Request(*connection, kPingRequest), true), nullptr) << "the old transport is gone";
}

TEST_F(UnixSocketTransportTest, RegisteringAgainLetsTheImplementationOnlyTheOldFactoryHeldCallTheConnector) {
  auto first = std::make_shared<TestEcho>();
  first->onDestroyed = [&] { server->GetTransport(); };
  ServeEcho(*server, SharedEcho(first), first.get());
  first.reset();
  ServeEcho(*server, SharedEcho(echo), echo.get());
  EXPECT_EQ(RootProxy(Connect())->echo("second"), "second");
}

TEST_F(UnixSocketTransportTest, ListsEachServerConnectionWithItsPeerAndItsStubs) {
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto proxy = RootProxy(Connect());
  proxy->ping();
  auto connections = TransportOf(server)->ServerConnections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].peer.uid, ::geteuid());
  EXPECT_EQ(connections[0].peer.gid, ::getegid());
  EXPECT_EQ(connections[0].peer.pid, ::getpid());
  ASSERT_EQ(connections[0].stubs.size(), 1u);
  EXPECT_EQ(connections[0].stubs[0].objectId, 0);
  EXPECT_EQ(connections[0].stubs[0].name, "Echo");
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
  EXPECT_FALSE(CurrentCaller().has_value()) << "a thread serving no request has no caller";
}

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
      if (line.text.find(text) != std::string::npos && line.text.find("connection ") == 0) return true;
    }
    return false;
  }
};

TEST_F(TraceLevelThree, TheServerTellsWhereItListensAndWhenItStops) {
  ServeEcho(*server, SharedEcho(echo), echo.get());
  server->UnregisterServerImpl();
  for (const std::string& expected : {"service ECHO listens at " + SocketPath() + " on a socket it bound",
                                     "service ECHO stopped listening at " + SocketPath()}) {
    bool found = false;
    for (const zdl::Line& line : diagnostics.Traces()) found = found || line.text == expected;
    EXPECT_TRUE(found) << expected;
  }
}

TEST_F(TraceLevelThree, NamesTheOperationOfEachServedRequestAndTheTimeItTook) {
  auto root = std::make_shared<ThrowingStub>([] { throw std::runtime_error("refused"); }, true);
  ServeEcho(
      *server, [root](unsigned int, std::shared_ptr<ConnectionHandler>) { return root; }, root.get());
  RawClient raw(SocketPath());
  raw.Write(RequestFrame({0, 0, 0, 0, 1, 8, 0, 0, 0}));
  ASSERT_EQ(raw.Read(), ReadResult::kFrame);
  EXPECT_TRUE(Traced("received request 1: Echo.echo on object 0, 9 bytes"));
  bool timed = false;
  for (const zdl::Line& line : diagnostics.Traces()) {
    timed = timed || (line.text.find("sends error reply 1: Echo.echo on object 0, 0 bytes, served in ") !=
                          std::string::npos &&
                      line.text.rfind(" us") == line.text.size() - 3);
  }
  EXPECT_TRUE(timed);
}

TEST_F(TraceLevelThree, TracesEveryMessageWithItsConnectionObjectMethodAndSize) {
  server->SetProtocolChecksum("0123456789ABCDEF0123456789ABCDEF");
  ServeEcho(*server, SharedEcho(echo), echo.get());
  auto proxy = RootProxy(Connect());
  EXPECT_TRUE(Traced("to service ECHO at " + SocketPath() + ": protocol checksum 0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_EQ(proxy->echo("abc"), "abc");
  EXPECT_TRUE(Traced("sends request 1: Echo.echo on object 0, 16 bytes"));
  EXPECT_TRUE(Traced("received request 1: Echo.echo on object 0, 16 bytes"));
  EXPECT_TRUE(Traced("sends reply 1: Echo.echo on object 0, 7 bytes, served in "));
  EXPECT_TRUE(Traced("received reply 1: Echo.echo on object 0, 7 bytes, call took "));
}

}  // namespace
}  // namespace zubi_test
