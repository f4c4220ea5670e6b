#pragma once

#include <string>

namespace zubi_test {

// A private directory (mode 0700) under $TMPDIR or /tmp, removed with
// everything in it when the object goes. Used as a runtime directory, so
// that every test has sockets of its own.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zubi_test
