/*
 * Walks the words already typed to find what may come next. Outside the shell the tool's own
 * options are skipped first; if the words end there, command names are offered, otherwise the next
 * word selects the command. That command's complete function is asked first, and its flags and
 * options are the fallback. An unknown command offers nothing.
 */
#include "Completion.h"

#include "Commands.h"
#include "kep2/ServiceControl.h"

namespace zubictl {
namespace {

std::vector<std::string> ServiceNames(const Context& context) {
  std::vector<std::string> names;
  try {
    for (const auto& probe : qor::vorkit::kep2::ListServices(context.Settings())) names.push_back(probe.service);
  } catch (const std::exception&) {
    // Nothing to offer: the directory is not there or cannot be read.
  }
  return names;
}

// A shorter word such as "-" compares unequal, while a bare "--" counts as an option.
bool IsOption(const std::string& word) { return word.compare(0, 2, "--") == 0; }

}  // namespace

std::vector<std::string> CompletionsAfter(Context& context, const std::vector<std::string>& before) {
  size_t at = 0;
  if (!context.InShell()) {
    while (at < before.size() && IsOption(before[at])) {
      if (before[at] == "--service" || before[at] == "--timeout") {
        if (at + 1 == before.size()) {
          return before[at] == "--service" ? ServiceNames(context) : std::vector<std::string>{};
        }
        // Steps over the option's value: with --service X status, at goes from 0 to 2 and lands on
        // status.
        ++at;
      }
      ++at;
    }
  }
  if (at == before.size()) {
    std::vector<std::string> words = CommandNames(context);
    if (context.InShell()) {
      words.push_back("quit");
    } else {
      words.insert(words.end(), {"--service", "--timeout", "--version", "--help"});
    }
    return words;
  }
  const Command* command = FindCommand(context, before[at]);
  if (command == nullptr) return {};
  const std::vector<std::string> rest(before.begin() + static_cast<std::ptrdiff_t>(at) + 1, before.end());
  if (command->complete != nullptr) {
    std::vector<std::string> words = command->complete(context, rest);
    if (!words.empty()) return words;
  }
  if (!rest.empty() && command->options.count(rest.back()) != 0) return {};  // the option's value
  std::vector<std::string> words(command->flags.begin(), command->flags.end());
  words.insert(words.end(), command->options.begin(), command->options.end());
  words.push_back("--help");
  return words;
}

}  // namespace zubictl
