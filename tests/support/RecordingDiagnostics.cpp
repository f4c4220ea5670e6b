#include "RecordingDiagnostics.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace zubi_test {

struct RecordingDiagnostics::State {
  mutable std::mutex mutex;
  std::vector<zdl::Line> traces;
};

RecordingDiagnostics::RecordingDiagnostics() : state_(new State) {
  State* state = state_;
  previous_ = zdl::SetSink([state](const zdl::Line& line) {
    if (line.kind == zdl::Kind::kFatal) throw FatalReport(line);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->traces.push_back(line);
  });
}

RecordingDiagnostics::~RecordingDiagnostics() {
  zdl::SetSink(std::move(previous_));
  delete state_;
}

std::vector<zdl::Line> RecordingDiagnostics::Traces() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->traces;
}

void ExpectReport(const zdl::Line& line, const ExpectedReport& expected) {
  EXPECT_EQ(line.kind, zdl::Kind::kFatal);
  EXPECT_EQ(line.severity, 1);
  EXPECT_EQ(line.code, 11504);
  EXPECT_EQ(line.module, "ZUBI");
  EXPECT_EQ(line.text, expected.text);
  EXPECT_EQ(line.file, expected.file);
  EXPECT_EQ(line.line, expected.line);
  EXPECT_EQ(line.function, expected.function);
}

}  // namespace zubi_test
