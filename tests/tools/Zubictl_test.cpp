#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "ChildProcess.h"
#include "TemporaryDirectory.h"
#include "UnixSockets.h"
#include "kep2/ByteStream.h"
#include "kep2/ConnectionHandler.h"
#include "kep2/Connector.h"
#include "kep2/IStub.h"
#include "kep2/UnixSocketTransport.h"
#include "zubi/IZub.h"

namespace zubi_test {
namespace {

using namespace qor::iface::zubi;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

constexpr int kNobody = 65534;

struct ToolRun {
  int status = -1;  // the exit status, -1 when the tool did not exit
  std::string out;
  std::string err;
};

// The example service on a private runtime directory, which this process
// and the tools it runs use too.
class Zubictl : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KEP2_RUNTIME_DIR", directory.Path().c_str(), 1);
    StartService();
  }
  void TearDown() override {
    zub.reset();
    if (service) {
      service->Kill(SIGTERM);
      service->Wait();
    }
    ::unsetenv("KEP2_RUNTIME_DIR");
  }

  void StartService(const std::vector<std::string>& environment = {}) {
    service = ChildProcess::Exec(ZUBI_EXAMPLE_SERVICE, {"rip-7"}, environment);
    ASSERT_TRUE(service->WaitForLine("ready")) << service->Output();
  }

  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments, int uid = -1,
                                      const std::vector<std::string>& environment = {}) {
    return ChildProcess::Exec(ZUBICTL, arguments, environment, uid);
  }

  static ToolRun Finish(ChildProcess& tool) {
    ToolRun run;
    tool.ReadToEnd();
    run.out = tool.Output();
    run.err = tool.ErrorOutput();
    int status = tool.Wait();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  ToolRun Tool(const std::vector<std::string>& arguments, int uid = -1,
              const std::vector<std::string>& environment = {}) {
    return Finish(*Start(arguments, uid, environment));
  }

  // The shell with `script` as its standard input, which is then no terminal.
  ToolRun Shell(const std::string& script) {
    const std::string path = directory.Path() + "/script";
    std::ofstream(path) << script;
    auto tool = ChildProcess::Exec("/bin/sh", {"-c", "exec \"$0\" shell < \"$1\"", ZUBICTL, path});
    return Finish(*tool);
  }

  std::shared_ptr<IBitmap> CreateBitmap(int& bitmapId) {
    if (!zub) zub = IZub::Connect();
    std::string ripUnitId;
    BitmapInfo info;
    info.setType(BITMAPTYPE_RGB);
    info.setPixelWidth(640);
    return zub->create(info, bitmapId, ripUnitId);
  }

  static std::string Quoted(const std::string& name, const std::string& value) {
    return "\"" + name + "\":\"" + value + "\"";
  }
  static std::string Number(const std::string& name, long long value) {
    return "\"" + name + "\":" + std::to_string(value);
  }

  TemporaryDirectory directory;
  std::unique_ptr<ChildProcess> service;
  std::shared_ptr<IZub> zub;
};

TEST_F(Zubictl, ListTellsServingStaleAndStoppedServicesApart) {
  ASSERT_TRUE(LeaveDeadSocket(directory.Path() + "/OLD.sock"));
  std::ofstream(directory.Path() + "/GONE.lock") << "12345";

  ToolRun run = Tool({"list", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("{" + Quoted("service", "GONE") + "," + Quoted("state", "not running")));
  EXPECT_THAT(run.out, HasSubstr("{" + Quoted("service", "OLD") + "," + Quoted("state", "stale socket")));
  EXPECT_THAT(run.out, HasSubstr("{" + Quoted("service", "ZUBI") + "," + Quoted("state", "serving") +
                                 ",\"server\":{" + Number("pid", service->Pid()) + "," + Number("uid", geteuid())));
  EXPECT_THAT(run.out, HasSubstr(Number("lock_pid", service->Pid())));

  ToolRun table = Tool({"list"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("SERVICE  STATE         PID"));
  EXPECT_THAT(table.out, HasSubstr("OLD      stale socket  -"));
}

TEST_F(Zubictl, ListShowsTheSocketOfAKilledServerAsStale) {
  service->Kill(SIGKILL);
  service->Wait();
  service.reset();
  ToolRun run = Tool({"list", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(Quoted("service", "ZUBI") + "," + Quoted("state", "stale socket") +
                                 ",\"server\":null,\"lock_pid\":null"));
}

TEST_F(Zubictl, ListOfARuntimeDirectoryThatIsNotThereIsEmpty) {
  ToolRun run = Tool({"list", "--json"}, -1, {"KEP2_RUNTIME_DIR=" + directory.Path() + "/absent"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "{" + Quoted("directory", directory.Path() + "/absent") + ",\"services\":[]}\n");
}

TEST_F(Zubictl, StatusMakesTheHandshakeAndReportsTheServerAsTheKernelSeesIt) {
  ToolRun run = Tool({"status", "--json", "--calls", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, AllOf(HasSubstr(Quoted("version", "1.2.0")), HasSubstr("\"version_matches\":true"),
                             HasSubstr(Number("root_object", 0)), HasSubstr(Quoted("rip_unit_id", "rip-7")),
                             HasSubstr("\"server\":{" + Number("pid", service->Pid())),
                             HasSubstr("\"round_trip_ns\":{" + Number("calls", 3))));

  ToolRun human = Tool({"status"});
  ASSERT_EQ(human.status, 0) << human.err;
  EXPECT_THAT(human.out, AllOf(HasSubstr("1.2.0 (matches)"), HasSubstr("pid " + std::to_string(service->Pid())),
                               HasSubstr("over 5 calls")));
}

TEST_F(Zubictl, CommandsOnAServiceThatIsNotThereFailWithStatusOne) {
  const std::vector<std::vector<std::string>> commands = {
      {"status", "ABSENT"}, {"connections", "ABSENT"}, {"objects", "ABSENT"},
      {"monitor", "ABSENT"}, {"--service", "ABSENT", "rip-unit-id"}, {"--service", "ABSENT", "create"}};
  for (const std::vector<std::string>& command : commands) {
    ToolRun run = Tool(command);
    EXPECT_EQ(run.status, 1) << command[0] << ": " << run.err;
    EXPECT_THAT(run.err, HasSubstr("ABSENT")) << command[0];
  }
}

// A server of another interface version: its handshake answers the root
// and the version "9.9.9".
class OtherVersionStub : public qor::vorkit::kep2::IStub {
 public:
  int GetObjectId() override { return 0; }
  void* GetObject() override { return this; }
  std::shared_ptr<qor::vorkit::kep2::ByteStream> Receive(
      std::shared_ptr<qor::vorkit::kep2::ByteStream> /*request*/,
      std::shared_ptr<qor::vorkit::kep2::ConnectionHandler> /*connection*/) override {
    const unsigned char reply[] = {0, 0, 0, 0, 5, 0, 0, 0, '9', '.', '9', '.', '9'};
    return qor::vorkit::kep2::ByteStream::FromBytes({reply, reply + sizeof reply});
  }
  void IncreaseReferenceCount() override {}
  int DecreaseReferenceCount(int /*n*/) override { return 1; }
  bool IsValid() override { return true; }
};

TEST_F(Zubictl, StatusReportsAnotherVersionAndEndsNormally) {
  auto connector = std::make_shared<qor::vorkit::kep2::Connector>();
  connector->SetTransport(std::make_shared<qor::vorkit::kep2::UnixSocketTransport>(
      qor::vorkit::kep2::UnixSocketSettings::InDirectory(directory.Path())));
  auto stub = std::make_shared<OtherVersionStub>();
  connector->RegisterServerImpl(
      "OTHER", false, "Zub", stub.get(),
      [stub](unsigned int, std::shared_ptr<qor::vorkit::kep2::ConnectionHandler>) { return stub; }, {"zubi"});

  ToolRun run = Tool({"status", "OTHER", "--json"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.out, AllOf(HasSubstr(Quoted("version", "9.9.9")), HasSubstr("\"version_matches\":false"),
                             Not(HasSubstr("round_trip"))));
  ToolRun human = Tool({"status", "OTHER"});
  EXPECT_THAT(human.out, HasSubstr("9.9.9 (differs from 1.2.0)"));
  ToolRun call = Tool({"--service", "OTHER", "rip-unit-id"});
  EXPECT_EQ(call.status, 1);
  EXPECT_THAT(call.err, HasSubstr("speaks interface version 9.9.9"));
  connector->UnregisterServerImpl();
}

TEST_F(Zubictl, CallsReachEveryOperationOfBothInterfaces) {
  ToolRun rip = Tool({"rip-unit-id", "--json"});
  EXPECT_EQ(rip.status, 0) << rip.err;
  EXPECT_EQ(rip.out, "{" + Quoted("rip_unit_id", "rip-7") + "}\n");

  ToolRun created = Tool({"create", "--type", "cmyk", "--pixel-width", "300", "--pixel-height", "200",
                          "--thumbnail", "16x12:192", "--sensitive", "--json"});
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_THAT(created.out, AllOf(HasSubstr(Quoted("type", "BITMAPTYPE_CMYK")), HasSubstr(Number("pixel_width", 300)),
                                 HasSubstr(Number("pixel_height", 200)), HasSubstr("\"sensitive\":true"),
                                 HasSubstr("\"thumbnails\":[{" + Number("width", 16) + "," + Number("height", 12))));

  // attach finds a bitmap only while some client holds it: this process does.
  int bitmapId = 0;
  std::shared_ptr<IBitmap> held = CreateBitmap(bitmapId);
  const std::string id = std::to_string(bitmapId);
  struct Case {
    std::vector<std::string> operation;
    std::string expected;
  };
  const Case cases[] = {
      {{"info"}, Number("pixel_width", 640)},
      {{"compressed-info"}, Quoted("type", "BITMAPTYPE_RGB")},
      {{"available"}, "\"available\":"},
      {{"open", "read"}, "\"offset\":"},
      {{"open-file", "update"}, "\"file_name\":"},
      {{"create-thumbnail"}, "\"thumbnail\":"},
      {{"submit-thumbnail", "32", "24", "768"}, ""},
      {{"notify"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"attach", id, "rip-7"};
    arguments.insert(arguments.end(), c.operation.begin(), c.operation.end());
    arguments.push_back("--json");
    ToolRun run = Tool(arguments);
    EXPECT_EQ(run.status, 0) << c.operation[0] << ": " << run.err;
    if (c.expected.empty()) {
      EXPECT_EQ(run.out, "") << c.operation[0];
    } else {
      EXPECT_THAT(run.out, HasSubstr(c.expected)) << c.operation[0];
    }
  }
  // What the tool submitted reached the service.
  ASSERT_EQ(held->getInfo().getThumbnails().size(), 1u);
  EXPECT_EQ(held->getInfo().getThumbnails()[0].getSize(), 768);

  ToolRun missing = Tool({"attach", "999", "rip-7", "info"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("no bitmap 999"));
}

TEST_F(Zubictl, AnErrorOfTheServicesImplementationIsPrintedAndEndsWithStatusOne) {
  ToolRun run = Tool({"create", "--thumbnail", "-1x0:0"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "zubictl: ZUBI: Zub.create failed in the service: a thumbnail's width, height and size are never "
                     "negative\n");

  // The connection outlives the error: a shell goes on with the next command.
  ToolRun shell = Shell("create --thumbnail -1x0:0\nrip-unit-id\n");
  EXPECT_EQ(shell.status, 1);
  EXPECT_EQ(shell.out, "rip_unit_id  rip-7\n");

  auto monitor = Start({"monitor", "--json", "--count", "2"});
  std::string line;
  ASSERT_TRUE(monitor->ReadLine(line));
  Tool({"create", "--thumbnail", "0x0:-5"});
  ToolRun events = Finish(*monitor);
  EXPECT_THAT(events.out, AllOf(HasSubstr(Quoted("operation", "Zub.create")), HasSubstr(Quoted("outcome", "error")),
                                HasSubstr(Quoted("error", "a thumbnail's width, height and size are never negative"))));
}

TEST_F(Zubictl, WrongArgumentsAreOneLineUsageErrorsWithStatusTwo) {
  int bitmapId = 0;
  std::shared_ptr<IBitmap> held = CreateBitmap(bitmapId);
  const std::string id = std::to_string(bitmapId);
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"create", "--type", "purple"}, "'purple' is not one of bw, bw_mll, bw_rl, gray, rgb, cmyk, bw_rl64, ycc"},
      {{"attach", id, "rip-7", "open", "sideways"}, "'sideways' is not one of write, read, read_compressed, update"},
      {{"attach", id, "rip-7", "paint"}, "'paint' is not one of info, compressed-info"},
      {{"attach", id, "rip-7", "open"}, "open takes 1 argument"},
      {{"attach", id, "rip-7", "submit-thumbnail", "1", "x", "3"}, "'x' is not a whole number"},
      {{"create", "--pixel-width", "99999999999"}, "is not a whole number"},
      {{"create", "--colour", "red"}, "unknown option --colour"},
      {{"status", "--calls", "0"}, "--calls takes 1 to"},
      {{"list", "extra"}, "unexpected argument extra"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"release", "1"}, "unknown command 'release'"},
      {{"--timeout", "soon", "rip-unit-id"}, "--timeout soon is not a number of seconds"},
      {{"--timeout", "-1", "rip-unit-id"}, "--timeout -1 is not a number of seconds"},
      {{}, "no command given"},
  };
  for (const Case& c : cases) {
    ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // The service never saw the bad words: the bitmap is as it was.
  EXPECT_TRUE(held->getInfo().getThumbnails().empty());
}

TEST_F(Zubictl, ACallToAServiceThatStoppedAnsweringEndsAtTheTimeoutWithStatusOne) {
  auto shell = Start({"--timeout", "0.3", "shell"});
  shell->WriteInput("rip-unit-id\n");
  std::string line;
  ASSERT_TRUE(shell->ReadLine(line));
  EXPECT_THAT(line, HasSubstr("rip-7"));
  ASSERT_TRUE(service->Stop());
  shell->WriteInput("rip-unit-id\n");
  shell->CloseInput();
  ToolRun run = Finish(*shell);
  service->Kill(SIGCONT);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("Zub.getRipUnitId got no reply within 0.3"));
}

TEST_F(Zubictl, HelpIsThereForTheToolAndEveryCommand) {
  ToolRun tool = Tool({"--help"});
  EXPECT_EQ(tool.status, 0);
  for (const char* command : {"list", "status", "connections", "objects", "monitor", "rip-unit-id", "create", "attach",
                              "shell", "help"}) {
    EXPECT_THAT(tool.out, HasSubstr(std::string("\n") + command + " ")) << command;
    ToolRun help = Tool({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_THAT(help.out, HasSubstr(std::string("usage: zubictl ") + command)) << command;
  }
  std::istringstream lines(tool.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100u) << line;
}

TEST_F(Zubictl, ConnectionsAndObjectsShowEachClientAndTheStubsItHolds) {
  int bitmapId = 0;
  std::shared_ptr<IBitmap> held = CreateBitmap(bitmapId);
  const std::string me = Number("pid", getpid()) + "," + Number("uid", geteuid()) + "," + Number("gid", getegid());

  ToolRun connections = Tool({"connections", "--json"});
  ASSERT_EQ(connections.status, 0) << connections.err;
  EXPECT_THAT(connections.out, HasSubstr(me + "," + Quoted("program", "zubictl_test") + ",\"control\":false"));
  EXPECT_THAT(connections.out, HasSubstr(Quoted("program", "zubictl") + ",\"control\":true"));

  ToolRun objects = Tool({"objects", "--json"});
  ASSERT_EQ(objects.status, 0) << objects.err;
  EXPECT_THAT(objects.out, HasSubstr("{" + Number("object", 0) + "," + Quoted("interface", "Zub")));
  EXPECT_THAT(objects.out, HasSubstr("{" + Number("object", 1) + "," + Quoted("interface", "Bitmap") + "," +
                                     Number("references", 1) + "}"));

  ToolRun table = Tool({"objects"});
  EXPECT_THAT(table.out, HasSubstr("OBJECT  INTERFACE  REFS  PROGRAM"));
  EXPECT_THAT(table.out, HasSubstr("1       Bitmap     1     zubictl_test"));

  held.reset();
  ToolRun after = Tool({"objects", "--json"});
  EXPECT_THAT(after.out, Not(HasSubstr(Quoted("interface", "Bitmap"))));
}

TEST_F(Zubictl, MonitorStreamsOneLinePerRequestUntilItHasSeenEnough) {
  auto monitor = Start({"monitor", "--json", "--count", "4"});
  std::string line;
  ASSERT_TRUE(monitor->ReadLine(line)) << Finish(*monitor).err;
  ASSERT_EQ(line, "{" + Quoted("monitoring", "ZUBI") + "}");

  int bitmapId = 0;
  std::shared_ptr<IBitmap> held = CreateBitmap(bitmapId);  // handshake, create
  held->getInfo();
  held->notify();
  ToolRun run = Finish(*monitor);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> events;
  std::istringstream lines(run.out);
  for (std::string event; std::getline(lines, event);) events.push_back(event);
  ASSERT_EQ(events.size(), 5u) << run.out;
  for (int i = 1; i <= 4; ++i) {
    EXPECT_THAT(events[i], AllOf(HasSubstr(Number("request", i)), HasSubstr("\"operation\":\""),
                                 HasSubstr("\"request_bytes\":"), HasSubstr(Quoted("outcome", "reply"))))
        << events[i];
  }
  EXPECT_THAT(events[1], HasSubstr(Quoted("operation", "Zub.handshake") + "," + Number("object", 0)));
  EXPECT_THAT(events[2], HasSubstr(Quoted("operation", "Zub.create") + "," + Number("object", 0)));
  EXPECT_THAT(events[3], HasSubstr(Quoted("operation", "Bitmap.getInfo") + "," + Number("object", 1)));
  EXPECT_THAT(events[4], HasSubstr(Quoted("operation", "Bitmap.notify") + "," + Number("object", 1)));
}

TEST_F(Zubictl, MonitorLinesFitOneHundredColumns) {
  auto monitor = Start({"monitor", "--count", "2"});
  std::string line;
  ASSERT_TRUE(monitor->ReadLine(line));
  EXPECT_THAT(line, HasSubstr("monitoring service ZUBI"));
  zub = IZub::Connect();
  zub->getRipUnitId();
  ToolRun run = Finish(*monitor);
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  for (std::string event; std::getline(lines, event);) {
    EXPECT_LE(event.size(), 100u) << event;
    EXPECT_THAT(event, Not(HasSubstr("\"")));
  }
}

TEST_F(Zubictl, AShellScriptCreatesSubmitsReadsAndSeesItsBitmapInObjects) {
  ToolRun run = Shell(
      "# one connection for all of it\n"
      "create --type gray --pixel-width 64 --json\n"
      "attach 1 rip-7 submit-thumbnail 16 12 192\n"
      "attach 1 rip-7 info --json\n"
      "objects --json\n"
      "bitmaps\n"
      "release 1\n"
      "objects --json\n"
      "quit\n"
      "create --type never-reached\n");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream output(run.out);
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_THAT(lines[0], AllOf(HasSubstr(Number("bitmap_id", 1)), HasSubstr(Quoted("type", "BITMAPTYPE_GRAY"))));
  EXPECT_THAT(lines[1], HasSubstr("\"thumbnails\":[{" + Number("width", 16) + "," + Number("height", 12) + "," +
                                  Number("size", 192) + "}]"));
  // The shell's own connection holds the root and the bitmap, until released.
  EXPECT_THAT(lines[2], HasSubstr(Quoted("program", "zubictl") + ",\"control\":false,\"stubs\":[{" +
                                  Number("object", 0) + "," + Quoted("interface", "Zub")));
  EXPECT_THAT(lines[2], HasSubstr(Quoted("interface", "Bitmap")));
  EXPECT_THAT(lines[3], HasSubstr("held  1"));
  EXPECT_THAT(lines[4], Not(HasSubstr(Quoted("interface", "Bitmap"))));
}

TEST_F(Zubictl, AShellScriptGoesOnAfterAFailureAndEndsWithTheWorstStatus) {
  ToolRun run = Shell("attach 5 rip-7 info\nrip-unit-id\ncreate --type purple\nrip-unit-id\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, AllOf(HasSubstr("no bitmap 5"), HasSubstr("'purple' is not one of")));
  EXPECT_EQ(run.out, "rip_unit_id  rip-7\nrip_unit_id  rip-7\n");
}

// Another user may use the service (the group lets it in) but not look into it.
TEST_F(Zubictl, TheLedgerAndTheMonitorAreRefusedToAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  service->Kill(SIGTERM);
  service->Wait();
  ASSERT_EQ(::chmod(directory.Path().c_str(), 0711), 0);
  StartService({"KEP2_ALLOW_GROUP=" + std::to_string(kNobody)});

  ToolRun call = Tool({"rip-unit-id"}, kNobody);
  ASSERT_EQ(call.status, 0) << call.err;
  for (const char* command : {"connections", "objects", "monitor"}) {
    ToolRun run = Tool({command}, kNobody);
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_THAT(run.err, HasSubstr("user " + std::to_string(kNobody) + " may not inspect service ZUBI: only its own user (" +
                                   std::to_string(geteuid()) + ") and root may"))
        << command;
  }
  EXPECT_EQ(Tool({"objects"}).status, 0);
}

}  // namespace
}  // namespace zubi_test
