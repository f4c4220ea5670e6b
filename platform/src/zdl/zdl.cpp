#include "zdl/zdl.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "zdl/FatalScope.h"
#include "zdl/LineSink.h"
#include "zdl/zdl_testing.h"

struct zdl_report {
  int severity;
  int code;
  std::string text;
};

namespace {

constexpr int kTracingOff = INT_MIN;

int ReadTraceLevel() {
  const char* value = std::getenv("ZDL_TRACE_LEVEL");
  if (value == nullptr || *value == '\0') return kTracingOff;
  char* end = nullptr;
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

ZDL_PRINTF(1, 0) std::string VFormat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return "(unformattable message)";
  if (static_cast<size_t>(length) < sizeof small) return std::string(small, static_cast<size_t>(length));
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

long ThreadId() {
  thread_local const long id = static_cast<long>(::syscall(SYS_gettid));
  return id;
}

zdl::Line MakeLine(zdl::Kind kind, const char* file, int line, const char* function, const char* module,
                   const char* text) {
  zdl::Line made{kind, 0, 0, OrEmpty(file), line, OrEmpty(function), OrEmpty(module), OrEmpty(text), {}, 0};
  made.time = std::chrono::system_clock::now();
  made.thread = ThreadId();
  return made;
}

void AppendTime(std::string& out, std::chrono::system_clock::time_point time) {
  using std::chrono::microseconds;
  const long long micros = std::chrono::duration_cast<microseconds>(time.time_since_epoch()).count();
  long long seconds = micros / 1000000;
  long long fraction = micros % 1000000;
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
  out += text;
}

const char* KindName(zdl::Kind kind) {
  switch (kind) {
    case zdl::Kind::kTrace:
      return "TRACE";
    case zdl::Kind::kNote:
      return "NOTE";
    case zdl::Kind::kError:
      return "ERROR";
    case zdl::Kind::kFatal:
      break;
  }
  return "FATAL";
}

// systemd hands a service the device and inode of its journal stream in
// JOURNAL_STREAM; standard error is the journal only while it is that file.
bool StandardErrorIsTheJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char rest = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  struct stat status {};
  if (::fstat(STDERR_FILENO, &status) != 0) return false;
  return static_cast<unsigned long long>(status.st_dev) == device &&
         static_cast<unsigned long long>(status.st_ino) == inode;
}

// Read once, as the trace level is: 1 yes, 0 no, -1 not read yet.
std::atomic<int>& JournalSetting() {
  static std::atomic<int> journal{-1};
  return journal;
}

bool WritesToTheJournal() {
  int journal = JournalSetting().load(std::memory_order_relaxed);
  if (journal < 0) {
    journal = StandardErrorIsTheJournal() ? 1 : 0;
    JournalSetting().store(journal, std::memory_order_relaxed);
  }
  return journal == 1;
}

// Writes `text` to standard error. While a non-blocking stream is full it
// waits for room, 10 s at most in all, rather than dropping the rest of a
// line; a stream that takes nothing for that long loses the line.
void WriteWhole(const std::string& text) {
  constexpr int kLongestWaitMs = 10000;
  const char* at = text.data();
  size_t left = text.size();
  int waited = 0;
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, at, left);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waited < kLongestWaitMs) {
      pollfd writable{STDERR_FILENO, POLLOUT, 0};
      const auto started = std::chrono::steady_clock::now();
      ::poll(&writable, 1, kLongestWaitMs - waited);
      waited += static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count()) +
                1;
      continue;
    }
    if (written <= 0) return;
    at += written;
    left -= static_cast<size_t>(written);
  }
}

// Hands a line to the sink, or writes it to standard error in one write of
// at most PIPE_BUF bytes, which a pipe takes whole, so that lines of several
// threads and processes sharing the stream never tear. A longer line is cut,
// marked with "...".
void Emit(const zdl::Line& line) {
  zdl::Sink sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = CurrentSink();
  }
  if (sink) {
    sink(line);
    return;
  }
  std::string text;
  if (WritesToTheJournal()) text = "<" + std::to_string(zdl::PriorityOf(line.kind)) + ">";
  text += zdl::Format(line);
  if (text.size() + 1 > PIPE_BUF) {
    text.resize(PIPE_BUF - 4);
    text += "...";
  }
  text += '\n';
  WriteWhole(text);
}

}  // namespace

namespace zdl {

namespace {
thread_local int containmentDepth = 0;
}  // namespace

ContainFatalReports::ContainFatalReports() { ++containmentDepth; }
ContainFatalReports::~ContainFatalReports() { --containmentDepth; }

EndProcessOnFatalReports::EndProcessOnFatalReports() : saved_(containmentDepth) { containmentDepth = 0; }
EndProcessOnFatalReports::~EndProcessOnFatalReports() { containmentDepth = saved_; }

bool FatalReportsContained() { return containmentDepth > 0; }

Sink SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink previous = std::move(CurrentSink());
  CurrentSink() = std::move(sink);
  return previous;
}

void ReloadTraceLevel() {
  TraceLevel().store(ReadTraceLevel());
  JournalSetting().store(-1);
}

namespace {

// The length of the well-formed UTF-8 sequence at `at` that encodes neither a
// C1 control (U+0080 to U+009F) nor a surrogate, or 0.
size_t PrintableSequence(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // The smallest code point each length may encode; for two bytes U+00A0,
  // since U+0080 to U+009F (C2 80 to C2 9F) are the C1 controls.
  struct Form {
    unsigned char first, last;
    size_t length;
    unsigned int low;
  };
  static const Form kForms[] = {{0xC2, 0xDF, 2, 0xA0}, {0xE0, 0xEF, 3, 0x800}, {0xF0, 0xF4, 4, 0x10000}};
  const Form* form = nullptr;
  for (const Form& each : kForms) {
    if (lead >= each.first && lead <= each.last) form = &each;
  }
  if (form == nullptr) return 0;
  const size_t length = form->length;
  const unsigned int low = form->low;
  if (at + length > text.size()) return 0;
  unsigned int point = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(at + i) & 0x3F);
  }
  if (point < low || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string Escaped(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const size_t length = PrintableSequence(text, i)) {
      out.append(text, i, length);
      i += length;
      continue;
    } else {
      // A C1 control, or a byte that a terminal not reading UTF-8 could take for one.
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    }
    ++i;
  }
  return out;
}

std::string Format(const Line& line) {
  std::string out;
  out.reserve(128 + line.file.size() + line.function.size() + line.text.size());
  AppendTime(out, line.time);
  out += ' ';
  out += program_invocation_short_name;
  out += '[' + std::to_string(::getpid()) + '/' + std::to_string(line.thread) + "] ";
  out += line.module;
  out += ' ';
  out += KindName(line.kind);
  if (line.kind == Kind::kFatal) {
    out += " severity=" + std::to_string(line.severity) + " code=" + std::to_string(line.code);
  }
  out += " " + line.file + ":" + std::to_string(line.line) + " " + line.function;
  if (line.kind != Kind::kTrace || !line.text.empty()) {
    out += ": ";
    out += Escaped(line.text);
  }
  return out;
}

int PriorityOf(Kind kind) {
  switch (kind) {
    case Kind::kTrace:
      return 7;
    case Kind::kNote:
      return 5;
    case Kind::kError:
    case Kind::kFatal:
      break;
  }
  return 3;
}

void LogEvent(Kind kind, const char* file, int line, const char* function, const char* module, const char* text) {
  Emit(MakeLine(kind == Kind::kNote ? Kind::kNote : Kind::kError, file, line, function, module, text));
}

}  // namespace zdl

extern "C" {

int trace_enabled(int level) {
  int configured = TraceLevel().load(std::memory_order_relaxed);
  return configured != kTracingOff && configured >= level ? 1 : 0;
}

const char* zdl_trc_msg(const char* format, ...) {
  thread_local std::string message;
  va_list args;
  va_start(args, format);
  message = VFormat(format, args);
  va_end(args);
  return message.c_str();
}

void zdl_trc_log(const char* file, int line, const char* function, const char* module, const char* message) {
  Emit(MakeLine(zdl::Kind::kTrace, file, line, function, module, message));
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

void zdl_sds_log(const char* file, int line, const char* function, const char* module, const zdl_report* report) {
  zdl::Line out = MakeLine(zdl::Kind::kFatal, file, line, function, module, "");
  if (report != nullptr) {
    out.severity = report->severity;
    out.code = report->code;
    out.text = report->text;
  }
  Emit(out);
  if (zdl::FatalReportsContained()) {
    throw zdl::ContainedFatalReport{out.file, out.line, out.function, out.text};
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::abort();
}

}  // extern "C"
