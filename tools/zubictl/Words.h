#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "Arguments.h"
#include "zubi/ToString.h"

namespace zubictl {

// The words of an enumeration on the command line: each enumerator's name
// without its prefix, in lower case ("cmyk" for BITMAPTYPE_CMYK), or the
// name itself. Found through the library's text forms (TryFromString, and
// ToString of the numbers from 0 upward until one has no name), so the tool
// keeps no list of its own.
template <class Enumeration>
class Words {
 public:
  explicit Words(const std::string& prefix) : prefix_(prefix) {}

  std::optional<Enumeration> Parse(const std::string& word) const {
    if (std::optional<Enumeration> named = qor::iface::zubi::TryFromString<Enumeration>(word)) return named;
    std::string name = prefix_;
    for (char c : word) {
      if (std::isupper(static_cast<unsigned char>(c))) return std::nullopt;
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return qor::iface::zubi::TryFromString<Enumeration>(name);
  }

  // "bw", "bw_mll", ...
  std::vector<std::string> All() const {
    std::vector<std::string> all;
    for (int number = 0;; ++number) {
      const std::string name = qor::iface::zubi::ToString(static_cast<Enumeration>(number));
      if (name.compare(0, prefix_.size(), prefix_) != 0) return all;
      all.push_back(WordOf(name));
    }
  }

  // "bw, bw_mll, ..."
  std::string Accepted() const {
    std::string accepted;
    for (const std::string& word : All()) accepted += (accepted.empty() ? "" : ", ") + word;
    return accepted;
  }

  // Parse, or a one-line usage error naming the accepted words.
  Enumeration Require(const std::string& word, const std::string& what) const {
    if (std::optional<Enumeration> value = Parse(word)) return *value;
    throw UsageError(what + ": '" + word + "' is not one of " + Accepted());
  }

  std::string WordOf(const std::string& name) const {
    std::string word = name.substr(prefix_.size());
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
  }

 private:
  const std::string prefix_;
};

}  // namespace zubictl
