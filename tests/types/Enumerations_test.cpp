/*
 * Pins the mapping between enumerators and their numbers, texts and wire bytes. Two tables feed
 * one template that puts each row through the conversions in both directions; the remaining tests
 * cover near-miss texts, numbers without a name, stream state and the fatal report. That report is
 * checked twice: in the test's own process with a recorder in place, and in death tests where the
 * process really ends.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <sstream>

#include "RecordingConnection.h"
#include "RecordingDiagnostics.h"
#include "TypesTesting.h"
#include "zubi/BitmapType.h"
#include "zubi/OpenMode.h"

namespace zubi_test {
namespace {

// One row of expectations. The number is written out instead of being taken from the enumerator,
// so renumbering an enumerator, which would change the wire format, fails the test.
template <class Enumeration>
struct Enumerator {
  Enumeration value;
  int number;
  const char* text;
};

constexpr Enumerator<BitmapType> kBitmapTypes[] = {
    {BITMAPTYPE_BW, 0, "BITMAPTYPE_BW"},         {BITMAPTYPE_BW_MLL, 1, "BITMAPTYPE_BW_MLL"},
    {BITMAPTYPE_BW_RL, 2, "BITMAPTYPE_BW_RL"},   {BITMAPTYPE_GRAY, 3, "BITMAPTYPE_GRAY"},
    {BITMAPTYPE_RGB, 4, "BITMAPTYPE_RGB"},       {BITMAPTYPE_CMYK, 5, "BITMAPTYPE_CMYK"},
    {BITMAPTYPE_BW_RL64, 6, "BITMAPTYPE_BW_RL64"}, {BITMAPTYPE_YCC, 7, "BITMAPTYPE_YCC"},
};

constexpr Enumerator<OpenMode> kOpenModes[] = {
    {OPENMODE_WRITE, 0, "OPENMODE_WRITE"},
    {OPENMODE_READ, 1, "OPENMODE_READ"},
    {OPENMODE_READ_COMPRESSED, 2, "OPENMODE_READ_COMPRESSED"},
    {OPENMODE_UPDATE, 3, "OPENMODE_UPDATE"},
};

// N is deduced from the array, while the enumeration and its marshaller are named by the caller,
// since the marshaller appears in no argument.
template <class Enumeration, class Marshaller, size_t N>
void ExpectEveryEnumeratorBothWays(const Enumerator<Enumeration> (&table)[N]) {
  for (const auto& e : table) {
    SCOPED_TRACE(e.text);
    EXPECT_EQ(static_cast<int>(e.value), e.number);
    EXPECT_EQ(FromString<Enumeration>(e.text), e.value);
    // The result is an optional; an empty one equals no enumerator, so a failed lookup fails this
    // line too.
    EXPECT_EQ(TryFromString<Enumeration>(e.text), e.value);
    std::ostringstream out;
    out << e.value;
    EXPECT_EQ(out.str(), e.text);
    EXPECT_EQ(ToString(e.value), e.text);
    std::istringstream in(e.text);
    Enumeration read{};
    in >> read;
    EXPECT_EQ(read, e.value);
    EXPECT_EQ(Encoded<Marshaller>(e.value), Int32Bytes(e.number));
  }
}

TEST(Enumerations, EveryEnumeratorHasItsNumberAndItsTextBothWays) {
  ExpectEveryEnumeratorBothWays<BitmapType, BitmapTypeMarshaller>(kBitmapTypes);
  ExpectEveryEnumeratorBothWays<OpenMode, OpenModeMarshaller>(kOpenModes);
}

TEST(Enumerations, FromStringTakesNoTextForAPrefixOfAnother) {
  // BITMAPTYPE_BW starts both longer names and BITMAPTYPE_BW_RL starts BITMAPTYPE_BW_RL64. A
  // lookup that accepted a matching beginning could return the wrong enumerator for them.
  EXPECT_EQ(FromString<BitmapType>("BITMAPTYPE_BW_RL"), BITMAPTYPE_BW_RL);
  EXPECT_EQ(FromString<BitmapType>("BITMAPTYPE_BW_RL64"), BITMAPTYPE_BW_RL64);
  EXPECT_EQ(FromString<BitmapType>("BITMAPTYPE_BW"), BITMAPTYPE_BW);
  EXPECT_EQ(FromString<OpenMode>("OPENMODE_READ"), OPENMODE_READ);
  EXPECT_EQ(FromString<OpenMode>("OPENMODE_READ_COMPRESSED"), OPENMODE_READ_COMPRESSED);
}

TEST(Enumerations, TryFromStringMatchesExactlyAndReportsNothing) {
  // The recorder has to exist before the lookups, so that a report made by one of them would show
  // in the final check.
  RecordingDiagnostics diagnostics;
  EXPECT_EQ(TryFromString<BitmapType>("BITMAPTYPE_BW_RL"), BITMAPTYPE_BW_RL);
  EXPECT_EQ(TryFromString<BitmapType>("BITMAPTYPE_BW_RL64"), BITMAPTYPE_BW_RL64);
  EXPECT_EQ(TryFromString<OpenMode>("OPENMODE_READ"), OPENMODE_READ);
  // The explicit length 14 keeps the zero byte behind the 13 characters of the name. Read as a C
  // string the text would match, so this entry shows that the whole length is compared.
  // OPENMODE_READ is a valid name, but of the other enumeration.
  for (const std::string& text :
       std::initializer_list<std::string>{"", "bitmaptype_rgb", " BITMAPTYPE_RGB", "BITMAPTYPE_RGB ", "BITMAPTYPE_BW_R",
                                          "OPENMODE_READ", std::string("BITMAPTYPE_BW\0", 14)}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(TryFromString<BitmapType>(text), std::nullopt);
  }
  for (const char* text : {"", "OPENMODE_READ OPENMODE_WRITE", "openmode_read", "BITMAPTYPE_BW"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(TryFromString<OpenMode>(text), std::nullopt);
  }
  EXPECT_TRUE(diagnostics.Traces().empty());
}

TEST(Enumerations, NumbersOutsideTheEnumerationRenderAsUnknown) {
  // 8 and 4 lie just past the last enumerators; the negative numbers would reach before the start
  // of a name table indexed without a lower bound check.
  const std::pair<std::string, std::string> cases[] = {
      {ToString(static_cast<BitmapType>(8)), "unknown BitmapType"},
      {ToString(static_cast<BitmapType>(-1)), "unknown BitmapType"},
      {ToString(static_cast<BitmapType>(INT_MIN)), "unknown BitmapType"},
      {ToString(static_cast<OpenMode>(4)), "unknown OpenMode"},
      {ToString(static_cast<OpenMode>(-1)), "unknown OpenMode"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

TEST(Enumerations, InsertionHonoursTheStreamWidthLikeAnyText) {
  std::ostringstream out;
  // The name has 13 characters, so a width of 16 leaves three fill characters in front. Writing
  // the name past the stream's formatting would lose them.
  out.width(16);
  out.fill('.');
  out << OPENMODE_READ;
  EXPECT_EQ(out.str(), "...OPENMODE_READ");
}

TEST(Enumerations, ExtractionTakesTheWholeBufferAndLeavesTheStreamAsItWas) {
  std::istringstream in("OPENMODE_UPDATE");
  OpenMode mode = OPENMODE_WRITE;
  std::istream& result = in >> mode;
  EXPECT_EQ(&result, &in);
  EXPECT_EQ(mode, OPENMODE_UPDATE);
  // The extraction operator reads a copy of the buffer, not the read position, so position and
  // flags stay put and a second extraction gives the same value.
  EXPECT_EQ(in.tellg(), 0) << "nothing is consumed";
  EXPECT_TRUE(in.good());
  mode = OPENMODE_WRITE;
  in >> mode;
  EXPECT_EQ(mode, OPENMODE_UPDATE) << "the stream reads the same again";

  std::istringstream read("BITMAPTYPE_GRAY");
  std::string word;
  // This uses up the buffer and sets the end-of-file flag. An ordinary extraction would now fail,
  // whereas the enumeration still sees the full text.
  read >> word;
  const std::ios_base::iostate state = read.rdstate();
  ASSERT_TRUE(read.eof());
  BitmapType type = BITMAPTYPE_BW;
  read >> type;
  EXPECT_EQ(type, BITMAPTYPE_GRAY) << "the whole buffer, not what is left of it";
  EXPECT_EQ(read.rdstate(), state) << "no state flag changes";
}

// 100 and -1 name no enumerator and still pass in both directions, so code that receives a decoded
// value has to expect numbers outside the list.
TEST(Enumerations, MarshallersPassAnyNumberUnchecked) {
  EXPECT_EQ(Decoded<BitmapTypeMarshaller>(Int32Bytes(7)), BITMAPTYPE_YCC);
  EXPECT_EQ(Decoded<BitmapTypeMarshaller>(Int32Bytes(100)), static_cast<BitmapType>(100));
  EXPECT_EQ(Decoded<OpenModeMarshaller>(Int32Bytes(-1)), static_cast<OpenMode>(-1));
  EXPECT_EQ(Encoded<OpenModeMarshaller>(static_cast<OpenMode>(100)), Int32Bytes(100));
  EXPECT_EQ(OpenModeMarshaller::SizeOf(OPENMODE_WRITE), 4);
  EXPECT_EQ(OpenModeMarshaller::SizeOf(static_cast<OpenMode>(100)), 4);
  EXPECT_EQ(BitmapTypeMarshaller::SizeOf(static_cast<BitmapType>(-5)), 4);
}

// Each test gets a new fixture object and with it an empty recorder, which lives as long as the
// test body runs.
class FromStringReport : public testing::Test {
 protected:
  RecordingDiagnostics diagnostics;
};

TEST_F(FromStringReport, NamesTheTextThatMatchesNoBitmapType) {
  // "BITMAPTYPE_BW_RL6" lies between two valid names: longer than BITMAPTYPE_BW_RL and one
  // character short of BITMAPTYPE_BW_RL64.
  for (const std::string text : {"bitmaptype_rgb", " BITMAPTYPE_RGB", "", "BITMAPTYPE_RGB ", "BITMAPTYPE_BW_RL6"}) {
    SCOPED_TRACE("'" + text + "'");
    // The source name, the number and the function are compared along with the message; the number
    // is 231 for this enumeration and 268 for OpenMode.
    EXPECT_FATAL(FromString<BitmapType>(text), "Value is not a BitmapType: " + text, "src\\zubi_toString", 231,
                 "qor::iface::zubi::FromString");
  }
}

TEST_F(FromStringReport, NamesTheTextThatMatchesNoOpenMode) {
  for (const std::string text : {"openmode_read", "OPENMODE_READ\n", "OPENMODE"}) {
    SCOPED_TRACE("'" + text + "'");
    EXPECT_FATAL(FromString<OpenMode>(text), "Value is not a OpenMode: " + text, "src\\zubi_toString", 268,
                 "qor::iface::zubi::FromString");
  }
}

TEST_F(FromStringReport, IsMadeForABufferOfSeveralWords) {
  std::istringstream in("OPENMODE_READ OPENMODE_WRITE");
  // UPDATE is not among the words in the buffer, so a value stored despite the failure would be
  // noticed below. The two words are looked up as one text, because extraction does not stop at
  // the space.
  OpenMode mode = OPENMODE_UPDATE;
  EXPECT_FATAL(in >> mode, "Value is not a OpenMode: OPENMODE_READ OPENMODE_WRITE", "src\\zubi_toString", 268,
               "qor::iface::zubi::FromString");
  EXPECT_EQ(mode, OPENMODE_UPDATE) << "nothing is stored";
}

TEST(FromStringDeathTest, ATextThatNamesNoEnumeratorEndsTheProcess) {
  // In this style the child process starts the binary afresh and runs only this test, instead of
  // going on from a fork, which is unreliable once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected output is a regular expression, so the dot in "src.zubi_toString" also matches
  // the backslash that the report has there.
  EXPECT_DEATH(FromString<BitmapType>("bitmaptype_rgb"),
               "ZUBI FATAL severity=1 code=11504 src.zubi_toString:231 qor::iface::zubi::FromString: "
               "Value is not a BitmapType: bitmaptype_rgb");
  EXPECT_DEATH(FromString<OpenMode>("OPENMODE_READ OPENMODE_WRITE"),
               "ZUBI FATAL severity=1 code=11504 src.zubi_toString:268 qor::iface::zubi::FromString: "
               "Value is not a OpenMode: OPENMODE_READ OPENMODE_WRITE");
}

TEST(FromStringDeathTest, APeersTextIsWrittenAsTextNotAsAFormat) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Used as a format, %s would read an argument that was not passed and %n would write through
  // one. The text must come out unchanged.
  EXPECT_DEATH(FromString<BitmapType>("%s%n"), "Value is not a BitmapType: %s%n");
}

}  // namespace
}  // namespace zubi_test
