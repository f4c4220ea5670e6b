/*
 * Checks the text zubictl prints and the words it reads. The output tests compare wrapped fields,
 * tables and JSON with exact strings, including control characters that must come out escaped. The
 * word tests cover enumeration names, the splitting of shell lines and the sorting of options,
 * where unusable input must raise UsageError.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "Arguments.h"
#include "Output.h"
#include "Shell.h"
#include "Value.h"
#include "Words.h"
#include "zubi/BitmapType.h"

namespace zubictl {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Output, LongValuesAreWrappedAfterTheirSeparatorsWithinOneHundredColumns) {
  std::string thumbnails = "[";
  for (int i = 0; i < 8; ++i) thumbnails += (i ? ", " : "") + std::string("ThumbnailInfo; width=16; height=12; size=192");
  thumbnails += "]";
  std::ostringstream out;
  PrintFields(out, {{"pixel_width", 4960}, {"thumbnails", thumbnails}});
  std::vector<std::string> lines = Lines(out.str());
  // Guards the indexed lines below, which would otherwise be read past the end.
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[0], "pixel_width  4960");
  for (const std::string& line : lines) EXPECT_LE(line.size(), kColumns) << line;
  EXPECT_EQ(lines[1].rfind("thumbnails   [ThumbnailInfo;", 0), 0u) << lines[1];
  // Values start at column 13, the 11 characters of "pixel_width" and two blanks, and continued
  // lines are indented as far. This line must begin with a whole item, so the break fell after a
  // comma and not after a semicolon inside an item.
  EXPECT_EQ(lines[2].rfind("             ThumbnailInfo;", 0), 0u) << lines[2];
  std::string joined;
  // Each break replaces one blank, so cutting the 13 columns and joining with single blanks must
  // give back the value unchanged.
  for (size_t i = 1; i < lines.size(); ++i) joined += (i > 1 ? " " : "") + lines[i].substr(13);
  EXPECT_EQ(joined, thumbnails);
}

TEST(Output, AWordLongerThanTheLineIsCutRatherThanOverflowing) {
  // 25 characters at a width of 10 give pieces of 10, 10 and 5.
  EXPECT_THAT(Wrap(std::string(25, 'x'), 10), ElementsAre(std::string(10, 'x'), std::string(10, 'x'), "xxxxx"));
  EXPECT_THAT(Wrap("short", 10), ElementsAre("short"));
}

TEST(Output, TableColumnsAreAsWideAsTheirWidestCell) {
  std::ostringstream out;
  PrintTable(out, {"CONN", "PROGRAM"}, {{"7", "printer-ui"}, {"12345", "zubictl"}});
  // "12345" is wider than "CONN", so the first column takes 5 characters and two blanks; the last
  // column gets no padding.
  EXPECT_EQ(out.str(), "CONN   PROGRAM\n7      printer-ui\n12345  zubictl\n");
}

TEST(Output, JsonEscapesWhatAPeerSent) {
  Value value = Value::Object({{"name", "a\"b\\c\nd\x01"}, {"n", -3}, {"ok", true}, {"none", Value()},
                               {"list", Value::Array({1, "two"})}});
  // Members keep the order they were given in, and an empty Value becomes null.
  EXPECT_EQ(value.Json(), R"({"name":"a\"b\\c\nd\u0001","n":-3,"ok":true,"none":null,"list":[1,"two"]})");
}

TEST(Output, APeersControlCharactersReachTheTerminalEscaped) {
  const std::string hostile = "1.2.0\x1b]0;owned\x07\nfake line\x7f";
  const std::string shown = "1.2.0\\x1b]0;owned\\x07\\nfake line\\x7f";
  EXPECT_EQ(Value(hostile).Text(), shown);
  // The second argument is the text shown in place of the elements, and it must be escaped like a
  // plain string.
  EXPECT_EQ(Value::Array({}, hostile).Text(), shown);
  EXPECT_EQ(Value::Object({}, hostile).Text(), shown);
  std::ostringstream out;
  PrintFields(out, {{"version", hostile}});
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << out.str();
}

TEST(Words, EnumerationWordsComeFromTheLibrarysNames) {
  const Words<qor::iface::zubi::BitmapType> types("BITMAPTYPE_");
  EXPECT_EQ(types.Parse("cmyk"), qor::iface::zubi::BITMAPTYPE_CMYK);
  EXPECT_EQ(types.Parse("BITMAPTYPE_BW_RL64"), qor::iface::zubi::BITMAPTYPE_BW_RL64);
  // The short form is accepted in lower case only; upper case needs the full name with its prefix.
  EXPECT_EQ(types.Parse("CMYK"), std::nullopt);
  EXPECT_EQ(types.Parse("cmyk "), std::nullopt);
  EXPECT_EQ(types.Accepted(), "bw, bw_mll, bw_rl, gray, rgb, cmyk, bw_rl64, ycc");
  try {
    types.Require("purple", "create --type");
    // Reached only when Require returns instead of throwing.
    ADD_FAILURE() << "purple was taken";
  } catch (const UsageError& error) {
    EXPECT_THAT(error.what(), HasSubstr("create --type: 'purple' is not one of bw, bw_mll"));
  }
}

TEST(Words, ShellLinesSplitAtBlanksAndKeepQuotedOnesTogether) {
  EXPECT_THAT(SplitWords("  create --rip-unit-id \"rip 2\"  --json "),
              ElementsAre("create", "--rip-unit-id", "rip 2", "--json"));
  // An empty pair of quotes is a word of its own, not a blank to skip.
  EXPECT_THAT(SplitWords("attach 1 \"\" info"), ElementsAre("attach", "1", "", "info"));
  EXPECT_TRUE(SplitWords("# a comment").empty());
  EXPECT_TRUE(SplitWords("").empty());
  EXPECT_THROW(SplitWords("create \"open"), UsageError);
}

TEST(Words, OptionsArePositionalsFlagsOrValuesAndNothingElse) {
  // After the bare "--" everything is positional, so this "--json" is not counted as the flag of
  // that name.
  Arguments arguments("create", {"--type", "cmyk", "--pixel-width=12", "--sensitive", "x", "--", "--json"},
                      {"--sensitive", "--json"}, {"--type", "--pixel-width"});
  EXPECT_EQ(arguments.Option("--type"), "cmyk");
  EXPECT_EQ(arguments.IntOption("--pixel-width"), 12);
  EXPECT_TRUE(arguments.Flag("--sensitive"));
  EXPECT_FALSE(arguments.Flag("--json"));
  EXPECT_THAT(arguments.Positionals(), ElementsAre("x", "--json"));
  EXPECT_THROW(Arguments("create", {"--type"}, {}, {"--type"}), UsageError);
  EXPECT_THROW(Arguments("create", {"--json=1"}, {"--json"}, {}), UsageError);
  // A repeated option is an error; neither of the two values wins.
  EXPECT_THROW(Arguments("create", {"--type", "a", "--type", "b"}, {}, {"--type"}).Option("--type"), UsageError);
}

}  // namespace
}  // namespace zubictl
