/*
 * Checks how zdl turns log calls into lines and where those lines go. The tests follow a line
 * through its stages: the trace level, the formatting and escaping of a zdl::Line, the sink that
 * receives it, and the bytes that reach standard error when no sink is set. The trace level, the
 * sink, the environment and standard error belong to the whole process, so the fixtures put them
 * back after use. Fatal reports end the process and therefore run in death tests, and the last
 * test shares one pipe between forked writers.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

#include "core/RuntimeLog.h"
#include "zdl/LineSink.h"
#include "zdl/zdl.h"
#include "zdl/zdl_testing.h"

namespace {

class TraceLevel : public testing::Test {
 protected:
  // A null value removes the variable, which is not the same as setting it to some text. The
  // reload has to follow the change, so that trace_enabled answers for the new value within the
  // same process.
  void Set(const char* value) {
    if (value == nullptr) {
      unsetenv("ZDL_TRACE_LEVEL");
    } else {
      setenv("ZDL_TRACE_LEVEL", value, 1);
    }
    zdl::ReloadTraceLevel();
  }
  // Leaves the variable unset for the tests that run later, also when an assertion has failed.
  void TearDown() override { Set(nullptr); }
};

TEST_F(TraceLevel, IsOnForLevelsUpToTheConfiguredOne) {
  // The whole value has to be a number: "2x" does not turn on level 2 although it begins with one.
  // Unset is not the same as "0" either, since level 0 is off in the first case and on in the
  // second.
  struct Case {
    const char* configured;
    int asked;
    bool enabled;
  } cases[] = {
      {nullptr, 0, false}, {nullptr, 2, false}, {"", 2, false},  {"abc", 2, false}, {"2x", 2, false},
      {"1", 2, false},     {"2", 2, true},      {"3", 2, true},  {"0", 0, true},    {"-1", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.configured ? c.configured : "(unset)") + " asked " + std::to_string(c.asked));
    Set(c.configured);
    EXPECT_EQ(trace_enabled(c.asked) != 0, c.enabled);
  }
}

// 2026-12-22T19:05:01.000042Z
const std::chrono::system_clock::time_point kSomeTime =
    std::chrono::system_clock::time_point(std::chrono::seconds(1797966301)) + std::chrono::microseconds(42);

// What every line of this process begins with, made on the thread 77.
std::string Prefix() {
  // The program name and process id differ from run to run, so they are looked up here. The time
  // and the thread 77 have to match what LineOf puts in its lines.
  return std::string("2026-12-22T19:05:01.000042Z ") + program_invocation_short_name + "[" + std::to_string(getpid()) +
         "/77] ";
}

// The two zeros are the severity and code. Of the kinds tested, only a fatal line shows them, so
// the cases built here expect no trace of them.
zdl::Line LineOf(zdl::Kind kind, std::string text) {
  return zdl::Line{kind, 0, 0, "platform/src/X.cpp", 12, "Serve", "KEP2", std::move(text), kSomeTime, 77};
}

TEST(DiagnosticsFormat, WritesTimeProcessAndThreadThenWhatTheLineIs) {
  struct Case {
    zdl::Line line;
    std::string expected;
  } cases[] = {
      {LineOf(zdl::Kind::kTrace, ""), "KEP2 TRACE platform/src/X.cpp:12 Serve"},
      {LineOf(zdl::Kind::kTrace, "hello"), "KEP2 TRACE platform/src/X.cpp:12 Serve: hello"},
      {LineOf(zdl::Kind::kNote, "connection 3 refused"), "KEP2 NOTE platform/src/X.cpp:12 Serve: connection 3 refused"},
      {LineOf(zdl::Kind::kError, "bad frame"), "KEP2 ERROR platform/src/X.cpp:12 Serve: bad frame"},
      {zdl::Line{zdl::Kind::kFatal, 1, 11504, "src\\ZubStub", 156, "qor::iface::zubi::ZubStub::Receive", "ZUBI",
                 "Unsupported method", kSomeTime, 77},
       "ZUBI FATAL severity=1 code=11504 src\\ZubStub:156 qor::iface::zubi::ZubStub::Receive: Unsupported method"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(zdl::Format(c.line), Prefix() + c.expected);
  }
}

TEST(DiagnosticsFormat, WritesTheTimeInUtcWithMicroseconds) {
  zdl::Line line = LineOf(zdl::Kind::kTrace, "");
  // A leap day in a century year, one microsecond short of the next second: the fraction must not
  // round up into the seconds. The epoch below checks that a zero fraction still gets six digits.
  line.time =
      std::chrono::system_clock::time_point(std::chrono::seconds(951782400)) + std::chrono::microseconds(999999);
  // The time takes 27 characters and the space after it makes 28.
  EXPECT_EQ(zdl::Format(line).substr(0, 28), "2000-02-29T00:00:00.999999Z ");
  line.time = std::chrono::system_clock::time_point();
  EXPECT_EQ(zdl::Format(line).substr(0, 28), "1970-01-01T00:00:00.000000Z ");
}

TEST(DiagnosticsFormat, EscapesControlCharactersSoAPeerCannotBreakTheLine) {
  // A newline has a short escape, while the other control characters become \x and two hex digits.
  // DEL, 0x7f, counts as a control although it lies above the printable characters.
  zdl::Line report{zdl::Kind::kFatal, 1, 2, "f", 3, "g", "M", std::string("a\nb\x01\x7f", 5), kSomeTime, 77};
  EXPECT_EQ(zdl::Format(report), Prefix() + "M FATAL severity=1 code=2 f:3 g: a\\nb\\x01\\x7f");
}

TEST(DiagnosticsEscaping, KeepsWellFormedTextAndEscapesWhatATerminalCouldTakeForAControl) {
  // Some literals are split because a hex escape takes every hex digit that follows: "\x9b2J"
  // would be read as \x9b2 and a J. Escaping goes byte by byte and spares what is harmless, so in
  // "\xc3(" only the first byte changes. U+009B is escaped although its encoding is well formed.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8"},
      {"\xc2\x9b" "31m", "\\xc2\\x9b" "31m"},  // U+009B, the C1 control sequence introducer
      {"\x9b" "2J", "\\x9b" "2J"},                // the same as a single byte
      {"\xc3(", "\\xc3("},                          // a sequence cut short
      {"\xe0\x80\x9b", "\\xe0\\x80\\x9b"},             // an overlong encoding of U+001B
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},             // a surrogate
      {"\xe2\x82", "\\xe2\\x82"},                     // ends inside a sequence
  };
  for (const auto& each : cases) EXPECT_EQ(zdl::Escaped(each.text), each.shown) << each.shown;
}

TEST(DiagnosticsPriorities, AreThoseOfSyslog) {
  // In syslog 3 is an error, 5 a notice and 7 a debug message. Fatal and error lines share 3; the
  // journal test below expects the same numbers in angle brackets.
  EXPECT_EQ(zdl::PriorityOf(zdl::Kind::kFatal), 3);
  EXPECT_EQ(zdl::PriorityOf(zdl::Kind::kError), 3);
  EXPECT_EQ(zdl::PriorityOf(zdl::Kind::kNote), 5);
  EXPECT_EQ(zdl::PriorityOf(zdl::Kind::kTrace), 7);
}

// Lines as a sink receives them, with tracing off.
class DiagnosticsLines : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZDL_TRACE_LEVEL");
    zdl::ReloadTraceLevel();
    // The sink holds a pointer to this fixture, so TearDown has to put the previous one back
    // before the fixture is destroyed.
    previous_ = zdl::SetSink([this](const zdl::Line& line) { lines.push_back(line); });
  }
  void TearDown() override { zdl::SetSink(std::move(previous_)); }

  std::vector<zdl::Line> lines;

 private:
  zdl::Sink previous_;
};

TEST_F(DiagnosticsLines, NotesAndErrorsAreWrittenWhateverTheLevelAndSayWhatTheyAre) {
  // The clock is read on both sides of the calls, so each line's own time can be checked against a
  // range.
  const auto before = std::chrono::system_clock::now();
  zdl::LogEvent(zdl::Kind::kNote, "platform/src/A.cpp", 1, "f", "KEP2", "refused");
  zdl::LogEvent(zdl::Kind::kError, "platform/src/A.cpp", 2, "f", "KEP2", "closed");
  zdl::LogEvent(zdl::Kind::kFatal, "platform/src/A.cpp", 3, "f", "KEP2", "no report");
  // Tracing is off in this fixture, yet this line is expected as the fourth: the level does not
  // hold back a direct call to zdl_trc_log.
  zdl_trc_log("src\\zubiConnector", 39, "qor::iface::zubi::IZub::Connect", "ZUBI", zdl_trc_msg("%s", ""));
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].kind, zdl::Kind::kNote);
  EXPECT_EQ(lines[0].text, "refused");
  EXPECT_EQ(lines[1].kind, zdl::Kind::kError);
  EXPECT_EQ(lines[2].kind, zdl::Kind::kError) << "a fatal report is made only by zdl_sds_log";
  EXPECT_EQ(lines[3].kind, zdl::Kind::kTrace);
  for (const zdl::Line& line : lines) {
    EXPECT_EQ(line.thread, static_cast<long>(syscall(SYS_gettid)));
    EXPECT_GE(line.time, before);
    EXPECT_LE(line.time, after);
  }
}

TEST_F(DiagnosticsLines, RuntimeLinesNameTheirSourceFromTheProjectsTop) {
  KEP2_NOTE("note %d", 1);
  KEP2_ERROR("error %d", 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].kind, zdl::Kind::kNote);
  EXPECT_EQ(lines[0].text, "note 1");
  EXPECT_EQ(lines[1].kind, zdl::Kind::kError);
  for (const zdl::Line& line : lines) {
    EXPECT_EQ(line.file, "platform/zdl/Diagnostics_test.cpp") << "a path from its last platform/ on";
    EXPECT_EQ(line.module, "KEP2");
  }
  using qor::vorkit::kep2::detail::ProjectPath;
  EXPECT_STREQ(ProjectPath("/home/b/zubi/platform/src/wire/FrameSocket.cpp"), "platform/src/wire/FrameSocket.cpp");
  // With two platform/ directories in the path, the last one wins. A path without one, as in the
  // next case, comes back whole.
  EXPECT_STREQ(ProjectPath("/srv/platform/zubi/platform/src/A.cpp"), "platform/src/A.cpp");
  EXPECT_STREQ(ProjectPath("A.cpp"), "A.cpp");
}

// Standard error is made a file whose device and inode JOURNAL_STREAM names,
// as systemd does for a service's journal stream, or another file.
class JournalStream : public testing::Test {
 protected:
  // Logs a trace, a note and an error while a temporary file stands in for standard error, and
  // returns what the file then holds. With `named` false, JOURNAL_STREAM gives the right device
  // but an inode one higher, so it names another file.
  std::string WrittenWith(bool named) {
    char path[] = "/tmp/zdl-journal-XXXXXX";
    const int file = mkstemp(path);
    EXPECT_GE(file, 0);
    // The open descriptor keeps the file alive, and its name is gone even if the test stops early.
    unlink(path);
    struct stat status {};
    fstat(file, &status);
    const std::string stream =
        std::to_string(status.st_dev) + ":" + std::to_string(named ? status.st_ino : status.st_ino + 1);
    setenv("JOURNAL_STREAM", stream.c_str(), 1);
    zdl::ReloadTraceLevel();
    // Without a sink of its own zdl writes to standard error, which is what this test reads back.
    zdl::Sink previous = zdl::SetSink(nullptr);
    const int savedError = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    zdl_trc_log("f", 1, "g", "M", zdl_trc_msg("trace"));
    zdl::LogEvent(zdl::Kind::kNote, "f", 2, "g", "M", "note");
    zdl::LogEvent(zdl::Kind::kError, "f", 3, "g", "M", "error");
    // Standard error is restored before the result is checked, so that test failures are reported
    // on the real one.
    dup2(savedError, STDERR_FILENO);
    close(savedError);
    zdl::SetSink(std::move(previous));
    unsetenv("JOURNAL_STREAM");
    zdl::ReloadTraceLevel();
    std::string written(4096, '\0');
    // Both descriptors share one file offset, which stands at the end after the writes, so a plain
    // read would find nothing. Reading from offset 0 avoids that, and the buffer is then cut to
    // the bytes received.
    written.resize(static_cast<size_t>(pread(file, &written[0], written.size(), 0)));
    close(file);
    return written;
  }
};

TEST_F(JournalStream, GivesEachLineItsPriorityWhenStandardErrorIsTheJournal) {
  const std::string written = WrittenWith(true);
  // The pattern has to match the whole output, so an extra line or another order fails too.
  EXPECT_THAT(written, testing::MatchesRegex("<7>[^\n]* M TRACE f:1 g: trace\n"
                                             "<5>[^\n]* M NOTE f:2 g: note\n"
                                             "<3>[^\n]* M ERROR f:3 g: error\n"));
}

TEST_F(JournalStream, WritesNoPriorityToAnotherFile) {
  const std::string written = WrittenWith(false);
  // None of the logged texts holds a '<', so one found here points to a priority.
  EXPECT_EQ(written.find('<'), std::string::npos) << written;
  EXPECT_THAT(written, testing::HasSubstr(" M ERROR f:3 g: error\n"));
}

TEST(DiagnosticsMessages, FormatLikePrintfAndKeepArgumentsAsText) {
  EXPECT_STREQ(zdl_trc_msg("%d-%s", 7, "x"), "7-x");
  // The argument contains conversions of its own. Were the result formatted a second time, %s and
  // %n would look for arguments that were not passed.
  EXPECT_STREQ(zdl_trc_msg("%s", "100% %s %n"), "100% %s %n");
  std::string longText(1000, 'q');
  EXPECT_EQ(zdl_trc_msg("%s", longText.c_str()), longText);
}

TEST(DiagnosticsDeathTest, FatalReportWritesItsLineAndAborts) {
  // This style runs the test binary anew for the child instead of only forking, which matters once
  // a process has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is matched against the child's standard error. Four backslashes in the literal are
  // two in the pattern, which match the single one in src\X.
  EXPECT_DEATH(zdl_sds_log("src\\X", 12, "ns::X::f", "ZUBI", zdl_sds_fatal(1, 11504, "bad %s", "thing")),
               "[0-9T:.-]+Z [^ ]+\\[[0-9]+/[0-9]+\\] ZUBI FATAL severity=1 code=11504 src\\\\X:12 ns::X::f: bad thing");
}

TEST(DiagnosticsDeathTest, ASinkThatReturnsFromAFatalReportStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The sink is replaced inside the statement, so only the child process gets it. It returns
  // normally, which leaves ending the process to zdl_sds_log.
  EXPECT_DEATH(
      {
        zdl::SetSink([](const zdl::Line&) {});
        zdl_sds_log("f", 1, "g", "M", zdl_sds_fatal(1, 2, "x"));
      },
      "");
}

}  // namespace

namespace zubi_test {
namespace {

// Two processes of eight threads each write lines of many lengths, some
// beyond what a pipe takes whole, to one pipe; one of them has made the pipe
// non-blocking, so it meets a full pipe. Every line must come out whole.
TEST(DiagnosticsOnASharedPipe, NoLineOfThreadsAndProcessesIsTornOrLost) {
  constexpr int kProcesses = 2, kThreads = 8, kLinesEach = 150;
  // Linux has a PIPE_BUF of 4096 bytes. A text of 3900 leaves room for what precedes it, 4090 goes
  // over the limit only because of that, and 9000 is over it by itself.
  const size_t kLengths[] = {10, 900, 3900, 4090, 9000};
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int process = 0; process < kProcesses; ++process) {
    writers.push_back(ChildProcess::Fork([&, process](ChildProcess::Channel&) {
      ::close(ends[0]);
      ::dup2(ends[1], STDERR_FILENO);
      // The flag belongs to the open pipe end, which both children inherited, so once set it holds
      // for the other writer as well. The read end is separate and keeps blocking.
      if (process == 1) ::fcntl(STDERR_FILENO, F_SETFL, ::fcntl(STDERR_FILENO, F_GETFL) | O_NONBLOCK);
      zdl::SetSink(nullptr);
      std::vector<std::thread> threads;
      for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
          for (int n = 0; n < kLinesEach; ++n) {
            const size_t length = kLengths[n % (sizeof kLengths / sizeof kLengths[0])];
            // The three numbers identify a line, as in <1.3.7 xxx>, and the closing '>' shows that
            // its text was not cut.
            const std::string text = "<" + std::to_string(process) + "." + std::to_string(thread) + "." +
                                     std::to_string(n) + " " + std::string(length, 'x') + ">";
            zdl::LogEvent(zdl::Kind::kNote, "platform/src/A.cpp", 1, "f", "TEST", text.c_str());
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      return 0;
    }));
  }
  ::close(ends[1]);
  std::string all;
  char buffer[65536];
  // End of file comes only when every write end is closed: the parent's own just above, and those
  // of the children when they exit. The pipe has to be drained before Wait, as the lines are far
  // more than it can hold and the writers would not finish.
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    ASSERT_GT(got, 0) << std::strerror(errno);
    all.append(buffer, static_cast<size_t>(got));
  }
  ::close(ends[0]);
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0);

  std::set<std::string> seen;
  std::istringstream lines(all);
  // The groups are the line's identity, its filling and its end, where "..." marks a text that was
  // cut. Two lines mixed together do not fit the pattern.
  const std::regex whole(R"(\S+Z \S+\[\d+/\d+\] TEST NOTE platform/src/A\.cpp:1 f: <(\d+\.\d+\.\d+) (x*)(>|\.\.\.))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, whole)) << "a torn line: " << line.substr(0, 200);
    // A write of at most PIPE_BUF bytes to a pipe is not mixed with others, and getline has
    // removed the newline that counts towards it. A cut line therefore has 4095 characters here
    // when PIPE_BUF is 4096.
    EXPECT_LE(line.size() + 1, static_cast<size_t>(PIPE_BUF));
    if (parts[3] == "...") {
      EXPECT_EQ(line.size() + 1, static_cast<size_t>(PIPE_BUF)) << "a line is cut only where the pipe needs it";
    }
    EXPECT_TRUE(seen.insert(parts[1]).second) << "written twice: " << parts[1];
  }
  // 2 processes, 8 threads and 150 lines make 2400. As each identity was new when inserted, a
  // smaller set means that lines are missing.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kThreads * kLinesEach)) << "lines were lost";
}

}  // namespace
}  // namespace zubi_test
