#pragma once

// What a record's source writes to define the record: its implementation
// class, derived from RecordImplementation, holding the fields in field order
// with their defaults, its name and the field list:
//
//   struct BitmapDataImpl : detail::RecordImplementation {
//     static constexpr const char* kName = "BitmapData";
//     int size = 0;
//     int offset = 0;
//     static constexpr auto Fields() {
//       return std::tuple(detail::Field("size", &BitmapDataImpl::size),
//                         detail::Field("offset", &BitmapDataImpl::offset));
//     }
//   };
//
// then the explicit instantiations of RecordHandle, RecordMarshaller and, for
// an element record, SequenceMarshaller, and ZUBI_DEFINE_RECORD(BitmapData). The field list alone drives
// equality, order, text and wire form; each field's wire form follows from
// its type.

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "EnumerationText.h"
#include "RecordStorage.h"
#include "remoting/CallFrame.h"
#include "remoting/PrimitiveMarshallers.h"
#include "zubi/EnumerationMarshaller.h"
#include "zubi/RecordHandle.h"
#include "zubi/RecordMarshaller.h"

namespace qor::iface::zubi {
namespace detail {

// The base of every implementation class: records hold and copy their
// implementation objects through it, and it is destroyed through it.
struct RecordImplementation {
  RecordImplementation() = default;
  RecordImplementation(const RecordImplementation&) = default;
  RecordImplementation& operator=(const RecordImplementation&) = default;
  virtual ~RecordImplementation() = default;
};

// The copier of every record of one implementation class.
template <class Impl>
std::shared_ptr<Impl> CloneImplementation(const Impl& impl) {
  return MakeImplementation<Impl>(impl);
}

// The library's way into a record's implementation object, which the
// marshallers read in place instead of through getters that return copies.
struct RecordAccess {
  template <class Derived, class Impl>
  static const Impl& Of(const RecordHandle<Derived, Impl>& record) {
    return *record.impl;
  }
  template <class Derived, class Impl>
  static Impl& Of(RecordHandle<Derived, Impl>& record) {
    return *record.impl;
  }
  template <class Derived, class Impl>
  static void AppendText(const RecordHandle<Derived, Impl>& record, std::string& text) {
    record.appendText(text);
  }
};

template <class Record>
using ImplOf = std::decay_t<decltype(RecordAccess::Of(std::declval<const Record&>()))>;

template <class T, class = void>
struct IsRecord : std::false_type {};
template <class T>
struct IsRecord<T, std::void_t<ImplOf<T>>> : std::true_type {};

// The wire form of a field, by its type; kFixedSize 0 for a size that varies.
template <class T, class = void>
struct FieldWire;
template <>
struct FieldWire<int> {
  using Marshaller = Int32Marshaller;
  static constexpr int kFixedSize = 4;
};
template <>
struct FieldWire<bool> {
  using Marshaller = BoolMarshaller;
  static constexpr int kFixedSize = 1;
};
template <class Enumeration>
struct FieldWire<Enumeration, std::enable_if_t<std::is_enum_v<Enumeration>>> {
  using Marshaller = EnumerationMarshaller<Enumeration>;
  static constexpr int kFixedSize = 4;
};
template <>
struct FieldWire<std::string> {
  using Marshaller = StringMarshaller;
  static constexpr int kFixedSize = 0;
};
template <class Element>
struct FieldWire<std::vector<Element>> {
  using Marshaller = SequenceMarshaller<Element>;
  static constexpr int kFixedSize = 0;
};

// One field: where it lives, and its name as the text form writes it before
// the value, "; <name>=", joined once here instead of on every rendering.
template <class Impl, class T, size_t NameSize>
struct Field {
  using Marshaller = typename FieldWire<T>::Marshaller;
  static constexpr int kFixedSize = FieldWire<T>::kFixedSize;

  constexpr Field(const char (&name)[NameSize], T Impl::*member) : member(member) {
    label[0] = ';';
    label[1] = ' ';
    for (size_t i = 0; i + 1 < NameSize; ++i) label[2 + i] = name[i];
    label[NameSize + 1] = '=';
  }
  T Impl::*member;
  char label[NameSize + 2] = {};
};

// The field list as one constant, so no rendering or marshalling builds it.
template <class Impl>
inline constexpr auto kFields = Impl::Fields();

template <class FieldOfImpl>
using MarshallerOf = typename std::decay_t<FieldOfImpl>::Marshaller;

template <class Impl, class Visit>
void ForEachField(Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field), ...); }, kFields<Impl>);
}

// The fewest bytes a record of `Impl` takes on the wire: a text or sequence
// takes at least its 4-byte length.
template <class Fields>
struct WireSizes;
template <class... Fields>
struct WireSizes<std::tuple<Fields...>> {
  static constexpr bool kFixed = ((Fields::kFixedSize > 0) && ...);
  static constexpr int kMinimum = ((Fields::kFixedSize > 0 ? Fields::kFixedSize : 4) + ...);
};
template <class Impl>
using WireSizesOf = WireSizes<std::decay_t<decltype(kFields<Impl>)>>;

// Negative, zero or positive as `a` orders before, with or after `b`.
template <class T>
int Compare(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
inline int Compare(const std::string& a, const std::string& b) { return a.compare(b); }

// Appends what a default output stream writes for the value, without the
// cost of a stream.
inline void AppendText(std::string& text, const char* value) { text += value; }
inline void AppendText(std::string& text, const std::string& value) { text += value; }
inline void AppendText(std::string& text, bool value) { text += value ? '1' : '0'; }
inline void AppendText(std::string& text, BitmapType value) { text += TextOf(value); }
inline void AppendText(std::string& text, int value) {
  char digits[12];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
template <class Derived, class Impl>
void AppendText(std::string& text, const RecordHandle<Derived, Impl>& record) {
  RecordAccess::AppendText(record, text);
}
template <class Element>
void AppendText(std::string& text, const std::vector<Element>& values);

// A text to write into as into an output stream.
struct TextSink {
  template <class T>
  TextSink& operator<<(const T& value) {
    AppendText(text, value);
    return *this;
  }
  std::string& text;
};

// "[", the elements separated by ", ", "]"; into an output stream or a TextSink.
template <class Out, class Element>
void WriteSequence(Out& out, const std::vector<Element>& values) {
  out << "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out << ", ";
    out << values[i];
  }
  out << "]";
}

template <class Element>
void AppendText(std::string& text, const std::vector<Element>& values) {
  TextSink sink{text};
  WriteSequence(sink, values);
}

}  // namespace detail

// RecordHandle ----

template <class Derived, class Impl>
RecordHandle<Derived, Impl>::RecordHandle()
    : copier(&detail::CloneImplementation<Impl>), impl(detail::MakeImplementation<Impl>()) {
  static_assert(std::is_base_of_v<detail::RecordImplementation, Impl>,
                "an implementation class derives from RecordImplementation");
}

template <class Derived, class Impl>
bool RecordHandle<Derived, Impl>::equals(const Derived& other) const {
  const Impl& a = *impl;
  const Impl& b = detail::RecordAccess::Of(other);
  return std::apply([&](const auto&... field) { return ((a.*field.member == b.*field.member) && ...); },
                    detail::kFields<Impl>);
}

template <class Derived, class Impl>
bool RecordHandle<Derived, Impl>::lessThan(const Derived& other) const {
  const Impl& a = *impl;
  const Impl& b = detail::RecordAccess::Of(other);
  int order = 0;
  std::apply(
      [&](const auto&... field) {
        static_cast<void>((((order = detail::Compare(a.*field.member, b.*field.member)) != 0) || ...));
      },
      detail::kFields<Impl>);
  return order < 0;
}

template <class Derived, class Impl>
std::string RecordHandle<Derived, Impl>::toString() const {
  std::string text;
  // Room for most record texts at once, instead of a growth every few fields.
  text.reserve(256);
  appendText(text);
  return text;
}

template <class Derived, class Impl>
void RecordHandle<Derived, Impl>::appendText(std::string& text) const {
  const Impl& self = *impl;
  detail::TextSink out{text};
  out << Impl::kName;
  detail::ForEachField<Impl>([&](const auto& field) {
    text.append(field.label, sizeof field.label);
    out << self.*field.member;
  });
}

// RecordMarshaller ----

template <class Record>
int RecordMarshaller<Record>::SizeOf(const Record& value) {
  using Impl = detail::ImplOf<Record>;
  const Impl& impl = detail::RecordAccess::Of(value);
  return std::apply(
      [&](const auto&... field) {
        return remoting::MessageSize({detail::MarshallerOf<decltype(field)>::SizeOf(impl.*field.member)...});
      },
      detail::kFields<Impl>);
}

template <class Record>
void RecordMarshaller<Record>::Put(ByteStream& stream, const Record& value) {
  using Impl = detail::ImplOf<Record>;
  const Impl& impl = detail::RecordAccess::Of(value);
  detail::ForEachField<Impl>(
      [&](const auto& field) { detail::MarshallerOf<decltype(field)>::Put(stream, impl.*field.member); });
}

template <class Record>
Record RecordMarshaller<Record>::Take(ByteStream& stream) {
  using Impl = detail::ImplOf<Record>;
  Record value;
  Impl& impl = detail::RecordAccess::Of(value);
  detail::ForEachField<Impl>(
      [&](const auto& field) { impl.*field.member = detail::MarshallerOf<decltype(field)>::Take(stream); });
  return value;
}

// SequenceMarshaller ----

template <class Element>
int SequenceMarshaller<Element>::SizeOf(const std::vector<Element>& values) {
  using Sizes = detail::WireSizesOf<detail::ImplOf<Element>>;
  long long total = 4;
  if constexpr (Sizes::kFixed) {
    total += static_cast<long long>(values.size()) * Sizes::kMinimum;
  } else {
    for (const Element& value : values) total += RecordMarshaller<Element>::SizeOf(value);
  }
  if (total > INT_MAX) {
    throw std::length_error("sequence of " + std::to_string(values.size()) + " elements does not fit a message");
  }
  return static_cast<int>(total);
}

template <class Element>
void SequenceMarshaller<Element>::Put(ByteStream& stream, const std::vector<Element>& values) {
  if (values.size() > static_cast<size_t>(INT_MAX)) {
    throw std::length_error("sequence of " + std::to_string(values.size()) + " elements does not fit its count");
  }
  Int32Marshaller::Put(stream, static_cast<int>(values.size()));
  for (const Element& value : values) RecordMarshaller<Element>::Put(stream, value);
}

template <class Element>
std::vector<Element> SequenceMarshaller<Element>::Take(ByteStream& stream) {
  const int count = Int32Marshaller::Take(stream);
  std::vector<Element> values;
  if (count <= 0) return values;
  constexpr unsigned int kMinimum = detail::WireSizesOf<detail::ImplOf<Element>>::kMinimum;
  values.reserve(std::min(static_cast<unsigned int>(count), stream.Remaining() / kMinimum));
  for (int i = 0; i < count; ++i) values.push_back(RecordMarshaller<Element>::Take(stream));
  return values;
}

}  // namespace qor::iface::zubi

// Defines what ZUBI_RECORD_MEMBERS and ZUBI_RECORD_OPERATORS declare.
#define ZUBI_DEFINE_RECORD(R)   \
  ZUBI_DEFINE_RECORD_MEMBERS(R) \
  ZUBI_DEFINE_RECORD_OPERATORS(R)

#define ZUBI_DEFINE_RECORD_MEMBERS(R)            \
  R::R() = default;                              \
  R::R(const R& other) = default;                \
  R::R(R&& other) noexcept = default;            \
  R& R::operator=(const R& other) = default;     \
  R& R::operator=(R&& other) noexcept = default; \
  R::~R() = default;

#define ZUBI_DEFINE_RECORD_OPERATORS(R)                            \
  bool operator==(const R& a, const R& b) { return a.equals(b); }  \
  bool operator!=(const R& a, const R& b) { return !(a == b); }    \
  bool operator<(const R& a, const R& b) { return a.lessThan(b); } \
  bool operator<=(const R& a, const R& b) { return !(b < a); }     \
  bool operator>(const R& a, const R& b) { return b < a; }         \
  bool operator>=(const R& a, const R& b) { return !(a < b); }     \
  std::ostream& operator<<(std::ostream& out, const R& value) { return out << value.toString(); }
