#pragma once

#include "zdl/LineSink.h"

// Hooks of the diagnostics library for tests.
namespace zdl {

// Reads ZDL_TRACE_LEVEL and JOURNAL_STREAM again; both are otherwise read once.
void ReloadTraceLevel();

}  // namespace zdl
