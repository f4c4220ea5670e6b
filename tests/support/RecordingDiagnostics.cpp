/*
 * Puts its own sink in place of the current zdl sink and restores the old one at the end, so
 * nested instances must end in reverse order. Lines go into a State shared by the sink and the
 * readers, whose mutex and condition variable let a test wait for text logged by another thread.
 */
#include "RecordingDiagnostics.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace zubi_test {

struct RecordingDiagnostics::State {
  mutable std::mutex mutex;
  std::condition_variable added;
  std::vector<zdl::Line> traces;
};

RecordingDiagnostics::RecordingDiagnostics() : state_(new State) {
  State* state = state_;
  previous_ = zdl::SetSink([state](const zdl::Line& line) {
    // Thrown before the lock and the append, so fatal reports are absent from Traces.
    if (line.kind == zdl::Kind::kFatal) throw FatalReport(line);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->traces.push_back(line);
    state->added.notify_all();
  });
}

RecordingDiagnostics::~RecordingDiagnostics() {
  // The sink must go before the state it points to, or a later line would write to freed memory.
  zdl::SetSink(std::move(previous_));
  delete state_;
}

std::vector<zdl::Line> RecordingDiagnostics::Traces() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->traces;
}

bool RecordingDiagnostics::WaitForText(const std::string& text, std::chrono::seconds longest) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The condition is tested before waiting, so a line recorded before the call counts; each wake
  // searches all lines again.
  return state_->added.wait_for(lock, longest, [&] {
    for (const zdl::Line& line : state_->traces) {
      if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
  });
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
