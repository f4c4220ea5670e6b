// zubictl: see and drive a running bitmap service from the shell.

#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Completion.h"
#include "kep2/UnixSocketSettings.h"

namespace {

void PrintUsage(zubictl::Context& context) {
  context.Out() << "usage: zubictl [--service NAME] COMMAND [ARGUMENTS] [--json]\n"
                   "       zubictl --version\n\n"
                   "See and drive a running bitmap service. The commands go to the service NAME (ZUBI by\n"
                   "default) in the runtime directory (KEP2_RUNTIME_DIR). Exit status: 0 success, 1 the\n"
                   "service is unreachable or the call failed, 2 usage error.\n\n";
  zubictl::PrintCommandList(context);
  context.Out() << "\nzubictl COMMAND --help tells more of each.\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  qor::vorkit::kep2::UnixSocketSettings settings;
  try {
    settings = qor::vorkit::kep2::UnixSocketSettings::FromEnvironment();
  } catch (const std::exception& error) {
    std::cerr << "zubictl: " << error.what() << '\n';
    return zubictl::kUsage;
  }
  zubictl::Context context(settings, std::cout, std::cerr);
  // For the bash completion: what may follow the words given.
  if (!words.empty() && words[0] == "--complete") {
    for (const std::string& word : zubictl::CompletionsAfter(context, {words.begin() + 1, words.end()})) {
      context.Out() << word << '\n';
    }
    return zubictl::kSuccess;
  }
  size_t first = 0;
  while (first < words.size() && words[first].compare(0, 1, "-") == 0) {
    if (words[first] == "--help" || words[first] == "-h") {
      PrintUsage(context);
      return zubictl::kSuccess;
    }
    if (words[first] == "--version") {
      context.Out() << "zubictl " << ZUBICTL_VERSION << " (interface version " << zubictl::kInterfaceVersion
                    << ")\n";
      return zubictl::kSuccess;
    }
    if (words[first] == "--service" && first + 1 < words.size()) {
      context.SetService(words[first + 1]);
      first += 2;
      continue;
    }
    if (words[first].compare(0, 10, "--service=") == 0) {
      context.SetService(words[first].substr(10));
      ++first;
      continue;
    }
    std::cerr << "zubictl: unknown option " << words[first] << " (zubictl --help lists them)\n";
    return zubictl::kUsage;
  }
  if (first == words.size()) {
    std::cerr << "zubictl: no command given (zubictl --help lists them)\n";
    return zubictl::kUsage;
  }
  return zubictl::RunCommand(context, {words.begin() + static_cast<std::ptrdiff_t>(first), words.end()});
}
