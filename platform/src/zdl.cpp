/*
 * Formats trace and fatal messages and hands them to an installed sink or to standard error. A
 * caller builds a message with zdl_trc_msg or zdl_sds_fatal, which keep it in thread-local
 * storage, and passes the result to the matching log function. Both log functions go through Emit;
 * the fatal one then throws or aborts, depending on the calling thread's containment depth. The
 * trace level and the sink are shared by the whole process.
 */
#include "zdl/zdl.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "zdl/FatalScope.h"
#include "zdl/zdl_testing.h"

struct zdl_report {
  int severity;
  int code;
  std::string text;
};

namespace {

// Marks tracing as off, so INT_MIN itself cannot be a configured level.
constexpr int kTracingOff = INT_MIN;

int ReadTraceLevel() {
  const char* value = std::getenv("ZDL_TRACE_LEVEL");
  // An empty value needs its own test: strtol would give 0 with nothing left over, which would
  // pass for level 0.
  if (value == nullptr || *value == '\0') return kTracingOff;
  char* end = nullptr;
  // strtol reports overflow through errno and does not clear it on success, so an older error
  // would look like a bad value.
  errno = 0;
  long level = std::strtol(value, &end, 10);
  if (*end != '\0' || errno != 0 || level < INT_MIN + 1 || level > INT_MAX) return kTracingOff;
  return static_cast<int>(level);
}

std::atomic<int>& TraceLevel() {
  static std::atomic<int> level{ReadTraceLevel()};
  return level;
}

// Never destroyed: objects that go during static destruction (the process-wide
// connector and its threads) may still write lines.
std::mutex& SinkMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

zdl::Sink& CurrentSink() {
  static zdl::Sink* sink = new zdl::Sink;
  return *sink;
}

std::string VFormat(const char* format, va_list args) {
  // The first vsnprintf uses up the list it is given, so it gets a copy and `args` stays fresh for
  // a second pass.
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return "(unformattable message)";
  if (static_cast<size_t>(length) < sizeof small) return std::string(small, static_cast<size_t>(length));
  // The extra byte is for vsnprintf's terminator: a 300-character message gets 301 bytes and is
  // trimmed back to 300.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

void AppendEscaped(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  // Unsigned, so bytes from 0x80 up are not negative and pass unchanged instead of being taken for
  // control characters. A tab becomes \x09.
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\' || c >= 0x20) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Hands a line to the sink, or writes it to standard error in one write so
// that lines of several threads never interleave.
void Emit(const zdl::Line& line) {
  zdl::Sink sink;
  {
    // The lock covers only the copy. The sink runs outside it, so it may log or call SetSink
    // without deadlock, but it can still be running after another thread has replaced it.
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = CurrentSink();
  }
  if (sink) {
    sink(line);
    return;
  }
  std::string text = zdl::Format(line) + "\n";
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, at, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    at += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace

namespace zdl {

namespace {
// Counts the nested containing scopes of this thread; a fatal report on another thread is not
// affected.
thread_local int containmentDepth = 0;
}  // namespace

ContainFatalReports::ContainFatalReports() { ++containmentDepth; }
ContainFatalReports::~ContainFatalReports() { --containmentDepth; }

// Sets the depth aside rather than lowering it by one: inside two containing scopes it goes from 2
// to 0, and back to 2 at the end.
EndProcessOnFatalReports::EndProcessOnFatalReports() : saved_(containmentDepth) { containmentDepth = 0; }
EndProcessOnFatalReports::~EndProcessOnFatalReports() { containmentDepth = saved_; }

bool FatalReportsContained() { return containmentDepth > 0; }

// Returns the old sink so the caller can put it back; an empty sink restores output to standard
// error.
Sink SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink previous = std::move(CurrentSink());
  CurrentSink() = std::move(sink);
  return previous;
}

void ReloadTraceLevel() { TraceLevel().store(ReadTraceLevel()); }

std::string Format(const Line& line) {
  std::string out = line.module;
  if (line.fatal) {
    out += " FATAL severity=" + std::to_string(line.severity) + " code=" + std::to_string(line.code);
  } else {
    out += " TRACE";
  }
  out += " " + line.file + ":" + std::to_string(line.line) + " " + line.function;
  if (line.fatal || !line.text.empty()) {
    out += ": ";
    AppendEscaped(out, line.text);
  }
  return out;
}

}  // namespace zdl

extern "C" {

int trace_enabled(int level) {
  int configured = TraceLevel().load(std::memory_order_relaxed);
  // With level 3 configured, 3 and below are enabled and 4 is not.
  return configured != kTracingOff && configured >= level ? 1 : 0;
}

const char* zdl_trc_msg(const char* format, ...) {
  thread_local std::string message;
  va_list args;
  va_start(args, format);
  // The new text is complete before it replaces the old one, so an argument may point into the
  // previous message. The returned pointer holds until this thread's next call.
  message = VFormat(format, args);
  va_end(args);
  return message.c_str();
}

void zdl_trc_log(const char* file, int line, const char* function, const char* module, const char* message) {
  Emit(zdl::Line{false, 0, 0, OrEmpty(file), line, OrEmpty(function), OrEmpty(module), OrEmpty(message)});
}

const zdl_report* zdl_sds_fatal(int severity, int code, const char* format, ...) {
  thread_local zdl_report report;
  va_list args;
  va_start(args, format);
  report.severity = severity;
  report.code = code;
  report.text = VFormat(format, args);
  va_end(args);
  return &report;
}

// Does not return: the line goes out first, then the report is thrown if contained, or the process
// aborts. A null report is logged with severity 0, code 0 and no text.
void zdl_sds_log(const char* file, int line, const char* function, const char* module, const zdl_report* report) {
  zdl::Line out{true, 0, 0, OrEmpty(file), line, OrEmpty(function), OrEmpty(module), ""};
  if (report != nullptr) {
    out.severity = report->severity;
    out.code = report->code;
    out.text = report->text;
  }
  Emit(out);
  if (zdl::FatalReportsContained()) {
    throw zdl::ContainedFatalReport{out.file, out.line, out.function, out.text};
  }
  // abort need not flush stdio buffers, so pending output is written first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::abort();
}

}  // extern "C"
