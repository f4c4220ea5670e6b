#pragma once

#include <string>
#include <vector>

namespace zubictl {

class Context;

// The words that may come after `before` (the words of a command line ahead
// of the one being completed, without the program's name), for Tab in the
// shell and for bash: the commands, their options, the words an option or
// operation takes, and after --service the services of the runtime
// directory. The caller keeps those that start as the word typed so far.
std::vector<std::string> CompletionsAfter(Context& context, const std::vector<std::string>& before);

}  // namespace zubictl
