#pragma once

#include "zdl/zdl.h"

// The runtime's one way to write a line, with module tag "KEP2".
//
// KEP2_ERROR: always written; a fault of a peer or of the system that cost
// something: a connection closed for a protocol fault, a peer's fatal report,
// an error reply.
// KEP2_NOTE: always written; an event an operator should see that is no
// fault: a refused peer, a connection limit reached.
// KEP2_TRACE_AT(level, ...): written when tracing is on at that level; level 2
// for the life of a server (where it listens, when it stops), level 3 for
// every connection and message.
// KEP2_TRACE: KEP2_TRACE_AT(3, ...).
#define KEP2_NOTE(...) zdl_trc_log(__FILE__, __LINE__, __func__, "KEP2", zdl_trc_msg(__VA_ARGS__))
#define KEP2_ERROR(...) KEP2_NOTE(__VA_ARGS__)
#define KEP2_TRACE_AT(level, ...)                          \
  do {                                                     \
    if (trace_enabled(level) != 0) KEP2_NOTE(__VA_ARGS__); \
  } while (false)
#define KEP2_TRACE(...) KEP2_TRACE_AT(3, __VA_ARGS__)
