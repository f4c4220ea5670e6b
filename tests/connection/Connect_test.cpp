/*
 * Runs IZub::Connect against a scripted transport and a recording connection, so no service is
 * needed. A test queues the peer's answer, connects, then checks the bytes sent, the root proxy,
 * the exception or the fatal report. The connector is shared by the whole process, so the fixture
 * puts its transport in before a test and the former one back afterwards. The death test at the
 * end works without the fixture, because it has to see the process really end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "RecordingConnection.h"
#include "RecordingDiagnostics.h"
#include "BitmapProxy.h"
#include "ZubProxy.h"
#include "kep2/Errors.h"
#include "kep2/Transport.h"
#include "zdl/FatalScope.h"
#include "zdl/zdl_testing.h"
#include "zubiConnector.h"

namespace zubi_test {
namespace {

using namespace qor::iface::zubi;
using qor::vorkit::kep2::ConnectError;
using testing::ElementsAre;

// Hands out one scripted connection, or throws as an absent service does.
class ScriptedTransport : public qor::vorkit::kep2::Transport {
 public:
  std::shared_ptr<qor::vorkit::kep2::ConnectionHandler> Connect(const std::string& service, const std::string& options,
                                                              const std::vector<std::string>& modules) override {
    // Recorded before the throw, so a failed attempt is listed too.
    calls.push_back({service, options, modules});
    if (!connection) throw ConnectError("service " + service + " is not there");
    return connection;
  }
  // Listening does nothing because these tests use only the client side.
  void Listen(const std::string&, const std::string&, const std::vector<std::string>&,
              std::shared_ptr<qor::vorkit::kep2::Connector>) override {}
  void StopListening() override {}

  struct Call {
    std::string service, options;
    std::vector<std::string> modules;
  };
  std::vector<Call> calls;
  std::shared_ptr<RecordingConnection> connection;
};

// The reply is the root's identifier, the length of the version and its characters without a
// terminator: for 3 and "1.2.0" that is 4 + 4 + 5 = 13 bytes.
Bytes HandshakeReply(int rootId, const std::string& version) {
  return Concat({Int32Bytes(rootId), Int32Bytes(static_cast<int>(version.size())), Bytes(version.begin(), version.end())});
}

class ConnectTest : public testing::Test {
 protected:
  void SetUp() override {
    // The former transport has to be saved before the next line replaces it.
    previous_ = IZubConnector::Instance()->GetTransport();
    IZubConnector::Instance()->SetTransport(transport);
    transport->connection = connection;
  }
  void TearDown() override {
    IZubConnector::Instance()->SetTransport(previous_);
    unsetenv("ZDL_TRACE_LEVEL");
    // Clearing the variable is not enough: the reload makes the library take up the change, so a
    // level set by one test does not reach the next.
    zdl::ReloadTraceLevel();
  }

  RecordingDiagnostics diagnostics;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>(false, 2);

 private:
  std::shared_ptr<qor::vorkit::kep2::Transport> previous_;
};

TEST_F(ConnectTest, AsksTheRuntimeForTheServiceWithItsModuleAndSendsNineZeroBytes) {
  connection->QueueReply(HandshakeReply(0, "1.2.0"));
  auto zub = IZub::Connect();
  ASSERT_EQ(transport->calls.size(), 1u);
  EXPECT_EQ(transport->calls[0].service, "ZUBI");
  EXPECT_EQ(transport->calls[0].options, "");
  EXPECT_THAT(transport->calls[0].modules, ElementsAre("zubi"));
  // With parentheses this is nine bytes of zero; braces would make it the two bytes 9 and 0.
  EXPECT_EQ(connection->SentRequests().at(0), Bytes(9, 0));
  EXPECT_THAT(connection->AllocatedSizes(), ElementsAre(9));
  EXPECT_EQ(connection->Freed().size(), 1u) << "the handshake reply is given back";
}

TEST_F(ConnectTest, ReturnsARootProxyThatAddressesTheObjectOfTheHandshake) {
  connection->QueueReply(HandshakeReply(3, "1.2.0"));
  auto zub = IZub::Connect();
  auto proxy = std::dynamic_pointer_cast<ZubProxy>(zub);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->GetObjectId(), 3);
  connection->QueueReply({0, 0, 0, 0});
  zub->getRipUnitId();
  // Object 3 as four bytes with the lowest first, module byte 2, then method number 5 in four
  // bytes. The call's result is ignored; it is made only to see this request.
  EXPECT_EQ(connection->LastRequest(), (Bytes{3, 0, 0, 0, 2, 5, 0, 0, 0}));
  EXPECT_EQ(connection->EventsOf(RecordingConnection::Kind::GetModuleId).at(0).name, "zubi");
}

TEST_F(ConnectTest, AcceptsOnlyExactlyTheSameVersion) {
  // These are near misses: a prefix comparison or trimming of blanks would let some of them
  // through.
  for (const char* version : {"1.2.1", "1.2.0 ", "", "1.2", " 1.2.0"}) {
    SCOPED_TRACE(version);
    connection->QueueReply(HandshakeReply(0, version));
    EXPECT_FATAL(IZub::Connect(), std::string("Server version differs from client version (") + version + " != 1.2.0)",
                 "src\\zubiConnector", 87, "qor::iface::zubi::IZubConnector::Connect");
  }
}

TEST_F(ConnectTest, AServersVersionReachesTheReportBoundedAndEscaped) {
  // The cases cover a line break, a terminal control sequence and an overlong text. The escape
  // character comes out as the four characters \x1b, and 100000 letters shrink to 64 followed by
  // three dots.
  const struct {
    std::string version;
    std::string shown;
  } cases[] = {
      {"1.2.0\n", "1.2.0\\n"},
      {"\x1b[2J1.2.0", "\\x1b[2J1.2.0"},
      {std::string(100000, 'v'), std::string(64, 'v') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    connection->QueueReply(HandshakeReply(0, c.version));
    EXPECT_FATAL(IZub::Connect(), "Server version differs from client version (" + c.shown + " != 1.2.0)",
                 "src\\zubiConnector", 87, "qor::iface::zubi::IZubConnector::Connect");
  }
}

TEST_F(ConnectTest, AServerVersionIsNeverTakenForAFormat) {
  // Used as a format, this text would consume arguments that do not exist; passed as an argument,
  // it appears in the report unchanged.
  connection->QueueReply(HandshakeReply(0, "%s%n%x"));
  EXPECT_FATAL(IZub::Connect(), "Server version differs from client version (%s%n%x != 1.2.0)", "src\\zubiConnector",
               87, "qor::iface::zubi::IZubConnector::Connect");
}

TEST_F(ConnectTest, TracesOnEntryOnlyWhenTheLevelAsksForIt) {
  struct Case {
    const char* level;
    // The threshold is level 2: unset and 1 write nothing, 2 and 5 write one line.
    size_t traces;
  } cases[] = {{nullptr, 0}, {"1", 0}, {"2", 1}, {"5", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level ? c.level : "unset");
    if (c.level) {
      setenv("ZDL_TRACE_LEVEL", c.level, 1);
    } else {
      unsetenv("ZDL_TRACE_LEVEL");
    }
    zdl::ReloadTraceLevel();
    // A new recorder per case starts the count at zero, so lines from an earlier level are not
    // counted again.
    RecordingDiagnostics traces;
    connection->QueueReply(HandshakeReply(0, "1.2.0"));
    IZub::Connect();
    ASSERT_EQ(traces.Traces().size(), c.traces);
    if (c.traces == 0) continue;
    const zdl::Line line = traces.Traces()[0];
    EXPECT_EQ(line.file, "src\\zubiConnector");
    EXPECT_EQ(line.line, 39);
    EXPECT_EQ(line.function, "qor::iface::zubi::IZub::Connect");
    EXPECT_EQ(line.module, "ZUBI");
    EXPECT_EQ(line.text, "");
  }
}

TEST_F(ConnectTest, AnAbsentServiceIsACatchableFailure) {
  transport->connection = nullptr;
  EXPECT_THROW(IZub::Connect(), ConnectError);
}

TEST_F(ConnectTest, AConnectionLostBeforeTheHandshakeIsAnsweredIsACatchableFailure) {
  // Here the connection does open but the handshake gets no reply, so the exception comes from the
  // connector and not from the transport.
  connection->QueueLostConnection();
  try {
    IZub::Connect();
    FAIL() << "no exception";
  } catch (const ConnectError& error) {
    EXPECT_THAT(error.what(), testing::HasSubstr("ZUBI"));
  }
}

TEST_F(ConnectTest, ARootThatNamesAnObjectOfAnotherInterfaceIsTheZubDecodeReport) {
  // The variable keeps the proxy alive, since the connection's table only refers to it. Identifier
  // 4 must still belong to a BitmapProxy when the root is decoded.
  auto bitmap = connection->GetOrCreateProxy(4, [&] { return std::make_shared<BitmapProxy>(4, connection); });
  connection->QueueReply(HandshakeReply(4, "1.2.0"));
  EXPECT_FATAL(IZub::Connect(), "Failed to decode Zub", "src\\ZubMarshaller", 59,
               "qor::iface::zubi::ZubMarshaller::Decode");
}

TEST_F(ConnectTest, ARootOfMinusOneIsTheZubDecodeReportNotAnEmptyRoot) {
  connection->QueueReply(HandshakeReply(-1, "1.2.0"));
  EXPECT_FATAL(IZub::Connect(), "Failed to decode Zub", "src\\ZubMarshaller", 59,
               "qor::iface::zubi::ZubMarshaller::Decode");
}

TEST_F(ConnectTest, ATruncatedHandshakeReplyEndsInTheReadError) {
  // The length announces five characters but only two follow, so reading the version fails before
  // any comparison.
  connection->QueueReply(Concat({Int32Bytes(0), Int32Bytes(5), {'1', '.'}}));
  EXPECT_THROW(IZub::Connect(), qor::vorkit::kep2::ReadPastEnd);
}

// Connects to a server of version 1.2.1, in the process or in a scope where
// reports are contained to the connection served, as a service calling out
// as a client from a serving thread would.
void ConnectToAServerOfAnotherVersion(bool contained) {
  auto transport = std::make_shared<ScriptedTransport>();
  transport->connection = std::make_shared<RecordingConnection>();
  transport->connection->QueueReply(HandshakeReply(0, "1.2.1"));
  // The transport is not put back, as this function runs only in the death test's child process.
  IZubConnector::Instance()->SetTransport(transport);
  // The optional lets the scope be entered on condition and still last until the function ends; a
  // plain local inside the if would be gone before Connect runs.
  std::optional<zdl::ContainFatalReports> scope;
  if (contained) scope.emplace();
  IZub::Connect();
}

TEST(ConnectDeathTest, AVersionMismatchEndsTheProcessEvenWhereReportsAreContained) {
  // This style runs the test program anew for the child instead of continuing from a bare fork,
  // which matters once threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The contained case shows the effect of ZUBI_CLIENT_FATAL: with ZUBI_FATAL alone, the report
  // would stay within the scope and the process would go on.
  for (bool contained : {false, true}) {
    SCOPED_TRACE(contained ? "contained" : "plain");
    // The expected text is a regular expression: the dot after src matches the backslash, and the
    // parentheses are escaped to be taken literally.
    EXPECT_DEATH(ConnectToAServerOfAnotherVersion(contained),
                 "ZUBI FATAL severity=1 code=11504 src.zubiConnector:87 qor::iface::zubi::IZubConnector::Connect: "
                 "Server version differs from client version \\(1.2.1 != 1.2.0\\)");
  }
}

}  // namespace
}  // namespace zubi_test
