/*
 * Lays out text for people: aligned names with values, and tables. PrintFields and PrintTable
 * write the leading columns themselves and pass the last piece to PrintWrapped, which breaks it
 * with Wrap and indents the lines that follow to the same column.
 */
#include "Output.h"

#include <algorithm>

namespace zubictl {
namespace {

constexpr size_t kNarrowest = 20;
constexpr size_t kGap = 2;

void PrintWrapped(std::ostream& out, size_t indent, const std::string& text) {
  // The comparison keeps the unsigned subtraction from wrapping round. At indent 90 only 10
  // columns are left, so 20 are used and the line runs past kColumns.
  std::vector<std::string> lines = Wrap(text, std::max(kNarrowest, kColumns > indent ? kColumns - indent : 0));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out << std::string(indent, ' ');
    out << lines[i] << '\n';
  }
}

}  // namespace

std::vector<std::string> Wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string rest = text;
  while (rest.size() > width) {
    // The comma may be at width - 1 at most, so that it still fits. "ab, cd" at width 4 gives
    // "ab," and "cd".
    size_t cut = rest.rfind(", ", width - 1);
    size_t skip = 2;
    if (cut == std::string::npos || cut == 0) {
      cut = rest.rfind(' ', width);
      skip = 1;
    }
    if (cut == std::string::npos || cut == 0) {
      // No place to break, so the word is cut. The width must be at least 1, or nothing would be
      // removed and the loop would not end.
      cut = width;
      skip = 0;
    } else if (skip == 2) {
      ++cut;  // the comma stays at the end of the line
      skip = 1;
    }
    lines.push_back(rest.substr(0, cut));
    rest.erase(0, cut + skip);
  }
  lines.push_back(rest);
  return lines;
}

void PrintFields(std::ostream& out, const std::vector<Value::Field>& fields) {
  size_t width = 0;
  for (const Value::Field& field : fields) width = std::max(width, field.first.size());
  for (const Value::Field& field : fields) {
    out << field.first << std::string(width - field.first.size() + kGap, ' ');
    PrintWrapped(out, width + kGap, field.second.Text());
  }
}

void PrintTable(std::ostream& out, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths(headers.size());
  for (size_t c = 0; c < headers.size(); ++c) widths[c] = headers[c].size();
  for (const std::vector<std::string>& row : rows) {
    for (size_t c = 0; c < row.size() && c < widths.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  auto print = [&](const std::vector<std::string>& cells) {
    size_t at = 0;
    for (size_t c = 0; c < headers.size(); ++c) {
      // A row shorter than the headers is filled with empty cells; cells beyond the headers are
      // not printed.
      const std::string cell = c < cells.size() ? cells[c] : std::string();
      if (c + 1 == headers.size()) {
        PrintWrapped(out, at, cell);
      } else {
        out << cell << std::string(widths[c] - cell.size() + kGap, ' ');
        at += widths[c] + kGap;
      }
    }
  };
  print(headers);
  for (const std::vector<std::string>& row : rows) print(row);
}

}  // namespace zubictl
