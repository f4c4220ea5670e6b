// zubictl: see and drive a running bitmap service from the shell.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Completion.h"
#include "kep2/UnixSocketSettings.h"

namespace {

// Needs a Context because the command list is printed through one; the usage text goes to the same
// output, ahead of the list.
void PrintUsage(zubictl::Context& context) {
  context.Out() << "usage: zubictl [--service NAME] [--timeout SECONDS] COMMAND [ARGUMENTS] [--json]\n"
                   "       zubictl --version\n\n"
                   "See and drive a running bitmap service. The calls go to NAME (ZUBI by default) in the\n"
                   "runtime directory (KEP2_RUNTIME_DIR); each waits at most SECONDS for its reply (5 by\n"
                   "default, fractions allowed, 0 for no limit). Exit status: 0 success, 1 the service is\n"
                   "unreachable or the call failed, 2 usage error.\n\n";
  zubictl::PrintCommandList(context);
  context.Out() << "\nzubictl COMMAND --help tells more of each.\n";
}

// A person waits at the terminal: far less than a program's default.
constexpr std::chrono::seconds kDefaultTimeout(5);

// SECONDS of --timeout, fractions allowed; empty for a malformed value.
std::optional<std::chrono::steady_clock::duration> ParseTimeout(const std::string& text) {
  // strtod leaves end at the first character it did not use, so "5s" fails the *end test below,
  // and so does ".", where nothing is converted.
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // The first character must be a digit or a point, because strtod by itself would also take
  // leading blanks, signs, "inf" and "nan". An overflowing "1e999" yields infinity and is refused
  // by isfinite.
  if (text.empty() || (text[0] != '.' && (text[0] < '0' || text[0] > '9')) || *end != '\0' ||
      !std::isfinite(seconds) || seconds > qor::vorkit::kep2::UnixSocketSettings::kLongestCallTimeout) {
    return std::nullopt;
  }
  // The upper limit has to be tested before this cast: converting a floating value that an integer
  // tick count cannot hold is undefined. "0.5" becomes 500 milliseconds.
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  qor::vorkit::kep2::UnixSocketSettings settings;
  // A failure to load the settings ends the run with the usage status before any option is read.
  try {
    settings = qor::vorkit::kep2::UnixSocketSettings::FromEnvironment();
  } catch (const std::exception& error) {
    std::cerr << "zubictl: " << error.what() << '\n';
    return zubictl::kUsage;
  }
  // Set after FromEnvironment, so it replaces the timeout found there; a --timeout below replaces
  // it in turn.
  settings.callTimeout = kDefaultTimeout;
  // For the bash completion: what may follow the words given.
  if (!words.empty() && words[0] == "--complete") {
    zubictl::Context context(settings, std::cout, std::cerr);
    for (const std::string& word : zubictl::CompletionsAfter(context, {words.begin() + 1, words.end()})) {
      context.Out() << word << '\n';
    }
    return zubictl::kSuccess;
  }
  std::optional<std::string> service;
  size_t first = 0;
  // Reads the options ahead of the command. The first word without a leading '-' ends the loop,
  // and whatever follows it, such as --json, is left to RunCommand. Options take effect from left
  // to right, so a repeated one keeps its last value, and a --help after a malformed --timeout is
  // not reached.
  while (first < words.size() && words[first].compare(0, 1, "-") == 0) {
    if (words[first] == "--help" || words[first] == "-h") {
      zubictl::Context context(settings, std::cout, std::cerr);
      PrintUsage(context);
      return zubictl::kSuccess;
    }
    if (words[first] == "--version") {
      std::cout << "zubictl " << ZUBICTL_VERSION << " (interface version " << zubictl::kInterfaceVersion
                    << ")\n";
      return zubictl::kSuccess;
    }
    // The bound check keeps words[first + 1] in range; a --service that ends the line falls
    // through to the unknown option message.
    if (words[first] == "--service" && first + 1 < words.size()) {
      service = words[first + 1];
      first += 2;
      continue;
    }
    if (words[first] == "--timeout" && first + 1 < words.size()) {
      std::optional<std::chrono::steady_clock::duration> timeout = ParseTimeout(words[first + 1]);
      if (!timeout) {
        std::cerr << "zubictl: --timeout " << words[first + 1] << " is not a number of seconds from 0 (no limit) to "
                  << qor::vorkit::kep2::UnixSocketSettings::kLongestCallTimeout << '\n';
        return zubictl::kUsage;
      }
      settings.callTimeout = *timeout;
      first += 2;
      continue;
    }
    // 10 is the length of "--service=", so --service=A gives "A".
    if (words[first].compare(0, 10, "--service=") == 0) {
      service = words[first].substr(10);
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
  // Made after the loop, when settings holds the final timeout.
  zubictl::Context context(settings, std::cout, std::cerr);
  if (service) context.SetService(*service);
  // For --service A COMMAND --json, first is 2 and RunCommand gets COMMAND and --json. Its result
  // is the exit status.
  return zubictl::RunCommand(context, {words.begin() + static_cast<std::ptrdiff_t>(first), words.end()});
}
