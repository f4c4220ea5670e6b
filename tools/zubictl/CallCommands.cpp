// rip-unit-id, create, attach and, in the shell, release and bitmaps: the
// operations of the service's two interfaces.

#include <functional>
#include <ostream>

#include "Commands.h"
#include "Output.h"
#include "Records.h"
#include "Words.h"
#include "zubi/BitmapType.h"
#include "zubi/OpenMode.h"
#include "zubi/ToString.h"

namespace zubictl {

using namespace qor::iface::zubi;

namespace {

// Both word lists serve parsing, help text and completion, so the three agree on the accepted
// names.
const Words<BitmapType> kBitmapTypes("BITMAPTYPE_");
const Words<OpenMode> kOpenModes("OPENMODE_");

void PrintRecord(Context& context, const Value& record) { PrintFields(context.Out(), record.Fields()); }

int RipUnitId(Context& context, const Arguments& arguments) {
  arguments.ExpectPositionals(0, 0);
  Value result = Value::Object({{"rip_unit_id", context.Session().Root().getRipUnitId()}});
  context.Print(arguments.Flag("--json"), result, [&] { PrintRecord(context, result); });
  return kSuccess;
}

// "WIDTHxHEIGHT:SIZE", as --thumbnail takes it.
ThumbnailInfo ParseThumbnail(const std::string& text) {
  // In 16x12:192 the x is at 2 and the colon at 5, so the width is the first two characters, the
  // height the two from 3 and the size the rest from 6. An x that comes only after the colon is
  // refused. A second x before it ends up in the height, where ParseInt refuses it.
  const size_t times = text.find('x');
  const size_t colon = text.find(':');
  if (times == std::string::npos || colon == std::string::npos || colon < times) {
    throw UsageError("create --thumbnail: '" + text + "' is not WIDTHxHEIGHT:SIZE");
  }
  ThumbnailInfo thumbnail;
  thumbnail.setWidth(ParseInt(text.substr(0, times), "create --thumbnail width"));
  thumbnail.setHeight(ParseInt(text.substr(times + 1, colon - times - 1), "create --thumbnail height"));
  thumbnail.setSize(ParseInt(text.substr(colon + 1), "create --thumbnail size"));
  return thumbnail;
}

// create's options, each setting one field of the BitmapInfo sent.
struct CreateOption {
  enum Takes { kNothing, kOneValue, kValues };  // kValues: repeated, every value in order
  const char* name;
  Takes takes;
  const char* value;  // what follows the option in the help
  // Create calls this only with a non-empty list, so a setter may use values.back() without a
  // check.
  void (*set)(BitmapInfo& info, const std::string& option, const std::vector<std::string>& values);
};

// The setter is a template argument because CreateOption::set is a plain function pointer and
// cannot carry captured state. Each instantiation is a separate function that matches its
// signature.
template <void (BitmapInfo::*Set)(int)>
void SetInt(BitmapInfo& info, const std::string& option, const std::vector<std::string>& values) {
  (info.*Set)(ParseInt(values.back(), "create " + option));
}

// Create, CreateNames and CreateOptionsHelp all walk this table, so a new row is accepted, applied
// and shown in the help at once. The options take effect in table order, whatever their order on
// the command line.
const CreateOption kCreateOptions[] = {
    {"--type", CreateOption::kOneValue, "TYPE",
     [](BitmapInfo& info, const std::string& option, const std::vector<std::string>& values) {
       info.setType(kBitmapTypes.Require(values.back(), "create " + option));
     }},
    {"--pixel-width", CreateOption::kOneValue, "N", SetInt<&BitmapInfo::setPixelWidth>},
    {"--pixel-height", CreateOption::kOneValue, "N", SetInt<&BitmapInfo::setPixelHeight>},
    {"--resolution-x", CreateOption::kOneValue, "N", SetInt<&BitmapInfo::setResolutionX>},
    {"--resolution-y", CreateOption::kOneValue, "N", SetInt<&BitmapInfo::setResolutionY>},
    {"--external-id", CreateOption::kOneValue, "N", SetInt<&BitmapInfo::setExternalId>},
    {"--size", CreateOption::kOneValue, "N", SetInt<&BitmapInfo::setSize>},
    {"--size-compressed", CreateOption::kOneValue, "N", SetInt<&BitmapInfo::setSizeCompressed>},
    {"--rip-unit-id", CreateOption::kOneValue, "TEXT",
     [](BitmapInfo& info, const std::string&, const std::vector<std::string>& values) {
       info.setRipUnitId(values.back());
     }},
    {"--sensitive", CreateOption::kNothing, "",
     [](BitmapInfo& info, const std::string&, const std::vector<std::string>&) { info.setSensitive(true); }},
    {"--thumbnail", CreateOption::kValues, "WxH:SIZE",
     [](BitmapInfo& info, const std::string&, const std::vector<std::string>& values) {
       std::vector<ThumbnailInfo> thumbnails;
       // The list is set only after every text has been parsed, so one malformed thumbnail stops
       // the command before anything is sent.
       for (const std::string& text : values) thumbnails.push_back(ParseThumbnail(text));
       info.setThumbnails(thumbnails);
     }},
};

std::set<std::string> CreateNames(bool flags) {
  std::set<std::string> names{};
  for (const CreateOption& option : kCreateOptions) {
    // With flags true this picks the options that take no value, with false those that take one.
    if ((option.takes == CreateOption::kNothing) == flags) names.insert(option.name);
  }
  // --json sets no field of BitmapInfo and so has no row in the table; it is added by hand.
  if (flags) names.insert("--json");
  return names;
}

std::string CreateOptionsHelp() {
  std::string help = "Options, each setting the field of the BitmapInfo sent (0 or empty when not given):\n";
  std::string line = " ";
  for (const CreateOption& option : kCreateOptions) {
    std::string word = std::string(" ") + option.name + (*option.value != '\0' ? std::string(" ") + option.value : "");
    // Wraps before a word that would take the line past 80 characters. Each word brings its own
    // leading space and a line starts with one, so every line is indented by two.
    if (line.size() + word.size() > 80) {
      help += line + "\n";
      line = " ";
    }
    line += word;
  }
  return help + line + "\n" + "TYPE is one of " + kBitmapTypes.Accepted() +
         "; --thumbnail may be repeated.\n"
         "Outside the shell the bitmap is let go when the command ends, and the service may\n"
         "drop it then; the shell keeps it until release.\n";
}

int Create(Context& context, const Arguments& arguments) {
  arguments.ExpectPositionals(0, 0);
  BitmapInfo info;
  // Collects what the command line gave for each row. A row without values is skipped and leaves
  // its field at the default of BitmapInfo.
  for (const CreateOption& option : kCreateOptions) {
    std::vector<std::string> values;
    if (option.takes == CreateOption::kNothing) {
      // The single empty string carries no value; it only makes the list non-empty, so that the
      // setter runs below.
      if (arguments.Flag(option.name)) values.emplace_back();
    } else if (option.takes == CreateOption::kOneValue) {
      if (std::optional<std::string> value = arguments.Option(option.name)) values.push_back(*value);
    } else {
      values = arguments.Options(option.name);
    }
    if (!values.empty()) option.set(info, option.name, values);
  }

  // Both are filled in by create along with the bitmap it returns.
  int bitmapId = 0;
  std::string ripUnitId;
  std::shared_ptr<IBitmap> bitmap = context.Session().Root().create(info, bitmapId, ripUnitId);
  if (!bitmap) throw CallFailed("service " + context.Service() + " made no bitmap");
  // The info printed is asked from the new bitmap and is not the one sent, so it shows what the
  // service made of the request.
  const Value made = Describe(bitmap->getInfo());
  Value result = Value::Object({{"bitmap_id", bitmapId}, {"rip_unit_id", ripUnitId}, {"info", made}});
  // Outside the shell this function's pointer is the only one the command keeps, and it goes away
  // on return.
  if (context.InShell()) context.Session().Hold(bitmapId, bitmap);
  context.Print(arguments.Flag("--json"), result, [&] {
    // The plain text flattens the nested info into lines indented by two spaces, while the JSON
    // keeps it as an object of its own.
    std::vector<Value::Field> lines{{"bitmap", bitmapId}, {"rip unit", ripUnitId}};
    for (const Value::Field& field : made.Fields()) lines.emplace_back("  " + field.first, field.second);
    PrintFields(context.Out(), lines);
  });
  return kSuccess;
}

// One operation of IBitmap as attach takes it: its word, the number of
// words after it, and what parses them (a usage error before any call)
// into the call itself, which returns null when the operation has no result.
using Call = std::function<Value(IBitmap&)>;
struct Operation {
  const char* word;
  // This text also sets how many words the operation takes: WIDTH HEIGHT SIZE makes
  // PrepareOperation demand three. Changing the help wording here changes what is accepted.
  const char* arguments;  // the words after it in the help, "MODE"
  Call (*prepare)(const std::vector<std::string>& arguments);
};

// Reads the first word without a check, relying on PrepareOperation to have compared the number of
// words before it calls prepare.
OpenMode Mode(const std::vector<std::string>& arguments, const char* operation) {
  return kOpenModes.Require(arguments[0], std::string(operation) + " MODE");
}

// A row's outer function parses the words and the inner one makes the call. Attach runs the first
// before it contacts the service and the second once it has the bitmap.
const Operation kBitmapOperations[] = {
    {"info", "", [](const std::vector<std::string>&) -> Call {
       return [](IBitmap& bitmap) { return Describe(bitmap.getInfo()); };
     }},
    {"compressed-info", "", [](const std::vector<std::string>&) -> Call {
       return [](IBitmap& bitmap) { return Describe(bitmap.getCompressedInfo()); };
     }},
    {"available", "", [](const std::vector<std::string>&) -> Call {
       return [](IBitmap& bitmap) { return Value::Object({{"available", bitmap.available()}}); };
     }},
    {"open", "MODE", [](const std::vector<std::string>& words) -> Call {
       // The init capture runs Mode while the Call is being built, so a wrong MODE is reported
       // before any attach.
       return [mode = Mode(words, "open")](IBitmap& bitmap) { return Describe(bitmap.open(mode)); };
     }},
    {"open-file", "MODE", [](const std::vector<std::string>& words) -> Call {
       return [mode = Mode(words, "open-file")](IBitmap& bitmap) { return Describe(bitmap.openFile(mode)); };
     }},
    {"create-thumbnail", "", [](const std::vector<std::string>&) -> Call {
       return [](IBitmap& bitmap) { return Value::Object({{"thumbnail", bitmap.createThumbnail()}}); };
     }},
    {"submit-thumbnail", "WIDTH HEIGHT SIZE", [](const std::vector<std::string>& words) -> Call {
       ThumbnailInfo thumbnail;
       thumbnail.setWidth(ParseInt(words[0], "submit-thumbnail WIDTH"));
       thumbnail.setHeight(ParseInt(words[1], "submit-thumbnail HEIGHT"));
       thumbnail.setSize(ParseInt(words[2], "submit-thumbnail SIZE"));
       return [thumbnail](IBitmap& bitmap) {
         bitmap.submitThumbnailInfo(thumbnail);
         // The null Value tells Attach that there is nothing to print.
         return Value();
       };
     }},
    {"notify", "", [](const std::vector<std::string>&) -> Call {
       return [](IBitmap& bitmap) {
         bitmap.notify();
         return Value();
       };
     }},
};

size_t CountWords(const char* text) {
  size_t count = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    // A word begins at a non-space that is first in the text or follows a space. Testing for the
    // start first keeps c[-1] from reading in front of the text. The empty text counts as 0.
    if (*c != ' ' && (c == text || c[-1] == ' ')) ++count;
  }
  return count;
}

// "info, compressed-info, available, open MODE, ..."
std::string OperationWords() {
  std::string words;
  for (const Operation& operation : kBitmapOperations) {
    words += (words.empty() ? "" : ", ") + std::string(operation.word) +
             (*operation.arguments != '\0' ? std::string(" ") + operation.arguments : "");
  }
  return words;
}

// Expects at least the operation's own word in words, as Attach ensures. For submit-thumbnail the
// count is 3, so exactly 4 words must arrive, the operation included.
Call PrepareOperation(const Arguments& arguments, const std::vector<std::string>& words) {
  for (const Operation& operation : kBitmapOperations) {
    if (words[0] != operation.word) continue;
    const size_t count = CountWords(operation.arguments);
    if (words.size() != count + 1) {
      arguments.Fail(words[0] + " takes " + std::to_string(count) + " argument" + (count == 1 ? "" : "s") +
                     " (see attach --help)");
    }
    // Hands on the words without the operation's name, so prepare finds its first argument at
    // index 0.
    return operation.prepare({words.begin() + 1, words.end()});
  }
  // Fail never returns, so this path needs no return value.
  arguments.Fail("'" + words[0] + "' is not one of " + OperationWords());
}

std::vector<std::string> CompleteCreate(Context&, const std::vector<std::string>& before) {
  // Suggestions come only directly after a separate --type word.
  if (!before.empty() && before.back() == "--type") return kBitmapTypes.All();
  return {};
}

std::vector<std::string> CompleteAttach(Context&, const std::vector<std::string>& before) {
  std::vector<std::string> positionals;
  // Words with two dashes are left out, so a --json typed early does not shift the positions.
  // After ID and RIP the operation is due, and after open or open-file the mode.
  for (const std::string& word : before) {
    if (word.compare(0, 2, "--") != 0) positionals.push_back(word);
  }
  if (positionals.size() == 2) {
    std::vector<std::string> words;
    for (const Operation& operation : kBitmapOperations) words.push_back(operation.word);
    return words;
  }
  if (positionals.size() == 3 && (positionals[2] == "open" || positionals[2] == "open-file")) return kOpenModes.All();
  return {};
}

int Attach(Context& context, const Arguments& arguments) {
  const std::vector<std::string>& words = arguments.Positionals();
  // In the shell ID and RIP are enough, elsewhere an operation must follow. The upper limit
  // depends on the operation, so PrepareOperation checks it instead of ExpectPositionals.
  if (words.size() < (context.InShell() ? 2u : 3u)) arguments.Fail("too few arguments (see attach --help)");
  const int bitmapId = ParseInt(words[0], "attach ID");
  const std::string& ripUnitId = words[1];
  const std::vector<std::string> operationWords(words.begin() + 2, words.end());
  // Prepared ahead of the attach below, so a misspelt operation or bad argument costs no call to
  // the service. Without an operation the Call stays empty.
  const Call call = operationWords.empty() ? Call() : PrepareOperation(arguments, operationWords);
  std::shared_ptr<IBitmap> bitmap = context.Session().Root().attach(bitmapId, ripUnitId);
  if (!bitmap) {
    throw CallFailed("service " + context.Service() + " has no bitmap " + words[0] + " for rip unit " + ripUnitId);
  }
  // Held before the operation runs, so the bitmap stays in the session even if that operation
  // throws.
  if (context.InShell()) context.Session().Hold(bitmapId, bitmap);
  // The Call can be empty only in the shell, where attaching without an operation just holds the
  // bitmap.
  if (!call) return kSuccess;
  Value result = call(*bitmap);
  if (result.IsNull()) return kSuccess;
  context.Print(arguments.Flag("--json"), result, [&] { PrintRecord(context, result); });
  return kSuccess;
}

int Release(Context& context, const Arguments& arguments) {
  arguments.ExpectPositionals(1, 1);
  const int bitmapId = ParseInt(arguments.Positionals()[0], "release ID");
  // An id the session does not hold is a failed call and not a usage error, since the command line
  // itself was well formed.
  if (!context.Session().Release(bitmapId)) throw CallFailed("this session holds no bitmap " + std::to_string(bitmapId));
  return kSuccess;
}

int Bitmaps(Context& context, const Arguments& arguments) {
  arguments.ExpectPositionals(0, 0);
  std::vector<Value> held;
  // Only the ids are listed; the bitmaps themselves are not asked for anything.
  for (const auto& [id, bitmap] : context.Session().Held()) held.push_back(id);
  const Value ids = Value::Array(std::move(held));
  Value result = Value::Object({{"bitmaps", ids}});
  context.Print(arguments.Flag("--json"), result, [&] {
    // An empty list gets a sentence in the plain form, while the JSON result keeps its empty
    // array.
    if (ids.Elements().empty()) {
      context.Out() << "this session holds no bitmaps\n";
    } else {
      PrintFields(context.Out(), {{"held", ids}});
    }
  });
  return kSuccess;
}

int Help(Context& context, const Arguments& arguments) {
  arguments.ExpectPositionals(0, 1);
  // help create is run as create --help, so both ways of asking lead to the same text.
  if (!arguments.Positionals().empty()) return RunCommand(context, {arguments.Positionals()[0], "--help"});
  PrintCommandList(context);
  if (context.InShell()) context.Out() << "\nCOMMAND --help tells more; quit (or end of input) leaves.\n";
  return kSuccess;
}

}  // namespace

// Appends this group's commands to the list the caller passes in. The help texts are put together
// here from the option and operation tables, so they follow any change to those.
void AddCallCommands(std::vector<Command>& commands) {
  commands.push_back({"rip-unit-id", "[--json]", "the service's RIP unit id (Zub.getRipUnitId)", "", {"--json"}, {},
                      RipUnitId});
  // The flags come before the options that take a value, as in the other rows, where --json stands
  // in the first of the two sets.
  commands.push_back({"create", "[--type TYPE] [--pixel-width N] ... [--json]",
                      "make a bitmap; prints its id and BitmapInfo", CreateOptionsHelp(), CreateNames(true),
                      CreateNames(false), Create, Command::Where::kAnywhere, CompleteCreate});
  commands.push_back({"attach", "ID RIP OPERATION [ARGS] [--json]", "call an operation of the bitmap ID",
                      "Operations: " + OperationWords() + ".\nMODE is one of " + kOpenModes.Accepted() +
                          ".\nIn the shell OPERATION may be left out: the bitmap is then only held.\n",
                      {"--json"}, {}, Attach, Command::Where::kAnywhere, CompleteAttach});
  // Create and Attach hold bitmaps only in the shell, so release and bitmaps are offered only
  // there.
  commands.push_back({"release", "ID", "let go of a bitmap this session holds", "", {}, {}, Release,
                      Command::Where::kShellOnly});
  commands.push_back({"bitmaps", "[--json]", "the bitmaps this session holds", "", {"--json"}, {}, Bitmaps,
                      Command::Where::kShellOnly});
  commands.push_back({"help", "[COMMAND]", "the commands, or what one does", "", {}, {}, Help,
                      Command::Where::kAnywhere, [](Context& context, const std::vector<std::string>& before) {
                        // Only the first word is a command name, so nothing is suggested after it.
                        return before.empty() ? CommandNames(context) : std::vector<std::string>();
                      }});
}

}  // namespace zubictl
