#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zubictl {

// What a command prints, once: rendered as JSON for --json, and as aligned
// text otherwise. An object keeps its fields in order; a record may carry
// its own text form for the human rendering, and so may a sequence.
class Value {
 public:
  using Field = std::pair<std::string, Value>;
  enum class Kind { kNull, kBool, kInteger, kText, kArray, kObject };

  Value() = default;
  Value(bool value) : kind_(Kind::kBool), integer_(value ? 1 : 0) {}  // NOLINT: implicit by design
  Value(int value) : kind_(Kind::kInteger), integer_(value) {}        // NOLINT
  Value(long long value) : kind_(Kind::kInteger), integer_(value) {}  // NOLINT
  Value(unsigned long long value) : kind_(Kind::kInteger), integer_(static_cast<long long>(value)) {}  // NOLINT
  Value(std::string text) : kind_(Kind::kText), text_(std::move(text)) {}  // NOLINT
  Value(const char* text) : kind_(Kind::kText), text_(text) {}            // NOLINT

  static Value Array(std::vector<Value> elements, std::string text = std::string());
  static Value Object(std::vector<Field> fields, std::string text = std::string());

  Kind GetKind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  // The number of an integer, 1 or 0 for a boolean.
  long long Integer() const { return integer_; }
  const std::vector<Field>& Fields() const { return fields_; }
  const std::vector<Value>& Elements() const { return elements_; }
  // The field's value, or null.
  const Value& operator[](const std::string& name) const;

  std::string Json() const;
  // Human form: texts unquoted with their control characters escaped,
  // true/false as yes/no, records by their text form, arrays as their
  // elements separated by ", ".
  std::string Text() const;
  // A text as it came, unescaped.
  const std::string& RawText() const { return text_; }

 private:
  Kind kind_ = Kind::kNull;
  long long integer_ = 0;
  std::string text_;
  std::vector<Value> elements_;
  std::vector<Field> fields_;
};

}  // namespace zubictl
