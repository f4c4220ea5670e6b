#pragma once

#include <string>

#include "zdl/LineSink.h"
#include "zdl/zdl.h"

// The runtime's one way to write a line, with module tag "KEP2" and the
// source path from the project's top (platform/src/...), whatever directory
// the project was built in.
//
// KEP2_ERROR: always written, as an ERROR line; a fault of a peer or of the
// system that cost something: a connection closed for a protocol fault, a
// peer's fatal report, an error reply for an implementation out of memory.
// KEP2_NOTE: always written, as a NOTE line; an event an operator should see
// that is no fault: a refused peer, a connection limit reached, a call the
// implementation refused.
// KEP2_LIMITED(kind, take, format, ...): a NOTE or ERROR line that a peer's
// behaviour causes, written only when `take(ending)` (a LineBudget's) gives
// it room, and ending with what that gave: how many lines were left out.
// KEP2_TRACE_AT(level, ...): a TRACE line, written when tracing is on at that
// level; level 2 for the life of a server (where it listens, when it stops),
// level 3 for every connection and message.
// KEP2_TRACE: KEP2_TRACE_AT(3, ...).
namespace qor::vorkit::kep2::detail {

// `path` from its last "platform/" on; unchanged without one.
constexpr const char* ProjectPath(const char* path) {
  constexpr char kTop[] = "platform/";
  const char* found = path;
  for (const char* at = path; *at != '\0'; ++at) {
    size_t i = 0;
    while (kTop[i] != '\0' && at[i] == kTop[i]) ++i;
    if (kTop[i] == '\0') found = at;
  }
  return found;
}

}  // namespace qor::vorkit::kep2::detail

#define KEP2_LOG_EVENT_(kind, ...)                                                               \
  do {                                                                                           \
    static constexpr const char* kep2File_ = ::qor::vorkit::kep2::detail::ProjectPath(__FILE__); \
    ::zdl::LogEvent((kind), kep2File_, __LINE__, __func__, "KEP2", zdl_trc_msg(__VA_ARGS__));    \
  } while (false)
#define KEP2_NOTE(...) KEP2_LOG_EVENT_(::zdl::Kind::kNote, __VA_ARGS__)
#define KEP2_ERROR(...) KEP2_LOG_EVENT_(::zdl::Kind::kError, __VA_ARGS__)
#define KEP2_LIMITED(kind, take, format, ...)                                                  \
  do {                                                                                         \
    std::string kep2Ending_;                                                                   \
    if (take(kep2Ending_)) {                                                                   \
      KEP2_LOG_EVENT_(::zdl::Kind::kind, format "%s", __VA_ARGS__, kep2Ending_.c_str());       \
    }                                                                                          \
  } while (false)
#define KEP2_TRACE_AT(level, ...)                                                                  \
  do {                                                                                             \
    if (trace_enabled(level) != 0) {                                                               \
      static constexpr const char* kep2File_ = ::qor::vorkit::kep2::detail::ProjectPath(__FILE__); \
      zdl_trc_log(kep2File_, __LINE__, __func__, "KEP2", zdl_trc_msg(__VA_ARGS__));                \
    }                                                                                              \
  } while (false)
#define KEP2_TRACE(...) KEP2_TRACE_AT(3, __VA_ARGS__)
