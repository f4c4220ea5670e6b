#pragma once

#include <optional>
#include <string>

namespace qor::iface::zubi {

struct IBitmap;
struct IZub;

// The text that a fresh output string stream in its default state holds once
// `value` is inserted. Exported for exactly these types, and no others:
//   bool (the digit 1 or 0), unsigned char (the one character with that
//   code, not a number), int, long long, double (general form, 6 digits),
//   std::string (unchanged), BitmapType and OpenMode (the enumerator's text),
//   the five records (their toString), std::vector<ThumbnailInfo> and
//   std::vector<ThumbnailFileInfo> ("[", the elements' texts separated by
//   ", ", "]"), std::shared_ptr<IBitmap> and std::shared_ptr<IZub> (the
//   address held, written as an untyped pointer).
template <class T>
std::string ToString(const T& value);

// The value whose text is exactly `text`. Exported for BitmapType and
// OpenMode, whose headers declare it.
template <class T>
T FromString(const std::string& text);

// The value whose text is exactly `text`, as FromString matches it, or no
// value for any other text (no report): for parsing a user's input. Exported
// for BitmapType and OpenMode, whose headers declare it.
template <class T>
std::optional<T> TryFromString(const std::string& text);

}  // namespace qor::iface::zubi
