#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "Value.h"

namespace zubictl {

// Human output fits this many columns: long values are wrapped.
inline constexpr size_t kColumns = 100;

// Each field on a line of its own: the names aligned, then the value's text.
void PrintFields(std::ostream& out, const std::vector<Value::Field>& fields);

// Columns under their headers, each as wide as its widest cell; the last
// column is wrapped to stay within kColumns.
void PrintTable(std::ostream& out, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows);

// `text` in lines of at most `width` columns, broken after ", " or blanks
// where it can be, mid-word where it cannot.
std::vector<std::string> Wrap(const std::string& text, size_t width);

}  // namespace zubictl
