/*
 * Pins down the zdl diagnostics: which trace levels are on, how a line is laid out and escaped,
 * how message text is formatted, and that a fatal report ends the process. The level tests set
 * ZDL_TRACE_LEVEL and reload it, and the format tests hand a Line straight to zdl::Format. Fatal
 * reports run as death tests, so the abort and the replaced sink stay in a child process.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "zdl/zdl.h"
#include "zdl/zdl_testing.h"

namespace {

class TraceLevel : public testing::Test {
 protected:
  void Set(const char* value) {
    if (value == nullptr) {
      unsetenv("ZDL_TRACE_LEVEL");
    } else {
      setenv("ZDL_TRACE_LEVEL", value, 1);
    }
    zdl::ReloadTraceLevel();
  }
  void TearDown() override { Set(nullptr); }
};

TEST_F(TraceLevel, IsOnForLevelsUpToTheConfiguredOne) {
  // A level is on when it is at most the configured one: "3" turns on 2, "1" does not. Text that
  // is not wholly a number, such as "2x", turns nothing on, and "-1" turns off even level 0.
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

TEST(DiagnosticsFormat, WritesOneLineWithModuleFileLineFunctionAndText) {
  zdl::Line trace{false, 0, 0, "src\\zubiConnector", 39, "qor::iface::zubi::IZub::Connect", "ZUBI", ""};
  EXPECT_EQ(zdl::Format(trace), "ZUBI TRACE src\\zubiConnector:39 qor::iface::zubi::IZub::Connect");
  trace.text = "hello";
  EXPECT_EQ(zdl::Format(trace), "ZUBI TRACE src\\zubiConnector:39 qor::iface::zubi::IZub::Connect: hello");

  zdl::Line report{true, 1, 11504, "src\\ZubStub", 156, "qor::iface::zubi::ZubStub::Receive", "ZUBI",
                   "Unsupported method"};
  EXPECT_EQ(zdl::Format(report),
            "ZUBI FATAL severity=1 code=11504 src\\ZubStub:156 qor::iface::zubi::ZubStub::Receive: "
            "Unsupported method");
}

TEST(DiagnosticsFormat, EscapesControlCharactersSoAPeerCannotBreakTheLine) {
  // The newline becomes the two characters \n and byte 1 becomes \x01, while 0x7f passes through
  // unchanged.
  zdl::Line report{true, 1, 2, "f", 3, "g", "M", std::string("a\nb\x01\x7f", 5)};
  EXPECT_EQ(zdl::Format(report), "M FATAL severity=1 code=2 f:3 g: a\\nb\\x01\x7f");
}

TEST(DiagnosticsMessages, FormatLikePrintfAndKeepArgumentsAsText) {
  EXPECT_STREQ(zdl_trc_msg("%d-%s", 7, "x"), "7-x");
  // Percent signs inside an argument are text and must not be read as a format again.
  EXPECT_STREQ(zdl_trc_msg("%s", "100% %s %n"), "100% %s %n");
  std::string longText(1000, 'q');
  EXPECT_EQ(zdl_trc_msg("%s", longText.c_str()), longText);
}

TEST(DiagnosticsDeathTest, FatalReportWritesItsLineAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected text is a regular expression, so the doubled backslash matches the single one in
  // src\X.
  EXPECT_DEATH(zdl_sds_log("src\\X", 12, "ns::X::f", "ZUBI", zdl_sds_fatal(1, 11504, "bad %s", "thing")),
               "ZUBI FATAL severity=1 code=11504 src\\\\X:12 ns::X::f: bad thing");
}

TEST(DiagnosticsDeathTest, ASinkThatReturnsFromAFatalReportStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        zdl::SetSink([](const zdl::Line&) {});
        zdl_sds_log("f", 1, "g", "M", zdl_sds_fatal(1, 2, "x"));
      },
      "");
}

}  // namespace
