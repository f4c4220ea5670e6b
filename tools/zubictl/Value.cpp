/*
 * Renders a tree of values in two forms. Json() walks it through AppendJson, which recurses into
 * elements and fields and appends to one string; Text() calls itself on the children and joins
 * their strings. A text form given to Array or Object stands in for the children in Text() but is
 * left out of the JSON.
 */
#include "Value.h"

#include <cstdio>

#include "zdl/LineSink.h"

namespace zubictl {
namespace {

void AppendJsonText(std::string& out, const std::string& text) {
  out += '"';
  // The loop variable must be unsigned: as a negative signed char, a byte from 0x80 up would pass
  // the test for c < 0x20 and be escaped. Here such bytes go through unchanged, which keeps UTF-8
  // intact.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Declared ahead because Json() calls it before its definition below.
void AppendJson(std::string& out, const Value& value);

}  // namespace

Value Value::Array(std::vector<Value> elements, std::string text) {
  Value value;
  value.kind_ = Kind::kArray;
  value.elements_ = std::move(elements);
  value.text_ = std::move(text);
  return value;
}

Value Value::Object(std::vector<Field> fields, std::string text) {
  Value value;
  value.kind_ = Kind::kObject;
  value.fields_ = std::move(fields);
  value.text_ = std::move(text);
  return value;
}

// A linear search in which the first of two fields with the same name wins. A value that is not an
// object has no fields and so gives null. The null is static and outlives every caller's use; a
// found field lives inside this Value.
const Value& Value::operator[](const std::string& name) const {
  static const Value kNull;
  for (const Field& field : fields_) {
    if (field.first == name) return field.second;
  }
  return kNull;
}

std::string Value::Json() const {
  std::string out;
  AppendJson(out, *this);
  return out;
}

std::string Value::Text() const {
  switch (kind_) {
    case Kind::kNull:
      return "-";
    case Kind::kBool:
      return integer_ != 0 ? "yes" : "no";
    case Kind::kInteger:
      return std::to_string(integer_);
    case Kind::kText:
      return zdl::Escaped(text_);
    case Kind::kArray: {
      if (!text_.empty()) return zdl::Escaped(text_);
      std::string out;
      // The elements 1 and true read "1, yes"; an empty array reads "-", just as null does.
      for (const Value& element : elements_) out += (out.empty() ? "" : ", ") + element.Text();
      return out.empty() ? "-" : out;
    }
    case Kind::kObject: {
      if (!text_.empty()) return zdl::Escaped(text_);
      std::string out;
      // Fields id 3 and on true read "id=3 on=yes"; an object without fields gives an empty
      // string.
      for (const Field& field : fields_) out += (out.empty() ? "" : " ") + field.first + "=" + field.second.Text();
      return out;
    }
  }
  return std::string();
}

namespace {

void AppendJson(std::string& out, const Value& value) {
  switch (value.GetKind()) {
    case Value::Kind::kNull:
      out += "null";
      return;
    case Value::Kind::kBool:
      out += value.Integer() != 0 ? "true" : "false";
      return;
    case Value::Kind::kInteger:
      out += std::to_string(value.Integer());
      return;
    case Value::Kind::kText:
      AppendJsonText(out, value.RawText());
      return;
    case Value::Kind::kArray: {
      out += '[';
      // A flag decides on the comma, since out already holds the text of the enclosing values and
      // is not empty here.
      bool first = true;
      for (const Value& element : value.Elements()) {
        if (!first) out += ',';
        first = false;
        AppendJson(out, element);
      }
      out += ']';
      return;
    }
    case Value::Kind::kObject: {
      out += '{';
      bool first = true;
      for (const Value::Field& field : value.Fields()) {
        if (!first) out += ',';
        first = false;
        AppendJsonText(out, field.first);
        out += ':';
        AppendJson(out, field.second);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace
}  // namespace zubictl
