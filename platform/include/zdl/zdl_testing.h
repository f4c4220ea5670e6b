#pragma once

#include <functional>
#include <string>

// Hooks of the diagnostics library for tests.
namespace zdl {

struct Line {
  bool fatal;
  int severity;  // reports only
  int code;      // reports only
  std::string file;
  int line;
  std::string function;
  std::string module;
  std::string text;
};

// Receives every trace line and report in place of standard error. Given a
// fatal report it must not return: it throws, or ends the process. When it
// returns all the same, the process is aborted as without a sink.
using Sink = std::function<void(const Line&)>;

// Installs `sink` (empty: standard error again) and returns the one before.
Sink SetSink(Sink sink);

// Reads ZDL_TRACE_LEVEL again; the level is otherwise read once.
void ReloadTraceLevel();

// The text of one output line, as written to standard error.
std::string Format(const Line& line);

}  // namespace zdl
