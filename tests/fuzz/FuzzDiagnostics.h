#pragma once

#include "RecordingDiagnostics.h"
#include "zdl/zdl_testing.h"

namespace zubi_fuzz {

// Fatal reports become zubi_test::FatalReport exceptions, so an input that
// makes the library report is not mistaken for a crash; trace lines are
// dropped. Installed once, for the whole run.
inline void ThrowOnFatalReports() {
  static const bool installed = [] {
    zdl::SetSink([](const zdl::Line& line) {
      if (line.kind == zdl::Kind::kFatal) throw zubi_test::FatalReport(line);
    });
    return true;
  }();
  (void)installed;
}

}  // namespace zubi_fuzz
