#pragma once

#include "zdl/zdl.h"

// The runtime's one way to write a line, with module tag "KEP2".
//
// KEP2_NOTE: always written; for what an operator must see, such as a
// connection closed because its peer broke the protocol.
// KEP2_TRACE: written when tracing is on at level 3, above the library's own.
#define KEP2_NOTE(...) zdl_trc_log(__FILE__, __LINE__, __func__, "KEP2", zdl_trc_msg(__VA_ARGS__))
#define KEP2_TRACE(...)                                \
  do {                                                 \
    if (trace_enabled(3) != 0) KEP2_NOTE(__VA_ARGS__); \
  } while (false)
