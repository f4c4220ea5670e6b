/*
 * Sorts the words after a command's name into flags, options and positional arguments, and turns
 * misuse into a UsageError. The constructor does this in one pass and rejects unknown names and
 * missing values. Repeated options and malformed numbers are found only when a command asks for
 * them: Option refuses a second value, Options returns them all, and IntOption passes the result
 * of Option to ParseInt.
 */
#include "Arguments.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace zubictl {

Arguments::Arguments(std::string command, const std::vector<std::string>& words, const std::set<std::string>& flags,
                     const std::set<std::string>& options)
    : command_(std::move(command)) {
  bool onlyPositionals = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Only words that begin with two dashes are options, so a negative number such as -5 stays
    // positional.
    if (onlyPositionals || word.size() < 2 || word.compare(0, 2, "--") != 0) {
      positionals_.push_back(word);
      continue;
    }
    if (word == "--") {
      onlyPositionals = true;
      continue;
    }
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    if (options.count(name) != 0) {
      if (equals != std::string::npos) {
        options_.emplace(name, word.substr(equals + 1));
      } else if (i + 1 < words.size()) {
        // The next word is taken as the value even if it begins with dashes, and ++i keeps the
        // loop from reading it again.
        options_.emplace(name, words[++i]);
      } else {
        Fail("option " + name + " needs a value");
      }
    } else if (flags.count(name) != 0 && equals == std::string::npos) {
      // A flag takes no value, so --json=1 ends in the unknown option error below.
      flags_.insert(name);
    } else {
      Fail("unknown option " + word + " (see " + command_ + " --help)");
    }
  }
}

std::optional<std::string> Arguments::Option(const std::string& name) const {
  auto found = options_.equal_range(name);
  if (found.first == found.second) return std::nullopt;
  if (std::next(found.first) != found.second) Fail("option " + name + " given twice");
  return found.first->second;
}

std::vector<std::string> Arguments::Options(const std::string& name) const {
  std::vector<std::string> values;
  // A multimap keeps equal keys in the order they were inserted, which is the order on the command
  // line.
  auto found = options_.equal_range(name);
  for (auto it = found.first; it != found.second; ++it) values.push_back(it->second);
  return values;
}

std::optional<int> Arguments::IntOption(const std::string& name) const {
  std::optional<std::string> text = Option(name);
  if (!text) return std::nullopt;
  return ParseInt(*text, command_ + " " + name);
}

void Arguments::ExpectPositionals(size_t least, size_t most) const {
  if (positionals_.size() < least) Fail("too few arguments (see " + command_ + " --help)");
  if (positionals_.size() > most) Fail("unexpected argument " + positionals_[most] + " (see " + command_ + " --help)");
}

void Arguments::Fail(const std::string& what) const { throw UsageError(command_ + ": " + what); }

int ParseInt(const std::string& text, const std::string& what) {
  char* end = nullptr;
  errno = 0;
  // Empty text skips strtol and leaves end null, so the check below must test for it first. The
  // whole text has to be consumed: 12x stops at x and is refused. The int limits matter where long
  // is wider, as for 2147483648.
  long value = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < INT_MIN || value > INT_MAX) {
    throw UsageError(what + ": '" + text + "' is not a whole number");
  }
  return static_cast<int>(value);
}

}  // namespace zubictl
