/*
 * Runs the zubictl program as a child process against a live example service and checks its exit
 * status and both output streams. The fixture points KEP2_RUNTIME_DIR at a temporary directory and
 * waits for the service's "ready" line, so a test's first tool run finds it listening. One-shot
 * commands go through Tool, which is Start followed by Finish; a test that must act while the tool
 * still runs calls the two halves itself. Bitmaps that must outlive a tool run are held over this
 * process's own connection, zub. Shell covers scripted input, and Terminal drives the interactive
 * shell through a pseudo-terminal.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
#include "zubi/InterfaceVersion.h"

namespace zubi_test {
namespace {

using namespace qor::iface::zubi;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// Serves both as the user id a tool runs under and as the group id in KEP2_ALLOW_GROUP.
constexpr int kNobody = 65534;

// WEXITSTATUS yields 0 to 255, so the initial -1 can't be mistaken for an exit status: a tool
// ended by a signal fails a comparison with 0, 1 or 2 alike.
struct ToolRun {
  int status = -1;  // the exit status, -1 when the tool did not exit
  std::string out;
  std::string err;
};

// The example service on a private runtime directory, which this process
// and the tools it runs use too.
class Zubictl : public testing::Test {
 protected:
  // The variable is set before the service starts and before IZub::Connect is called, so both
  // sides look for sockets in the same directory.
  void SetUp() override {
    ::setenv("KEP2_RUNTIME_DIR", directory.Path().c_str(), 1);
    StartService();
  }
  // This process's connection is dropped while the service still runs. service is null when a test
  // has already reaped the process itself, and then there is nothing left to signal.
  void TearDown() override {
    zub.reset();
    if (service) {
      service->Kill(SIGTERM);
      service->Wait();
    }
    ::unsetenv("KEP2_RUNTIME_DIR");
  }

  // Callable again within a test once the earlier service has been stopped and waited for.
  // ASSERT_TRUE returns from this function only; when SetUp is the caller, the fatal failure also
  // keeps the test body from running. The word rip-7 is the rip unit id that the tests expect back
  // from the service.
  void StartService(const std::vector<std::string>& environment = {}) {
    service = ChildProcess::Exec(ZUBI_EXAMPLE_SERVICE, {"rip-7"}, environment);
    ASSERT_TRUE(service->WaitForLine("ready")) << service->Output();
  }

  // The caller owns the running tool and gets its result by passing it to Finish. uid comes before
  // environment here, while ChildProcess::Exec takes them the other way round.
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments, int uid = -1,
                                      const std::vector<std::string>& environment = {}) {
    return ChildProcess::Exec(ZUBICTL, arguments, environment, uid);
  }

  // Output holds the whole text, including lines a test has already taken with ReadLine, so a
  // monitor's opening line appears again in out.
  static ToolRun Finish(ChildProcess& tool) {
    ToolRun run;
    // Reading to the end comes before Wait: a tool that fills its output pipe blocks until someone
    // reads it, and waiting first could then never return.
    tool.ReadToEnd();
    run.out = tool.Output();
    run.err = tool.ErrorOutput();
    int status = tool.Wait();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // The temporary that Start returns lives until the end of the full expression, so the reference
  // Finish works on stays valid throughout.
  ToolRun Tool(const std::vector<std::string>& arguments, int uid = -1,
              const std::vector<std::string>& environment = {}) {
    return Finish(*Start(arguments, uid, environment));
  }

  // The shell with `script` as its standard input, which is then no terminal.
  ToolRun Shell(const std::string& script) {
    const std::string path = directory.Path() + "/script";
    // The temporary stream is closed at the end of this statement, so the whole script is on disk
    // before the shell opens it.
    std::ofstream(path) << script;
    // With sh -c, the words after the script become $0 and $1, here the tool and the script's
    // path, so neither needs escaping. exec replaces sh, which makes the exit status the tool's
    // own.
    auto tool = ChildProcess::Exec("/bin/sh", {"-c", "exec \"$0\" shell < \"$1\"", ZUBICTL, path});
    return Finish(*tool);
  }

  // Connects on first use only, so a monitor started earlier also sees the handshake. The bitmap
  // stays attachable for as long as the caller keeps the returned pointer. On a fresh service the
  // first bitmap gets id 1, which several tests rely on.
  std::shared_ptr<IBitmap> CreateBitmap(int& bitmapId) {
    if (!zub) zub = IZub::Connect();
    std::string ripUnitId;
    BitmapInfo info;
    info.setType(BITMAPTYPE_RGB);
    // Tests recognise this bitmap by its width of 640 in the tool's output.
    info.setPixelWidth(640);
    return zub->create(info, bitmapId, ripUnitId);
  }

  // Builds a JSON string member without escaping, so Quoted("state", "serving") gives
  // "state":"serving". A value holding quotes has to be passed as it looks in the output.
  static std::string Quoted(const std::string& name, const std::string& value) {
    return "\"" + name + "\":\"" + value + "\"";
  }
  // Nothing marks the end of the digits; where the exact number matters, a caller appends the
  // character that follows it, as in Number("references", 1) + "}".
  static std::string Number(const std::string& name, long long value) {
    return "\"" + name + "\":" + std::to_string(value);
  }

  // Declared first and therefore destroyed last, after the connection and the service that use it.
  TemporaryDirectory directory;
  std::unique_ptr<ChildProcess> service;
  // Null until CreateBitmap or the test itself connects.
  std::shared_ptr<IZub> zub;
};

TEST_F(Zubictl, ListTellsServingStaleAndStoppedServicesApart) {
  ASSERT_TRUE(LeaveDeadSocket(directory.Path() + "/OLD.sock"));
  // A lock file naming a pid, with no socket beside it and nobody holding the lock, counts as not
  // running: the number written in it is no proof of life.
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
  // Columns are as wide as their longest cell plus two blanks: "stale socket" has 12 characters,
  // so the 5 of STATE are followed by 9 blanks. A longer state in the same table would shift this
  // header.
  EXPECT_THAT(table.out, HasSubstr("SERVICE  STATE         PID"));
  EXPECT_THAT(table.out, HasSubstr("OLD      stale socket  -"));
}

TEST_F(Zubictl, ListShowsTheSocketOfAKilledServerAsStale) {
  // SIGKILL can't be handled, so the server has no chance to remove its socket. Wait then makes
  // sure it is gone before the tool looks.
  service->Kill(SIGKILL);
  service->Wait();
  // Leaves service null, so TearDown doesn't signal a process that has already been reaped.
  service.reset();
  ToolRun run = Tool({"list", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(Quoted("service", "ZUBI") + "," + Quoted("state", "stale socket") +
                                 ",\"server\":null,\"lock_pid\":null"));
}

TEST_F(Zubictl, ListOfARuntimeDirectoryThatIsNotThereIsAnErrorWithItsReason) {
  // The variable given to the tool alone takes the place of the one SetUp put into this process's
  // environment.
  ToolRun run = Tool({"list", "--json"}, -1, {"KEP2_RUNTIME_DIR=" + directory.Path() + "/absent"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "zubictl: cannot read runtime directory " + directory.Path() +
                         "/absent: No such file or directory\n");
}

// A stopped server's socket still takes connections (the kernel queues
// them): only the missing answer tells it from a serving one.
TEST_F(Zubictl, ListTellsAStoppedServiceFromAServingOne) {
  service->Kill(SIGSTOP);
  ToolRun stopped = Tool({"list", "--json"});
  ToolRun table = Tool({"list"});
  // The service is resumed before the first assertion that can leave the test. A stopped process
  // doesn't act on SIGTERM until it is continued, so TearDown would otherwise wait for it without
  // end.
  service->Kill(SIGCONT);
  ASSERT_EQ(stopped.status, 0) << stopped.err;
  // The pid is reported although the service answers nothing, so it can't come from a reply.
  EXPECT_THAT(stopped.out, HasSubstr(Quoted("service", "ZUBI") + "," + Quoted("state", "not answering") +
                                     ",\"server\":{" + Number("pid", service->Pid())));
  EXPECT_THAT(table.out, HasSubstr("ZUBI     not answering  " + std::to_string(service->Pid())));

  ToolRun resumed = Tool({"list", "--json"});
  EXPECT_THAT(resumed.out, HasSubstr(Quoted("service", "ZUBI") + "," + Quoted("state", "serving")));
}

// What the tool offers to complete after the words typed so far.
TEST_F(Zubictl, CompletionOffersWhatMayFollowTheWordsTyped) {
  ASSERT_TRUE(LeaveDeadSocket(directory.Path() + "/OLD.sock"));
  struct Case {
    // Passed after --complete, complete words only; the word being typed is not among them.
    std::vector<std::string> before;
    std::string offered;  // the words, one a line, joined by blanks
  };
  // An option whose value is free, such as --timeout or --count, offers nothing, while one with a
  // fixed set of values offers the set. Service names come from the runtime directory and include
  // the stale OLD. Leading options with their values are skipped, so the words after --timeout 2
  // complete as they would without it.
  const Case cases[] = {
      {{"--service"}, "OLD ZUBI"},
      {{"--service", "ZUBI", "monitor"}, "--json --count --object --operation --help"},
      {{"--timeout"}, ""},
      {{"--timeout", "2", "--service"}, "OLD ZUBI"},
      {{"--timeout", "2", "attach", "1", "rip-7", "open-file"}, "write read read_compressed update"},
      {{"monitor", "--count"}, ""},
      {{"create", "--type"}, "bw bw_mll bw_rl gray rgb cmyk bw_rl64 ycc"},
      {{"attach", "1", "rip-7"}, "info compressed-info available open open-file create-thumbnail submit-thumbnail notify"},
      {{"attach", "1", "rip-7", "open-file"}, "write read read_compressed update"},
      {{"help"}, "list status introspect connections objects monitor rip-unit-id create attach help shell"},
      {{"frobnicate"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"--complete"};
    arguments.insert(arguments.end(), c.before.begin(), c.before.end());
    ToolRun run = Tool(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string offered = run.out;
    std::replace(offered.begin(), offered.end(), '\n', ' ');
    // The tool ends each word with a newline, so "OLD\nZUBI\n" becomes "OLD ZUBI " with a blank at
    // the end. No offer means no output at all, hence no blank.
    EXPECT_EQ(offered, c.offered + (c.offered.empty() ? "" : " ")) << c.before.back();
  }
  // With no word before it, commands and global options are offered together. release is left out
  // because only the shell knows it.
  ToolRun first = Tool({"--complete"});
  EXPECT_THAT(first.out, AllOf(HasSubstr("list\n"), HasSubstr("shell\n"), HasSubstr("--service\n"),
                               Not(HasSubstr("release\n"))));
  // Unlike list, which fails with status 1 on the same missing directory, completion ends normally
  // and offers nothing.
  ToolRun absent = Tool({"--complete", "--service"}, -1, {"KEP2_RUNTIME_DIR=" + directory.Path() + "/absent"});
  EXPECT_EQ(absent.status, 0);
  EXPECT_EQ(absent.out, "");
}

// The completion as bash runs it: the words typed so far, the reply.
TEST_F(Zubictl, BashCompletesServiceNamesCommandsAndOptions) {
  ASSERT_TRUE(LeaveDeadSocket(directory.Path() + "/ZEBRA.sock"));
  struct Case {
    std::string words;  // after the program, the last one being completed
    std::string reply;
  };
  // The offers are narrowed to those starting with the last word: of write, read, read_compressed
  // and update, the letter r keeps two. ZEBRA and ZUBI share the Z, so one more letter is needed
  // to single one out.
  const Case cases[] = {
      {"--service Z", "ZEBRA ZUBI"},
      {"--service ZU", "ZUBI"},
      {"--service ZUBI intro", "introspect"},
      {"mon", "monitor"},
      {"monitor --o", "--object --operation"},
      {"attach 1 rip-7 open r", "read read_compressed"},
  };
  for (const Case& c : cases) {
    // Sets by hand the variables bash fills for a completion function. The words are pasted in
    // unquoted, so bash splits them at blanks. COMP_CWORD is the index of the last one: for "mon"
    // the array is the program and mon, and the index is 1.
    const std::string script = "source \"$1\"; COMP_WORDS=(\"$2\" " + c.words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _zubictl; echo \"${COMPREPLY[*]}\"";
    // The word "bash" fills $0, which puts the completion file at $1 and the tool at $2.
    auto bash = ChildProcess::Exec("/bin/bash", {"-c", script, "bash", ZUBICTL_COMPLETION, ZUBICTL});
    ToolRun run = Finish(*bash);
    EXPECT_EQ(run.out, c.reply + "\n") << c.words << ": " << run.err;
  }
}

TEST_F(Zubictl, VersionNamesTheToolAndTheInterfaceItSpeaks) {
  ToolRun run = Tool({"--version"});
  EXPECT_EQ(run.status, 0);
  // Built from the constants, so it follows a version change by itself; the status tests spell out
  // 1.2.0 and have to be edited along with it.
  EXPECT_EQ(run.out, std::string("zubictl ") + ZUBI_PROJECT_VERSION + " (interface version " + kInterfaceVersion + ")\n");
}

TEST_F(Zubictl, IntrospectListsEveryOperationWithItsArgumentAndResultTypes) {
  ToolRun json = Tool({"introspect", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The opening and closing braces pin whole entries, method number included, for attach and
  // notify. For create only the text from the operation name to the last result is fixed.
  EXPECT_THAT(json.out, AllOf(HasSubstr(Quoted("interface_version", kInterfaceVersion)),
                              HasSubstr("{" + Number("method", 3) + "," + Quoted("operation", "Zub.attach") + "," +
                                        Quoted("arguments", "int bitmapId, string ripUnitId") + "," +
                                        Quoted("results", "Bitmap bitmap") + "}"),
                              HasSubstr(Quoted("operation", "Zub.create") + "," +
                                        Quoted("arguments", "BitmapInfo info") + "," +
                                        Quoted("results", "Bitmap bitmap, int bitmapId, string ripUnitId")),
                              HasSubstr("{" + Number("method", 15) + "," + Quoted("operation", "Bitmap.notify") + "," +
                                        Quoted("arguments", "") + "," + Quoted("results", "") + "}")));
  ToolRun table = Tool({"introspect"});
  // The blanks are those of the full table's column widths, so adding an operation with a longer
  // name or argument list changes this row too.
  EXPECT_THAT(table.out, AllOf(HasSubstr("METHOD  OPERATION"),
                               HasSubstr("11      Bitmap.open                 (OpenMode mode)                   "
                                         "BitmapData data\n")));
}

TEST_F(Zubictl, StatusMakesTheHandshakeAndReportsTheServerAsTheKernelSeesIt) {
  ToolRun run = Tool({"status", "--json", "--calls", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, AllOf(HasSubstr(Quoted("version", "1.2.0")), HasSubstr("\"version_matches\":true"),
                             HasSubstr(Number("root_object", 0)), HasSubstr(Quoted("rip_unit_id", "rip-7")),
                             HasSubstr("\"server\":{" + Number("pid", service->Pid())),
                             HasSubstr("\"round_trip_ns\":{" + Number("calls", 3))));

  // Without --calls the round trip is measured over 5 calls.
  ToolRun human = Tool({"status"});
  ASSERT_EQ(human.status, 0) << human.err;
  EXPECT_THAT(human.out, AllOf(HasSubstr("1.2.0 (matches)"), HasSubstr("pid " + std::to_string(service->Pid())),
                               HasSubstr("over 5 calls")));
}

TEST_F(Zubictl, CommandsOnAServiceThatIsNotThereFailWithStatusOne) {
  // Both spellings of the option are covered, with the value as a word of its own and after an
  // equals sign.
  const std::vector<std::vector<std::string>> commands = {
      {"--service", "ABSENT", "status"},      {"--service", "ABSENT", "connections"},
      {"--service", "ABSENT", "objects"},     {"--service=ABSENT", "monitor"},
      {"--service", "ABSENT", "rip-unit-id"}, {"--service", "ABSENT", "create"}};
  for (const std::vector<std::string>& command : commands) {
    ToolRun run = Tool(command);
    // Status 1 stands for a command that was well formed but failed; wrong usage ends with 2.
    EXPECT_EQ(run.status, 1) << command[1] << ": " << run.err;
    EXPECT_THAT(run.err, HasSubstr("ABSENT")) << command[1];
  }
}

// A server of another interface version: its handshake answers the root
// and the version "9.9.9".
class OtherVersionStub : public qor::vorkit::kep2::IStub {
 public:
  // Object 0 is the root, the same number the handshake reply carries.
  int GetObjectId() override { return 0; }
  void* GetObject() override { return this; }
  std::shared_ptr<qor::vorkit::kep2::ByteStream> Receive(
      std::shared_ptr<qor::vorkit::kep2::ByteStream> /*request*/,
      std::shared_ptr<qor::vorkit::kep2::ConnectionHandler> /*connection*/) override {
    // The 5 counts the characters of the version after it, least significant byte first, so the
    // two must change together. The request is never looked at: whatever is asked gets these same
    // bytes.
    const unsigned char reply[] = {0, 0, 0, 0, 5, 0, 0, 0, '9', '.', '9', '.', '9'};
    // The pointer pair spans all 13 bytes; the array holds zeros, so it can't be handled as a C
    // string.
    return qor::vorkit::kep2::ByteStream::FromBytes({reply, reply + sizeof reply});
  }
  void IncreaseReferenceCount() override {}
  // Counting is left out: the constant 1 never reports a last reference, and shared pointers
  // decide how long the stub lives.
  int DecreaseReferenceCount(int /*n*/) override { return 1; }
  bool IsValid() override { return true; }
};

TEST_F(Zubictl, StatusReportsAnotherVersionAndEndsNormally) {
  // This second server runs inside the test process, in the same runtime directory as the example
  // service, under the name OTHER.
  auto connector = std::make_shared<qor::vorkit::kep2::Connector>();
  connector->SetTransport(std::make_shared<qor::vorkit::kep2::UnixSocketTransport>(
      qor::vorkit::kep2::UnixSocketSettings::InDirectory(directory.Path())));
  auto stub = std::make_shared<OtherVersionStub>();
  // The registration gets the stub as a raw pointer, and the callback's captured shared_ptr keeps
  // the object alive behind it.
  connector->RegisterServerImpl(
      "OTHER", false, "Zub", stub.get(),
      [stub](unsigned int, std::shared_ptr<qor::vorkit::kep2::ConnectionHandler>) { return stub; }, {"zubi"});

  ToolRun run = Tool({"--service", "OTHER", "status", "--json"});
  EXPECT_EQ(run.status, 1) << run.err;
  // The report is printed even though the status is 1. No round trip is measured once the versions
  // differ.
  EXPECT_THAT(run.out, AllOf(HasSubstr(Quoted("version", "9.9.9")), HasSubstr("\"version_matches\":false"),
                             Not(HasSubstr("round_trip"))));
  ToolRun human = Tool({"--service", "OTHER", "status"});
  EXPECT_THAT(human.out, HasSubstr("9.9.9 (differs from 1.2.0)"));
  ToolRun call = Tool({"--service", "OTHER", "rip-unit-id"});
  EXPECT_EQ(call.status, 1);
  EXPECT_THAT(call.err, HasSubstr("speaks interface version 9.9.9"));
  // The test uses only EXPECT checks, which don't return on failure, so this line is reached and
  // the server is unregistered while its stub still exists.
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
  // Held until the test ends, since each attach below is a separate process with a connection of
  // its own. The id is read back rather than assumed, because the create run above has already
  // used one.
  std::shared_ptr<IBitmap> held = CreateBitmap(bitmapId);
  const std::string id = std::to_string(bitmapId);
  struct Case {
    std::vector<std::string> operation;
    // Empty for an operation without a result, which then has to print nothing.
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
    // An empty string is a substring of any text, so HasSubstr would accept every output here; the
    // comparison with "" is what checks for silence.
    if (c.expected.empty()) {
      EXPECT_EQ(run.out, "") << c.operation[0];
    } else {
      EXPECT_THAT(run.out, HasSubstr(c.expected)) << c.operation[0];
    }
  }
  // What the tool submitted reached the service.
  ASSERT_EQ(held->getInfo().getThumbnails().size(), 1u);
  // 768 is the last word of the submit-thumbnail case. The size check before it keeps index 0
  // valid and shows that create-thumbnail added no entry to the bitmap.
  EXPECT_EQ(held->getInfo().getThumbnails()[0].getSize(), 768);

  ToolRun missing = Tool({"attach", "999", "rip-7", "info"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("no bitmap 999"));
}

TEST_F(Zubictl, AnErrorOfTheServicesImplementationIsPrintedAndEndsWithStatusOne) {
  // The tool passes the width of -1 on, so the refusal comes from the service. Its text is printed
  // after the names of the service and the operation.
  ToolRun run = Tool({"create", "--thumbnail", "-1x0:0"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "zubictl: ZUBI: Zub.create failed in the service: a thumbnail's width, height and size are never "
                     "negative\n");

  // The connection outlives the error: a shell goes on with the next command.
  ToolRun shell = Shell("create --thumbnail -1x0:0\nrip-unit-id\n");
  // The shell keeps the first command's failure as its status although the second one succeeds.
  EXPECT_EQ(shell.status, 1);
  EXPECT_EQ(shell.out, "rip_unit_id  rip-7\n");

  // The count of 2 is used up by the handshake and the create of the single tool run below.
  auto monitor = Start({"monitor", "--json", "--count", "2"});
  std::string line;
  // The monitor's opening line shows that it is watching; a request sent before that could be
  // missed, and the count would then not be reached.
  ASSERT_TRUE(monitor->ReadLine(line));
  Tool({"create", "--thumbnail", "0x0:-5"});
  ToolRun events = Finish(*monitor);
  EXPECT_THAT(events.out, AllOf(HasSubstr(Quoted("operation", "Zub.create")), HasSubstr(Quoted("outcome", "error")),
                                HasSubstr(Quoted("error", "a thumbnail's width, height and size are never negative"))));
}

TEST_F(Zubictl, WrongArgumentsAreOneLineUsageErrorsWithStatusTwo) {
  int bitmapId = 0;
  // A bitmap that really exists makes the attach cases fail for their wrong word and not for an
  // unknown id.
  std::shared_ptr<IBitmap> held = CreateBitmap(bitmapId);
  const std::string id = std::to_string(bitmapId);
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The cases span unknown names, wrong counts and numbers out of range: 99999999999 doesn't fit a
  // 32-bit int and is refused as if it were not a number. An option value may start with a dash,
  // so -1 reaches --timeout and is rejected there.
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
      {{"status", "ZUBI"}, "status: the service is named with --service before the command: zubictl --service ZUBI"},
      {{"monitor", "--service", "ZUBI"}, "monitor: --service goes before the command"},
      {{"monitor", "--object", "one"}, "'one' is not a whole number"},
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
    // One newline means the message is a single line and no usage text follows it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // The service never saw the bad words: the bitmap is as it was.
  EXPECT_TRUE(held->getInfo().getThumbnails().empty());
}

TEST_F(Zubictl, ACallToAServiceThatStoppedAnsweringEndsAtTheTimeoutWithStatusOne) {
  auto shell = Start({"--timeout", "0.3", "shell"});
  shell->WriteInput("rip-unit-id\n");
  std::string line;
  // The first answer proves that the shell has connected and made its handshake. After that only
  // the second call can meet the stopped service.
  ASSERT_TRUE(shell->ReadLine(line));
  EXPECT_THAT(line, HasSubstr("rip-7"));
  ASSERT_TRUE(service->Stop());
  shell->WriteInput("rip-unit-id\n");
  // End of input lets the shell finish after the failed call, so that Finish can return.
  shell->CloseInput();
  ToolRun run = Finish(*shell);
  // Resumed before the checks, because TearDown's SIGTERM has no effect on a service that is still
  // stopped.
  service->Kill(SIGCONT);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("Zub.getRipUnitId got no reply within 0.3"));
}

TEST_F(Zubictl, HelpIsThereForTheToolAndEveryCommand) {
  ToolRun tool = Tool({"--help"});
  EXPECT_EQ(tool.status, 0);
  for (const char* command : {"list", "status", "introspect", "connections", "objects", "monitor", "rip-unit-id",
                              "create", "attach", "shell", "help"}) {
    // The newline before and the blank after tie the name to the start of a help line, so a
    // mention inside some sentence doesn't count.
    EXPECT_THAT(tool.out, HasSubstr(std::string("\n") + command + " ")) << command;
    ToolRun help = Tool({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_THAT(help.out, HasSubstr(std::string("usage: zubictl ") + command)) << command;
  }
  std::istringstream lines(tool.out);
  // The tool's own help is held to 100 columns.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100u) << line;

  // Each table's columns are explained where the command is.
  const std::pair<const char*, std::vector<std::string>> columns[] = {
      {"list", {"SERVICE", "STATE", "PID", "USER", "SOCKET"}},
      {"connections", {"CONN", "PID, UID, GID", "STUBS", "KIND", "PROGRAM"}},
      {"objects", {"OBJECT", "INTERFACE", "REFS", "PROGRAM"}},
      {"introspect", {"METHOD", "OPERATION", "ARGUMENTS", "RESULTS"}},
  };
  for (const auto& [command, names] : columns) {
    ToolRun help = Tool({command, "--help"});
    // A column is explained on a line of its own, indented by two blanks. "PID, UID, GID" is one
    // such entry for three columns.
    for (const std::string& name : names) EXPECT_THAT(help.out, HasSubstr("\n  " + name + " ")) << command;
  }
}

TEST_F(Zubictl, ConnectionsAndObjectsShowEachClientAndTheStubsItHolds) {
  int bitmapId = 0;
  std::shared_ptr<IBitmap> held = CreateBitmap(bitmapId);
  // The service identifies its clients by these ids, so they are taken from this process and
  // compared with what the tool lists.
  const std::string me = Number("pid", getpid()) + "," + Number("uid", geteuid()) + "," + Number("gid", getegid());

  ToolRun connections = Tool({"connections", "--json"});
  ASSERT_EQ(connections.status, 0) << connections.err;
  // Ordinary clients have control false. The tool's own connection is in the list too, and is
  // marked true because it is there to inspect.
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

  // Only the bitmap is given up; zub stays connected, so the entry can't have vanished merely
  // because its client left.
  held.reset();
  ToolRun after = Tool({"objects", "--json"});
  EXPECT_THAT(after.out, Not(HasSubstr(Quoted("interface", "Bitmap"))));
}

TEST_F(Zubictl, MonitorStreamsOneLinePerRequestUntilItHasSeenEnough) {
  // The monitor starts before this process connects, so the handshake is request 1, followed by
  // create, getInfo and notify.
  auto monitor = Start({"monitor", "--json", "--count", "4"});
  std::string line;
  // The text after << is evaluated only when the assertion fails. Run on the good path, Finish
  // would wait for a monitor that has seen no request yet.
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
  // Four events and the opening line, which Finish returns again although ReadLine has taken it.
  // Event i is therefore at index i.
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

TEST_F(Zubictl, MonitorLinesFitOneHundredColumnsAndKeepErrorTextsWhole) {
  // Handshake and call of this process, then the tool's handshake and create.
  auto monitor = Start({"monitor", "--count", "4"});
  std::string line;
  ASSERT_TRUE(monitor->ReadLine(line));
  EXPECT_THAT(line, HasSubstr("monitoring service ZUBI"));
  zub = IZub::Connect();
  zub->getRipUnitId();
  Tool({"create", "--thumbnail", "0x0:-5"});
  ToolRun run = Finish(*monitor);
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string joined;
  for (std::string event; std::getline(lines, event);) {
    EXPECT_LE(event.size(), 100u) << event;
    // Long events are wrapped onto indented lines. Dropping the indent and joining with one blank
    // restores the text, so a message broken between two words is found whole.
    joined += event.substr(event.find_first_not_of(' ')) + " ";
  }
  EXPECT_THAT(joined, AllOf(HasSubstr("Zub.getRipUnitId() -> ripUnitId=\"rip-7\""),
                            HasSubstr("thumbnails=[ThumbnailInfo; width=0; height=0; size=-5])"),
                            HasSubstr("error: a thumbnail's width, height and size are never negative")));
}

TEST_F(Zubictl, MonitorShowsTheDecodedValuesOfTheRequestsItsFiltersKeep) {
  int bitmapId = 0;
  // Connecting before the first monitor starts keeps the handshake out of what the filters see.
  std::shared_ptr<IBitmap> held = CreateBitmap(bitmapId);
  struct Case {
    std::vector<std::string> filter;
    std::vector<std::string> expected;  // one per event, in order
  };
  // Each monitor ends after as many kept events as its case expects. With object 1, getInfo and
  // open fill the count of 2 and the later submit is no longer waited for. An operation filter
  // takes an interface name or a bare operation name. The two dots around rip-7 match a quote
  // escaped in JSON, a backslash and the quote itself.
  const Case cases[] = {
      {{"--object", "1"},
       {Quoted("operation", "Bitmap.getInfo") + ".*" + Quoted("arguments", "") + "," +
            "\"results\":\"info=BitmapInfo.*pixel_width=640",
        Quoted("operation", "Bitmap.open") + ".*" + Quoted("arguments", "mode=OPENMODE_READ") + "," +
            "\"results\":\"data=BitmapData"}},
      {{"--operation", "Zub"},
       {Quoted("operation", "Zub.getRipUnitId") + ".*" + Quoted("arguments", "") + "," +
            "\"results\":\"ripUnitId=..rip-7..\"",
        Quoted("operation", "Zub.attach") + ".*" + "\"arguments\":\"bitmapId=1, ripUnitId=..rip-7..\"," +
            "\"results\":\"bitmap=Bitmap object [0-9]+\""}},
      {{"--operation", "submitThumbnailInfo"},
       {Quoted("arguments", "info=ThumbnailInfo.*width=16.*height=12.*size=192")}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"monitor", "--json", "--count", std::to_string(c.expected.size())};
    arguments.insert(arguments.end(), c.filter.begin(), c.filter.end());
    auto monitor = Start(arguments);
    std::string line;
    ASSERT_TRUE(monitor->ReadLine(line)) << Finish(*monitor).err;
    zub->getRipUnitId();  // object 0: only the Zub filter keeps it, as the last
    held->getInfo();
    held->open(OPENMODE_READ);
    // Kept until the iteration ends, after the monitor has finished, so its release can't fall
    // among the watched requests.
    std::shared_ptr<IBitmap> attached = zub->attach(bitmapId, "rip-7");
    ThumbnailInfo thumbnail;
    thumbnail.setWidth(16);
    thumbnail.setHeight(12);
    thumbnail.setSize(192);
    held->submitThumbnailInfo(thumbnail);
    ToolRun run = Finish(*monitor);
    ASSERT_EQ(run.status, 0) << c.filter[1] << ": " << run.err;
    std::vector<std::string> events;
    std::istringstream lines(run.out);
    for (std::string event; std::getline(lines, event);) events.push_back(event);
    // One more than the kept events, for the opening line at index 0.
    ASSERT_EQ(events.size(), c.expected.size() + 1) << c.filter[1] << ": " << run.out;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_THAT(events[i + 1], testing::ContainsRegex(c.expected[i])) << c.filter[1];
    }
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
  // quit ends the script with success; had the line after it run, its bad type would have made the
  // status 2.
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream output(run.out);
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  // Both creates and attaches are not alike here: create, info, the two objects and bitmaps print
  // one line each, while the submit, the release, the comment and quit print nothing.
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_THAT(lines[0], AllOf(HasSubstr(Number("bitmap_id", 1)), HasSubstr(Quoted("type", "BITMAPTYPE_GRAY"))));
  EXPECT_THAT(lines[1], HasSubstr("\"thumbnails\":[{" + Number("width", 16) + "," + Number("height", 12) + "," +
                                  Number("size", 192) + "}]"));
  // The shell's own connection holds the root and the bitmap, until released.
  EXPECT_THAT(lines[2], HasSubstr(Quoted("program", "zubictl") + ",\"control\":false,\"stubs\":[{" +
                                  Number("object", 0) + "," + Quoted("interface", "Zub")));
  EXPECT_THAT(lines[2], HasSubstr(Quoted("interface", "Bitmap")));
  // bitmaps is a shell command that lists the ids this shell still holds, here before the release.
  EXPECT_THAT(lines[3], HasSubstr("held  1"));
  EXPECT_THAT(lines[4], Not(HasSubstr(Quoted("interface", "Bitmap"))));
}

TEST_F(Zubictl, AShellScriptGoesOnAfterAFailureAndEndsWithTheWorstStatus) {
  ToolRun run = Shell("attach 5 rip-7 info\nrip-unit-id\ncreate --type purple\nrip-unit-id\n");
  // The four commands end with 1, 0, 2 and 0. The result is the highest of them, neither the first
  // failure nor the last status.
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, AllOf(HasSubstr("no bitmap 5"), HasSubstr("'purple' is not one of")));
  EXPECT_EQ(run.out, "rip_unit_id  rip-7\nrip_unit_id  rip-7\n");
}

// zubictl's shell on a pseudo-terminal, as a user types at it.
class Terminal {
 public:
  // Returns early when no terminal can be had, leaving pid_ at -1, which Started reports. The
  // argument and environment arrays are complete before the fork, so the child only makes system
  // calls that are allowed between fork and exec.
  explicit Terminal(const std::vector<std::string>& environment) {
    // O_NOCTTY keeps the new terminal from becoming the test's controlling one, and O_CLOEXEC
    // keeps the master end out of the shell.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const std::string slave = ::ptsname(master_);
    std::vector<std::string> words = {ZUBICTL, "shell"};
    std::vector<char*> argv;
    // execve wants pointers to mutable characters. They point into words, which must not change
    // from here on.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The caller's variables go in front of the inherited ones: getenv returns the first match in
    // glibc, so TERM=xterm wins over the TERM of the test run.
    std::vector<std::string> variables = environment;
    for (char** variable = environ; *variable != nullptr; ++variable) variables.emplace_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      // setsid has left the child without a controlling terminal, so on Linux opening this one
      // without O_NOCTTY makes it that, as it would be for a real user.
      const int fd = ::open(slave.c_str(), O_RDWR);
      // _exit skips the exit handlers and buffered output copied from the test process, which
      // would otherwise run or appear twice.
      if (fd < 0) ::_exit(127);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  // Ends a shell that a failed assertion left running and reaps it. After a successful Exit pid_
  // is -1, so a process number that may have been reused is not signalled.
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool Started() const { return master_ >= 0 && pid_ > 0; }

  // Sends the bytes a keyboard would, so Enter is "\r". A short write counts as a failure.
  void Type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // Reads until what the terminal showed after the last text waited for
  // holds `text`; false when `wait` passes first or the shell ends.
  bool WaitFor(const std::string& text, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    // One deadline covers all the rounds, so output trickling in doesn't extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const size_t at = screen_.find(text);
      if (at != std::string::npos) {
        // Everything up to the end of the match is dropped, so waiting for the next "zubi> " can't
        // be satisfied by the previous prompt.
        screen_.erase(0, at + text.size());
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{master_, POLLIN, 0};
      // A timeout and an interrupted poll are handled alike: the loop goes round and the deadline
      // decides.
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      // On Linux, reading the master fails with EIO once the shell has closed its end, which is
      // how the end of the shell shows here.
      if (got <= 0) return false;
      screen_.append(buffer, static_cast<size_t>(got));
      seen_.append(buffer, static_cast<size_t>(got));
    }
  }
  // Everything shown, for a failure's message.
  const std::string& Seen() const { return seen_; }

  // The shell's exit status, waiting 20 s at most; -1 when it did not end.
  int Exit() {
    // 2000 rounds of 10 ms make up the 20 s.
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The process is reaped, and the destructor must not signal or wait for it again.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      // The text isn't expected to appear, so this reads for the whole 10 ms. Undrained output
      // could fill the terminal's buffer and block the shell before it exits.
      WaitFor("\x01never", std::chrono::milliseconds(10));  // drains the output meanwhile
    }
    return -1;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  // Output not yet consumed by a match in WaitFor.
  std::string screen_;
  // Keeps what screen_ drops, from the first byte on.
  std::string seen_;
};

TEST_F(Zubictl, TheShellAtATerminalRecallsItsHistoryAndCompletesWithTab) {
  Terminal terminal({"TERM=xterm"});
  ASSERT_TRUE(terminal.Started());
  ASSERT_TRUE(terminal.WaitFor("zubi> ")) << terminal.Seen();
  // The hint is shown before the first prompt. WaitFor has already consumed that part of the
  // screen, so the search goes through Seen.
  if (terminal.Seen().find("Tab completes") == std::string::npos) GTEST_SKIP() << "zubictl was built without libedit";
  terminal.Type("rip-unit-id\r");
  // The terminal echoes the typed command with hyphens; the underscores appear only in the answer,
  // so the echo can't satisfy this wait.
  ASSERT_TRUE(terminal.WaitFor("rip_unit_id  rip-7")) << terminal.Seen();
  ASSERT_TRUE(terminal.WaitFor("zubi> ")) << terminal.Seen();
  terminal.Type("\x1b[A\r");  // Up: the last line again
  ASSERT_TRUE(terminal.WaitFor("rip_unit_id  rip-7")) << terminal.Seen();
  ASSERT_TRUE(terminal.WaitFor("zubi> ")) << terminal.Seen();
  terminal.Type("intros\t --js\t\r");  // introspect --json
  ASSERT_TRUE(terminal.WaitFor("\"operation\":\"Bitmap.notify\"")) << terminal.Seen();
  ASSERT_TRUE(terminal.WaitFor("zubi> ")) << terminal.Seen();
  terminal.Type("crea\t --ty\t cm\t\r");  // create --type cmyk
  // The echoed line says cmyk in small letters, so this text proves that the completed command
  // ran.
  ASSERT_TRUE(terminal.WaitFor("BITMAPTYPE_CMYK")) << terminal.Seen();
  terminal.Type("quit\r");
  EXPECT_EQ(terminal.Exit(), 0) << terminal.Seen();
}

// Another user may use the service (the group lets it in) but not look into it.
TEST_F(Zubictl, TheLedgerAndTheMonitorAreRefusedToAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  // The service reads its permitted group from the environment it starts with, so it has to be
  // started anew. Waiting for the old one first frees the service name.
  service->Kill(SIGTERM);
  service->Wait();
  // Mode 0711 lets other users reach a socket in the directory by its name without being able to
  // list the directory.
  ASSERT_EQ(::chmod(directory.Path().c_str(), 0711), 0);
  StartService({"KEP2_ALLOW_GROUP=" + std::to_string(kNobody)});

  // An ordinary call succeeds first, so the refusals below concern the commands and not the access
  // to the service.
  ToolRun call = Tool({"rip-unit-id"}, kNobody);
  ASSERT_EQ(call.status, 0) << call.err;
  for (const char* command : {"connections", "objects", "monitor"}) {
    ToolRun run = Tool({command}, kNobody);
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_THAT(run.err, HasSubstr("user " + std::to_string(kNobody) + " may not inspect service ZUBI: only its own user (" +
                                   std::to_string(geteuid()) + ") and root may"))
        << command;
  }
  // The same command works for the service's own user, here root, so the restart hasn't closed it
  // to everyone.
  EXPECT_EQ(Tool({"objects"}).status, 0);
}

}  // namespace
}  // namespace zubi_test
