#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zubictl {

// A command line the tool cannot use: exit status 2, the message on one line.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The words after a command's name: options (--name VALUE, --name=VALUE),
// flags (--name) and positional arguments, checked against what the
// command takes. Each accessor throws UsageError naming the command.
class Arguments {
 public:
  Arguments(std::string command, const std::vector<std::string>& words, const std::set<std::string>& flags,
            const std::set<std::string>& options);

  const std::string& Command() const { return command_; }
  bool Flag(const std::string& name) const { return flags_.count(name) != 0; }
  std::optional<std::string> Option(const std::string& name) const;
  // Every value given to an option that may repeat, in order.
  std::vector<std::string> Options(const std::string& name) const;
  std::optional<int> IntOption(const std::string& name) const;
  const std::vector<std::string>& Positionals() const { return positionals_; }
  // Between `least` and `most` positional arguments, or a usage error.
  void ExpectPositionals(size_t least, size_t most) const;

  [[noreturn]] void Fail(const std::string& what) const;

 private:
  std::string command_;
  std::set<std::string> flags_;
  std::multimap<std::string, std::string> options_;
  std::vector<std::string> positionals_;
};

// A decimal int, all of `text`; a usage error naming `what` otherwise.
int ParseInt(const std::string& text, const std::string& what);

}  // namespace zubictl
