#pragma once

#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Value.h"
#include "ZubSession.h"
#include "kep2/UnixSocketSettings.h"

namespace zubictl {

// Exit statuses.
inline constexpr int kSuccess = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// What the commands run with: the runtime's settings, where output goes and,
// in a shell, the one connection its commands share.
class Context {
 public:
  Context(qor::vorkit::kep2::UnixSocketSettings settings, std::ostream& out, std::ostream& err);
  ~Context();

  const qor::vorkit::kep2::UnixSocketSettings& Settings() const { return settings_; }
  std::ostream& Out() { return out_; }
  std::ostream& Err() { return err_; }
  // The service the commands go to (--service; ZUBI by default).
  const std::string& Service() const { return service_; }
  void SetService(std::string service) { service_ = std::move(service); }
  // The session with Service(), opened at the first use.
  ZubSession& Session();
  bool InShell() const { return inShell_; }
  void EnterShell() { inShell_ = true; }

  // Prints `value` as one JSON object when `json`, else calls `human`,
  // which prints from what the value was made of.
  template <class Human>
  void Print(bool json, const Value& value, Human human) {
    if (json) {
      out_ << value.Json() << '\n';
    } else {
      human();
    }
    out_.flush();
  }

 private:
  const qor::vorkit::kep2::UnixSocketSettings settings_;
  std::ostream& out_;
  std::ostream& err_;
  std::string service_ = "ZUBI";
  bool inShell_ = false;
  std::unique_ptr<ZubSession> session_;
};

struct Command {
  enum class Where { kAnywhere, kOutsideShell, kShellOnly };

  std::string name;
  std::string synopsis;  // what follows the name
  std::string summary;   // one line
  std::string details;   // more lines for --help, may be empty
  std::set<std::string> flags;
  std::set<std::string> options;
  int (*run)(Context& context, const Arguments& arguments);
  Where where = Where::kAnywhere;
  // The words that may follow `before` (the words after the command's name)
  // besides its options, or none: an operation, an option's value.
  std::vector<std::string> (*complete)(Context& context, const std::vector<std::string>& before) = nullptr;
};

// Every command, in the order help lists them.
const std::vector<Command>& AllCommands();
// The service commands (ServiceCommands.cpp) and the calls (CallCommands.cpp).
void AddServiceCommands(std::vector<Command>& commands);
void AddCallCommands(std::vector<Command>& commands);

// Runs `words` (a command's name and its arguments): prints the command's
// help for --help, a one-line message on stderr for a failure, and returns
// the exit status.
int RunCommand(Context& context, const std::vector<std::string>& words);
// The list of commands, for --help and the shell's help.
void PrintCommandList(Context& context);
// The names of the commands available here (in the shell or outside it).
std::vector<std::string> CommandNames(const Context& context);
// The command of that name available here, or null.
const Command* FindCommand(const Context& context, const std::string& name);

}  // namespace zubictl
