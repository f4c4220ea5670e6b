#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace qor::iface::zubi {
namespace detail {
struct RecordAccess;
}

// The handle that every value record is: the copier of the record's
// implementation class and the one implementation object the record owns.
// `Derived` is the record; `Impl`, its implementation class, is defined only
// inside the library.
//
// No two live records share an implementation object: copying clones it with
// the copier (object and counts in one allocation), moving hands it over and
// leaves the source without one. A record left so may only be assigned to or
// destroyed. Records are not synchronised; copies may be used on different
// threads, one record only on one at a time.
template <class Derived, class Impl>
class RecordHandle {
 public:
  // Every field equal, in field order; texts by length and bytes, sequences
  // by length and then element by element.
  bool equals(const Derived& other) const;
  // Lexicographic over the fields in field order: integers and enumerations
  // as signed numbers, false before true, texts byte by byte as unsigned
  // bytes and sequences element by element, a proper prefix first.
  bool lessThan(const Derived& other) const;
  // The record's name, then "; <field>=<value>" for each field in order,
  // each value as a default output stream writes it, all on one line.
  std::string toString() const;

 protected:
  // Every field at its default.
  RecordHandle();
  RecordHandle(const RecordHandle& other) : copier(other.copier), impl(CloneOf(other)) {}
  RecordHandle(RecordHandle&& other) noexcept : copier(other.copier), impl(std::move(other.impl)) {}
  // The clone is made before anything changes, so a failed allocation leaves
  // this record as it was.
  RecordHandle& operator=(const RecordHandle& other) {
    if (this != &other) {
      impl = CloneOf(other);
      copier = other.copier;
    }
    return *this;
  }
  RecordHandle& operator=(RecordHandle&& other) noexcept {
    if (this != &other) {
      copier = other.copier;
      impl = std::move(other.impl);
    }
    return *this;
  }
  ~RecordHandle() = default;

  Impl& Self() { return *impl; }
  const Impl& Self() const { return *impl; }

 private:
  friend struct detail::RecordAccess;
  using Copier = std::shared_ptr<Impl> (*)(const Impl&);

  static std::shared_ptr<Impl> CloneOf(const RecordHandle& other) {
    return other.impl ? other.copier(*other.impl) : nullptr;
  }
  // Appends toString() to `text`; a record inside another is written without
  // a text of its own.
  void appendText(std::string& text) const;

  Copier copier;
  std::shared_ptr<Impl> impl;
};

}  // namespace qor::iface::zubi

// The members every record R declares, in its class: the default constructor
// (every field at its default), copy (a clone of the implementation), move
// (hands it over) and destruction. Declared, so that no record is an
// aggregate: R r{}, return {} and {} as an argument all construct a record.
#define ZUBI_RECORD_MEMBERS(R)      \
  R();                              \
  R(const R& other);                \
  R(R&& other) noexcept;            \
  R& operator=(const R& other);     \
  R& operator=(R&& other) noexcept; \
  ~R()

// The free operations of every record R, in qor::iface::zubi: a == b is
// a.equals(b), a < b is a.lessThan(b), the other four derive from those two,
// and operator<< writes exactly toString().
#define ZUBI_RECORD_OPERATORS(R)           \
  bool operator==(const R& a, const R& b); \
  bool operator!=(const R& a, const R& b); \
  bool operator<(const R& a, const R& b);  \
  bool operator<=(const R& a, const R& b); \
  bool operator>(const R& a, const R& b);  \
  bool operator>=(const R& a, const R& b); \
  std::ostream& operator<<(std::ostream& out, const R& value)
