/*
 * Holds the command table and runs one command line against it. AllCommands builds the table once;
 * FindCommand, PrintCommandList and CommandNames filter it through Available, so what can be run,
 * listed and completed stays the same set. RunCommand finds the command, parses the words against
 * the flags and options its entry declares, calls its function, and turns exceptions into a line
 * on the error stream and an exit status. Context carries the settings, streams and the lazily
 * opened session through all of this.
 */
#include "Commands.h"

#include <ostream>

#include "Output.h"
#include "Shell.h"

namespace zubictl {

Context::Context(qor::vorkit::kep2::UnixSocketSettings settings, std::ostream& out, std::ostream& err)
    : settings_(std::move(settings)), out_(out), err_(err) {}

Context::~Context() = default;

ZubSession& Context::Session() {
  // The service name is read only here, at the first use. A SetService after that does not move a
  // session that is already open.
  if (!session_) session_ = std::make_unique<ZubSession>(settings_, service_);
  return *session_;
}

const std::vector<Command>& AllCommands() {
  // Built at the first call and kept until the process ends, so the pointers FindCommand returns
  // into it stay valid.
  static const std::vector<Command> commands = [] {
    std::vector<Command> all;
    AddServiceCommands(all);
    AddCallCommands(all);
    all.push_back({"shell", "", "one connection, one command a line: create, attach, inspect, release",
                   "Reads commands from standard input, with a prompt at a terminal, where the line\n"
                   "is edited with libedit (when the tool was built with it): a history (Up, Down) and\n"
                   "Tab completion of commands and options. The words are those of the commands above,\n"
                   "plus release ID, bitmaps and quit. Bitmaps created or attached stay alive until\n"
                   "released or the shell ends. Reading a script, the exit status is that of the worst\n"
                   "command.\n",
                   {}, {}, RunShell, Command::Where::kOutsideShell});
    return all;
  }();
  return commands;
}

namespace {

bool Available(const Context& context, const Command& command) {
  // For the two restricted kinds the comparison is true when both sides agree: kShellOnly inside
  // the shell, kOutsideShell outside it.
  return command.where == Command::Where::kAnywhere ||
         (command.where == Command::Where::kShellOnly) == context.InShell();
}

void PrintHelp(Context& context, const Command& command) {
  std::ostream& out = context.Out();
  out << "usage: " << (context.InShell() ? "" : "zubictl ") << command.name
      << (command.synopsis.empty() ? "" : " " + command.synopsis) << "\n\n"
      << command.summary << '\n';
  if (!command.details.empty()) out << '\n' << command.details;
}

}  // namespace

const Command* FindCommand(const Context& context, const std::string& name) {
  for (const Command& command : AllCommands()) {
    if (command.name == name && Available(context, command)) return &command;
  }
  return nullptr;
}

void PrintCommandList(Context& context) {
  std::vector<std::vector<std::string>> rows;
  for (const Command& command : AllCommands()) {
    if (Available(context, command)) rows.push_back({command.name, command.summary});
  }
  PrintTable(context.Out(), {"COMMAND", "WHAT IT DOES"}, rows);
}

std::vector<std::string> CommandNames(const Context& context) {
  std::vector<std::string> names;
  for (const Command& command : AllCommands()) {
    if (Available(context, command)) names.push_back(command.name);
  }
  return names;
}

int RunCommand(Context& context, const std::vector<std::string>& words) {
  if (words.empty()) return kSuccess;
  const Command* command = FindCommand(context, words[0]);
  try {
    if (command == nullptr) {
      throw UsageError("unknown command '" + words[0] + "' (" + (context.InShell() ? "help" : "zubictl --help") +
                       " lists them)");
    }
    // Looks at the raw words before they are parsed, to give a more helpful message than an
    // unknown option would. Words after a bare "--" are not checked.
    for (size_t i = 1; i < words.size() && words[i] != "--"; ++i) {
      if (words[i] == "--service" || words[i].compare(0, 10, "--service=") == 0) {
        throw UsageError(command->name + ": --service goes before the command: " +
                         (context.InShell() ? "the shell's service is fixed when it starts"
                                            : "zubictl --service NAME " + command->name));
      }
    }
    // A copy, since the table is const and --help is accepted by every command without being
    // declared in its entry.
    std::set<std::string> flags = command->flags;
    flags.insert("--help");
    Arguments arguments(command->name, {words.begin() + 1, words.end()}, flags, command->options);
    if (arguments.Flag("--help")) {
      PrintHelp(context, *command);
      return kSuccess;
    }
    return command->run(context, arguments);
  } catch (const UsageError& error) {
    // This handler stands before the general one so that a wrong command line gives 2, not 1.
    context.Err() << "zubictl: " << error.what() << std::endl;
    return kUsage;
  } catch (const std::exception& error) {
    context.Err() << "zubictl: " << error.what() << std::endl;
    return kFailed;
  }
}

}  // namespace zubictl
