#pragma once

#include <string>
#include <vector>

#include "Arguments.h"

namespace zubictl {

class Context;

// A line split into words at blanks; double quotes keep blanks in a word.
// A line starting with '#' has none. Throws UsageError for an unended quote.
std::vector<std::string> SplitWords(const std::string& line);

// The shell: one connection to the service, one command a line from
// standard input (with a prompt when it is a terminal) until quit or the
// end of the input. Its exit status is that of its worst command when
// reading a script, 0 at a terminal.
int RunShell(Context& context, const Arguments& arguments);

}  // namespace zubictl
