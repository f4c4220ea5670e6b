/*
 * Turns the interface's values into text, and enumeration names back into values. One table per
 * enumeration lists its names by number; writing indexes it and parsing searches it, so a name
 * written for a known value parses back to that value. Text that matches no name gives an empty
 * optional from TryFromString but a fatal report from FromString and the reading operators.
 * ToString chooses its route at compile time: a record's own text, a sequence appended to a
 * string, or a stream for the rest.
 */
#include "zubi/ToString.h"

#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <type_traits>
#include <vector>

#include "EnumerationText.h"
#include "RecordFields.h"
#include "remoting/Report.h"
#include "zubi/BitmapData.h"
#include "zubi/BitmapInfo.h"
#include "zubi/BitmapType.h"
#include "zubi/FileInfo.h"
#include "zubi/OpenMode.h"
#include "zubi/ThumbnailFileInfo.h"
#include "zubi/ThumbnailInfo.h"

namespace qor::iface::zubi {
namespace {

// An enumeration's names, indexed by number from 0, and its FromString report.
template <class Enumeration>
struct Enumerators;

template <>
struct Enumerators<BitmapType> {
  static constexpr const char* kTypeName = "BitmapType";
  static constexpr const char* kUnknown = "unknown BitmapType";
  // The position is the value: Find casts the index it stops at, so BITMAPTYPE_GRAY at index 3
  // parses to 3. Inserting a name in the middle would renumber those after it.
  static constexpr const char* kNames[] = {
      "BITMAPTYPE_BW",   "BITMAPTYPE_BW_MLL", "BITMAPTYPE_BW_RL",   "BITMAPTYPE_GRAY",
      "BITMAPTYPE_RGB",  "BITMAPTYPE_CMYK",   "BITMAPTYPE_BW_RL64", "BITMAPTYPE_YCC",
  };
  static constexpr remoting::Site kNoMatch{"src\\zubi_toString", 231, "qor::iface::zubi::FromString"};
};

template <>
struct Enumerators<OpenMode> {
  static constexpr const char* kTypeName = "OpenMode";
  static constexpr const char* kUnknown = "unknown OpenMode";
  static constexpr const char* kNames[] = {
      "OPENMODE_WRITE",
      "OPENMODE_READ",
      "OPENMODE_READ_COMPRESSED",
      "OPENMODE_UPDATE",
  };
  static constexpr remoting::Site kNoMatch{"src\\zubi_toString", 268, "qor::iface::zubi::FromString"};
};

template <class Enumeration>
const char* NameOf(Enumeration value) {
  using Table = Enumerators<Enumeration>;
  // A value outside the table gets the unknown text instead of indexing past the array: BitmapType
  // 7 is the last with a name, 8 is unknown. The unknown text is not in the table, so it does not
  // parse back.
  return value >= 0 && static_cast<size_t>(value) < std::size(Table::kNames) ? Table::kNames[value] : Table::kUnknown;
}

template <class Enumeration>
std::optional<Enumeration> Find(const std::string& text) {
  using Table = Enumerators<Enumeration>;
  for (size_t i = 0; i < std::size(Table::kNames); ++i) {
    // The comparison is exact, so different case or a surrounding blank is no match.
    if (text == Table::kNames[i]) return static_cast<Enumeration>(i);
  }
  return std::nullopt;
}

template <class Enumeration>
Enumeration Parse(const std::string& text) {
  using Table = Enumerators<Enumeration>;
  if (std::optional<Enumeration> found = Find<Enumeration>(text)) return *found;
  // No return follows because LogFatal is declared noreturn.
  ZUBI_FATAL(Table::kNoMatch, "Value is not a %s: %s", Table::kTypeName, text.c_str());
}

template <class Enumeration>
std::istream& ReadWholeBuffer(std::istringstream& in, Enumeration& value) {
  // The string is the stream's full buffer, whatever its read position, and nothing is extracted
  // from it. A buffer of "OPENMODE_READ 5" is therefore no match and ends in the fatal report.
  value = Parse<Enumeration>(in.str());
  return in;
}

// Only vectors match; std::string does not, so ToString sends it through the stream branch.
template <class T>
struct IsSequence : std::false_type {};
template <class Element>
struct IsSequence<std::vector<Element>> : std::true_type {};

template <class T>
struct IsSharedPointer : std::false_type {};
template <class Pointee>
struct IsSharedPointer<std::shared_ptr<Pointee>> : std::true_type {};

}  // namespace

namespace detail {
const char* TextOf(BitmapType value) { return NameOf(value); }
const char* TextOf(OpenMode value) { return NameOf(value); }
}  // namespace detail

template <>
BitmapType FromString<BitmapType>(const std::string& text) {
  return Parse<BitmapType>(text);
}

template <>
OpenMode FromString<OpenMode>(const std::string& text) {
  return Parse<OpenMode>(text);
}

template <>
std::optional<BitmapType> TryFromString<BitmapType>(const std::string& text) {
  return Find<BitmapType>(text);
}

template <>
std::optional<OpenMode> TryFromString<OpenMode>(const std::string& text) {
  return Find<OpenMode>(text);
}

std::ostream& operator<<(std::ostream& out, const BitmapType& value) { return out << NameOf(value); }
std::ostream& operator<<(std::ostream& out, const OpenMode& value) { return out << NameOf(value); }
std::istream& operator>>(std::istringstream& in, BitmapType& value) { return ReadWholeBuffer(in, value); }
std::istream& operator>>(std::istringstream& in, OpenMode& value) { return ReadWholeBuffer(in, value); }

std::ostream& operator<<(std::ostream& out, const std::vector<ThumbnailInfo>& values) {
  detail::WriteSequence(out, values);
  return out;
}

std::ostream& operator<<(std::ostream& out, const std::vector<ThumbnailFileInfo>& values) {
  detail::WriteSequence(out, values);
  return out;
}

template <class T>
std::string ToString(const T& value) {
  // A fresh stream in its default state would hold exactly a record's or a
  // sequence's text, which is built without one.
  if constexpr (detail::IsRecord<T>::value) {
    return value.toString();
  } else if constexpr (IsSequence<T>::value) {
    std::string text;
    detail::AppendText(text, value);
    return text;
  } else {
    std::ostringstream out;
    if constexpr (IsSharedPointer<T>::value) {
      // The address is printed and the pointee is not touched, so an empty pointer can be written
      // too.
      out << static_cast<const void*>(value.get());
    } else {
      // The stream's defaults apply: true becomes "1", an unsigned char of 65 becomes "A", and a
      // double is rounded to six significant digits, so 0.1234567 becomes "0.123457".
      out << value;
    }
    return out.str();
  }
}

// The template's body is in this source, so another type used with ToString elsewhere needs its
// own line here or the program does not link.
template std::string ToString<bool>(const bool&);
template std::string ToString<unsigned char>(const unsigned char&);
template std::string ToString<int>(const int&);
template std::string ToString<long long>(const long long&);
template std::string ToString<double>(const double&);
template std::string ToString<std::string>(const std::string&);
template std::string ToString<BitmapType>(const BitmapType&);
template std::string ToString<OpenMode>(const OpenMode&);
template std::string ToString<ThumbnailInfo>(const ThumbnailInfo&);
template std::string ToString<ThumbnailFileInfo>(const ThumbnailFileInfo&);
template std::string ToString<BitmapInfo>(const BitmapInfo&);
template std::string ToString<BitmapData>(const BitmapData&);
template std::string ToString<FileInfo>(const FileInfo&);
template std::string ToString<std::vector<ThumbnailInfo>>(const std::vector<ThumbnailInfo>&);
template std::string ToString<std::vector<ThumbnailFileInfo>>(const std::vector<ThumbnailFileInfo>&);
template std::string ToString<std::shared_ptr<IBitmap>>(const std::shared_ptr<IBitmap>&);
template std::string ToString<std::shared_ptr<IZub>>(const std::shared_ptr<IZub>&);

}  // namespace qor::iface::zubi
