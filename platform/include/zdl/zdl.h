#pragma once

// Diagnostics: trace lines and fatal reports, each written as one line on
// standard error, or handed to the program's sink (zdl/LineSink.h, which
// also gives the line format):
//
//   <time> <program>[<pid>/<thread>] <module> TRACE <file>:<line> <function>[: <text>]
//   <time> <program>[<pid>/<thread>] <module> FATAL severity=<s> code=<c> <file>:<line> <function>: <text>
//
// Control characters in a text are written escaped (\n, \xNN), so a line
// always stays one line whatever a caller or a peer put into it.

#if defined(__GNUC__)
#define ZDL_PRINTF(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#else
#define ZDL_PRINTF(format_index, first_arg)
#endif

extern "C" {

typedef struct zdl_report zdl_report;

// Non-zero when tracing at `level` is on: the environment variable
// ZDL_TRACE_LEVEL holds an integer of at least `level`. Unset or not an
// integer: no tracing at any level.
int trace_enabled(int level);

// Formats a trace message. The text lives in storage of the calling thread
// until its next call; the caller never frees it.
const char* zdl_trc_msg(const char* format, ...) ZDL_PRINTF(1, 2);

// Writes one trace line.
void zdl_trc_log(const char* file, int line, const char* function, const char* module, const char* message);

// Formats a fatal report, to be handed at once to zdl_sds_log. The report
// lives in storage of the calling thread.
const zdl_report* zdl_sds_fatal(int severity, int code, const char* format, ...) ZDL_PRINTF(3, 4);

// Writes the report and ends the process with abort(). Does not return, but
// inside a zdl::ContainFatalReports scope (zdl/FatalScope.h), where it throws.
void zdl_sds_log(const char* file, int line, const char* function, const char* module, const zdl_report* report);

}  // extern "C"
