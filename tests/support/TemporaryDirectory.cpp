/*
 * Makes a uniquely named directory with mkdtemp and removes its whole tree on destruction.
 */
#include "TemporaryDirectory.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace zubi_test {

TemporaryDirectory::TemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zubi-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern + " failed");
  path_ = name.data();
}

// FTW_DEPTH visits contents before their directory, which remove needs empty; FTW_PHYS keeps links
// from being followed.
TemporaryDirectory::~TemporaryDirectory() {
  ::nftw(
      path_.c_str(), [](const char* path, const struct stat*, int, FTW*) { return std::remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

}  // namespace zubi_test
