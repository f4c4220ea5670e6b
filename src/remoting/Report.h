#pragma once

#include "zdl/FatalScope.h"
#include "zdl/zdl.h"

namespace qor::iface::zubi::remoting {

inline constexpr const char* kModuleTag = "ZUBI";
inline constexpr int kFatalSeverity = 1;
inline constexpr int kFatalCode = 11504;

// Where a report or trace line comes from: the class's source ("src\ZubStub"),
// the fixed line and the qualified function name.
struct Site {
  const char* file;
  int line;
  const char* function;
};

// Logs a fatal report made by zdl_sds_fatal; the process ends.
[[noreturn]] void LogFatal(const Site& site, const zdl_report* report);

// Writes an empty trace line when tracing at the library's level is on.
void TraceEntry(const Site& site);

}  // namespace qor::iface::zubi::remoting

// Makes a fatal report at `site` with a printf format and its arguments. The
// format is a literal at every call site, so text from a caller or a peer can
// only ever be an argument.
#define ZUBI_FATAL(site, ...)                                                                           \
  ::qor::iface::zubi::remoting::LogFatal(                                                               \
      (site), zdl_sds_fatal(::qor::iface::zubi::remoting::kFatalSeverity, ::qor::iface::zubi::remoting::kFatalCode, \
                            __VA_ARGS__))

// ZUBI_FATAL that ends the process even on a thread whose reports the runtime
// contains: for the client side, whose faults are no peer's request.
#define ZUBI_CLIENT_FATAL(site, ...)             \
  do {                                           \
    ::zdl::EndProcessOnFatalReports endProcess_; \
    ZUBI_FATAL(site, __VA_ARGS__);               \
  } while (false)
