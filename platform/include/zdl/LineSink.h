#pragma once

#include <chrono>
#include <functional>
#include <string>

// The lines of the diagnostics library, and where they go.
//
// By default every line is written to standard error as Format writes it,
// one write per line. A program may route the lines elsewhere instead, for
// example to syslog:
//
//   zdl::SetSink([](const zdl::Line& line) {
//     syslog(zdl::PriorityOf(line.kind), "%s", zdl::Format(line).c_str());
//     if (line.kind == zdl::Kind::kFatal) std::abort();
//   });
namespace zdl {

// What a line is.
enum class Kind {
  kTrace,  // written when tracing is on at the caller's level
  kNote,   // always written: an event an operator should see that is no fault
  kError,  // always written: a fault of a peer or of the system
  kFatal,  // a fatal report; the process (or the connection served) ends
};

// One trace line, note, error or fatal report, as a sink receives it.
struct Line {
  Kind kind;  // what it is
  int severity;  // fatal reports only
  int code;      // fatal reports only
  std::string file;  // where it was made
  int line;  // its line
  std::string function;  // its function
  std::string module;  // the module, such as KEP2 or ZUBI
  std::string text;  // the line's text
  std::chrono::system_clock::time_point time;  // when the line was made
  long thread;                                 // the kernel's id of the thread that made it
};

// Receives every line in place of standard error, on the thread that made
// it, possibly on several threads at once. Given a fatal report it must not
// return: it throws, or ends the process. When it returns all the same, the
// report goes on as without a sink (the process ends, or the served
// connection where reports are contained).
using Sink = std::function<void(const Line&)>;

// Installs `sink` (empty: standard error again) and returns the one before.
Sink SetSink(Sink sink);

// The text of one line, without a line end:
//
//   <time> <program>[<pid>/<thread>] <module> TRACE <file>:<line> <function>[: <text>]
//   <time> <program>[<pid>/<thread>] <module> NOTE <file>:<line> <function>: <text>
//   <time> <program>[<pid>/<thread>] <module> ERROR <file>:<line> <function>: <text>
//   <time> <program>[<pid>/<thread>] <module> FATAL severity=<s> code=<c> <file>:<line> <function>: <text>
//
// <time> is UTC with microseconds, 2026-12-22T19:05:01.123456Z; <program> the
// short name the process was started with. Control characters in the text
// are escaped (\n, \xNN), so a line always stays one line.
std::string Format(const Line& line);

// `text` with its control characters (DEL and the C1 controls included) and
// every byte that is not part of well-formed UTF-8 written as \n or \xNN, so
// that text from a peer can neither break a line nor send a terminal
// sequences of its own.
std::string Escaped(const std::string& text);

// The syslog priority of a kind: 3 (error) for fatal reports and errors,
// 5 (notice) for notes, 7 (debug) for traces. Written as "<3>" before each
// line when standard error is the systemd journal.
int PriorityOf(Kind kind);

// Writes a note or an error line at once, whatever the trace level. Traces
// go through zdl_trc_log and fatal reports through zdl_sds_log; either kind
// given here is written as an error.
void LogEvent(Kind kind, const char* file, int line, const char* function, const char* module, const char* text);

}  // namespace zdl
