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

const Words<BitmapType> kBitmapTypes("BITMAPTYPE_");
const Words<OpenMode> kOpenModes("OPENMODE_");

const char kOperations[] =
    "info, compressed-info, available, open MODE, open-file MODE, create-thumbnail, "
    "submit-thumbnail WIDTH HEIGHT SIZE, notify";

void PrintRecord(Context& context, const Value& value) { PrintFields(context.Out(), value.Fields()); }

int RipUnitId(Context& context, const Arguments& arguments) {
  arguments.ExpectPositionals(0, 0);
  Value result = Value::Object({{"rip_unit_id", context.Session().Root().getRipUnitId()}});
  context.Print(arguments.Flag("--json"), result, [&](const Value& value) { PrintRecord(context, value); });
  return kSuccess;
}

// "WIDTHxHEIGHT:SIZE", as --thumbnail takes it.
ThumbnailInfo ParseThumbnail(const std::string& text) {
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

int Create(Context& context, const Arguments& arguments) {
  arguments.ExpectPositionals(0, 0);
  BitmapInfo info;
  if (std::optional<std::string> type = arguments.Option("--type")) {
    info.setType(kBitmapTypes.Require(*type, "create --type"));
  }
  struct IntField {
    const char* option;
    void (BitmapInfo::*set)(int);
  };
  static const IntField kFields[] = {{"--pixel-width", &BitmapInfo::setPixelWidth},
                                     {"--pixel-height", &BitmapInfo::setPixelHeight},
                                     {"--resolution-x", &BitmapInfo::setResolutionX},
                                     {"--resolution-y", &BitmapInfo::setResolutionY},
                                     {"--external-id", &BitmapInfo::setExternalId},
                                     {"--size", &BitmapInfo::setSize},
                                     {"--size-compressed", &BitmapInfo::setSizeCompressed}};
  for (const IntField& field : kFields) {
    if (std::optional<int> value = arguments.IntOption(field.option)) (info.*field.set)(*value);
  }
  info.setSensitive(arguments.Flag("--sensitive"));
  if (std::optional<std::string> rip = arguments.Option("--rip-unit-id")) info.setRipUnitId(*rip);
  std::vector<ThumbnailInfo> thumbnails;
  for (const std::string& text : arguments.Options("--thumbnail")) thumbnails.push_back(ParseThumbnail(text));
  info.setThumbnails(thumbnails);

  int bitmapId = 0;
  std::string ripUnitId;
  std::shared_ptr<IBitmap> bitmap = context.Session().Root().create(info, bitmapId, ripUnitId);
  if (!bitmap) throw CallFailed("service " + context.Service() + " made no bitmap");
  Value result = Value::Object(
      {{"bitmap_id", bitmapId}, {"rip_unit_id", ripUnitId}, {"info", Describe(bitmap->getInfo())}});
  if (context.InShell()) context.Session().Hold(bitmapId, bitmap);
  context.Print(arguments.Flag("--json"), result, [&](const Value& value) {
    std::vector<Value::Field> lines{{"bitmap", value["bitmap_id"]}, {"rip unit", value["rip_unit_id"]}};
    for (const Value::Field& field : value["info"].Fields()) lines.emplace_back("  " + field.first, field.second);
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
  size_t arguments;
  Call (*prepare)(const std::vector<std::string>& arguments);
};

OpenMode Mode(const std::vector<std::string>& arguments, const char* operation) {
  return kOpenModes.Require(arguments[0], std::string(operation) + " MODE");
}

const Operation kBitmapOperations[] = {
    {"info", 0, [](const std::vector<std::string>&) -> Call {
       return [](IBitmap& bitmap) { return Describe(bitmap.getInfo()); };
     }},
    {"compressed-info", 0, [](const std::vector<std::string>&) -> Call {
       return [](IBitmap& bitmap) { return Describe(bitmap.getCompressedInfo()); };
     }},
    {"available", 0, [](const std::vector<std::string>&) -> Call {
       return [](IBitmap& bitmap) { return Value::Object({{"available", bitmap.available()}}); };
     }},
    {"open", 1, [](const std::vector<std::string>& words) -> Call {
       return [mode = Mode(words, "open")](IBitmap& bitmap) { return Describe(bitmap.open(mode)); };
     }},
    {"open-file", 1, [](const std::vector<std::string>& words) -> Call {
       return [mode = Mode(words, "open-file")](IBitmap& bitmap) { return Describe(bitmap.openFile(mode)); };
     }},
    {"create-thumbnail", 0, [](const std::vector<std::string>&) -> Call {
       return [](IBitmap& bitmap) { return Value::Object({{"thumbnail", bitmap.createThumbnail()}}); };
     }},
    {"submit-thumbnail", 3, [](const std::vector<std::string>& words) -> Call {
       ThumbnailInfo thumbnail;
       thumbnail.setWidth(ParseInt(words[0], "submit-thumbnail WIDTH"));
       thumbnail.setHeight(ParseInt(words[1], "submit-thumbnail HEIGHT"));
       thumbnail.setSize(ParseInt(words[2], "submit-thumbnail SIZE"));
       return [thumbnail](IBitmap& bitmap) {
         bitmap.submitThumbnailInfo(thumbnail);
         return Value();
       };
     }},
    {"notify", 0, [](const std::vector<std::string>&) -> Call {
       return [](IBitmap& bitmap) {
         bitmap.notify();
         return Value();
       };
     }},
};

Call PrepareOperation(const Arguments& arguments, const std::vector<std::string>& words) {
  for (const Operation& operation : kBitmapOperations) {
    if (words[0] != operation.word) continue;
    if (words.size() != operation.arguments + 1) {
      arguments.Fail(words[0] + " takes " + std::to_string(operation.arguments) + " argument" +
                     (operation.arguments == 1 ? "" : "s") + " (see attach --help)");
    }
    return operation.prepare({words.begin() + 1, words.end()});
  }
  arguments.Fail("'" + words[0] + "' is not one of " + kOperations);
}

int Attach(Context& context, const Arguments& arguments) {
  const std::vector<std::string>& words = arguments.Positionals();
  if (words.size() < (context.InShell() ? 2u : 3u)) arguments.Fail("too few arguments (see attach --help)");
  const int bitmapId = ParseInt(words[0], "attach ID");
  const std::string& ripUnitId = words[1];
  const std::vector<std::string> operationWords(words.begin() + 2, words.end());
  const Call call = operationWords.empty() ? Call() : PrepareOperation(arguments, operationWords);
  std::shared_ptr<IBitmap> bitmap = context.Session().Root().attach(bitmapId, ripUnitId);
  if (!bitmap) {
    throw CallFailed("service " + context.Service() + " has no bitmap " + words[0] + " for rip unit " + ripUnitId);
  }
  if (context.InShell()) context.Session().Hold(bitmapId, bitmap);
  if (!call) return kSuccess;
  Value result = call(*bitmap);
  if (result.GetKind() == Value::Kind::kNull) return kSuccess;
  context.Print(arguments.Flag("--json"), result, [&](const Value& value) { PrintRecord(context, value); });
  return kSuccess;
}

int Release(Context& context, const Arguments& arguments) {
  arguments.ExpectPositionals(1, 1);
  const int bitmapId = ParseInt(arguments.Positionals()[0], "release ID");
  if (!context.Session().Release(bitmapId)) throw CallFailed("this session holds no bitmap " + std::to_string(bitmapId));
  return kSuccess;
}

int Bitmaps(Context& context, const Arguments& arguments) {
  arguments.ExpectPositionals(0, 0);
  std::vector<Value> held;
  for (const auto& [id, bitmap] : context.Session().Held()) held.push_back(id);
  Value result = Value::Object({{"bitmaps", Value::Array(std::move(held))}});
  context.Print(arguments.Flag("--json"), result, [&](const Value& value) {
    if (value["bitmaps"].Elements().empty()) {
      context.Out() << "this session holds no bitmaps\n";
    } else {
      PrintFields(context.Out(), {{"held", value["bitmaps"]}});
    }
  });
  return kSuccess;
}

int Help(Context& context, const Arguments& arguments) {
  arguments.ExpectPositionals(0, 1);
  if (!arguments.Positionals().empty()) return RunCommand(context, {arguments.Positionals()[0], "--help"});
  PrintCommandList(context);
  if (context.InShell()) context.Out() << "\nCOMMAND --help tells more; quit (or end of input) leaves.\n";
  return kSuccess;
}

}  // namespace

void AddCallCommands(std::vector<Command>& commands) {
  commands.push_back({"rip-unit-id", "[--json]", "the service's RIP unit id (Zub.getRipUnitId)", "", {"--json"}, {},
                      RipUnitId});
  commands.push_back(
      {"create", "[--type TYPE] [--pixel-width N] ... [--json]", "make a bitmap; prints its id and BitmapInfo",
       "Options, each setting the field of the BitmapInfo sent (0 or empty when not given):\n"
       "  --type TYPE            " + kBitmapTypes.Accepted() + "\n"
       "  --pixel-width N, --pixel-height N, --resolution-x N, --resolution-y N\n"
       "  --external-id N, --size N, --size-compressed N, --rip-unit-id TEXT, --sensitive\n"
       "  --thumbnail WxH:SIZE   a thumbnail; may be repeated\n"
       "Outside the shell the bitmap is let go when the command ends, and the service may\n"
       "drop it then; the shell keeps it until release.\n",
       {"--json", "--sensitive"},
       {"--type", "--pixel-width", "--pixel-height", "--resolution-x", "--resolution-y", "--external-id", "--size",
        "--size-compressed", "--rip-unit-id", "--thumbnail"},
       Create});
  commands.push_back({"attach", "ID RIP OPERATION [ARGS] [--json]", "call an operation of the bitmap ID",
                      std::string("Operations: ") + kOperations + ".\nMODE is one of " + kOpenModes.Accepted() +
                          ".\nIn the shell OPERATION may be left out: the bitmap is then only held.\n",
                      {"--json"}, {}, Attach});
  commands.push_back({"release", "ID", "let go of a bitmap this session holds", "", {}, {}, Release,
                      Command::Where::kShellOnly});
  commands.push_back({"bitmaps", "[--json]", "the bitmaps this session holds", "", {"--json"}, {}, Bitmaps,
                      Command::Where::kShellOnly});
  commands.push_back({"help", "[COMMAND]", "the commands, or what one does", "", {}, {}, Help});
}

}  // namespace zubictl
