#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "zdl/zdl_testing.h"

namespace zubi_test {

// Thrown in place of ending the process, so a test sees the fatal report and
// the code path behind it is not taken.
struct FatalReport : std::runtime_error {
  explicit FatalReport(zdl::Line line) : std::runtime_error(zdl::Format(line)), line(std::move(line)) {}
  zdl::Line line;
};

// While alive, records every line that is no fatal report (traces, notes and
// errors alike: see each line's kind) and turns every fatal report into a
// FatalReport exception.
class RecordingDiagnostics {
 public:
  RecordingDiagnostics();
  ~RecordingDiagnostics();
  RecordingDiagnostics(const RecordingDiagnostics&) = delete;
  RecordingDiagnostics& operator=(const RecordingDiagnostics&) = delete;

  std::vector<zdl::Line> Traces() const;
  // Waits until a line holding `text` was recorded; false when none was
  // within `longest`.
  bool WaitForText(const std::string& text, std::chrono::seconds longest = std::chrono::seconds(30)) const;

 private:
  struct State;
  State* state_;
  zdl::Sink previous_;
};

// The expected fields of a fatal report, for EXPECT_FATAL.
struct ExpectedReport {
  std::string text;
  std::string file;
  int line;
  std::string function;
};

// Checks that `line` is the library's fatal report with these fields.
void ExpectReport(const zdl::Line& line, const ExpectedReport& expected);

}  // namespace zubi_test

// Runs `statement`, which must end in exactly this fatal report.
#define EXPECT_FATAL(statement, ...)                                          \
  do {                                                                        \
    bool reported_ = false;                                                   \
    try {                                                                     \
      statement;                                                              \
    } catch (const ::zubi_test::FatalReport& report_) {                       \
      reported_ = true;                                                       \
      ::zubi_test::ExpectReport(report_.line, ::zubi_test::ExpectedReport{__VA_ARGS__}); \
    }                                                                         \
    EXPECT_TRUE(reported_) << "no fatal report from " #statement;            \
  } while (false)
