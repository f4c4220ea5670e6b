#include "remoting/Report.h"

#include <cstdlib>

namespace qor::iface::zubi::remoting {
namespace {
constexpr int kTraceLevel = 2;
}

void LogFatal(const Site& site, const zdl_report* report) {
  zdl_sds_log(site.file, site.line, site.function, kModuleTag, report);
  // zdl_sds_log does not return from a fatal report; this only keeps the
  // promise of [[noreturn]] should it ever do so.
  std::abort();
}

void TraceEntry(const Site& site) {
  if (trace_enabled(kTraceLevel)) zdl_trc_log(site.file, site.line, site.function, kModuleTag, zdl_trc_msg(""));
}

}  // namespace qor::iface::zubi::remoting
