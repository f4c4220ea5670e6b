#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zubi_test {

// A private runtime directory for the processes of one test: made with mode
// 0700, named in KEP2_RUNTIME_DIR while the object lives, removed afterwards.
class PrivateRuntimeDirectory {
 public:
  PrivateRuntimeDirectory();
  ~PrivateRuntimeDirectory();
  PrivateRuntimeDirectory(const PrivateRuntimeDirectory&) = delete;
  PrivateRuntimeDirectory& operator=(const PrivateRuntimeDirectory&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// A program started for a test, with pipes on its standard input, output and
// error. The destructor ends it (SIGKILL) if it still runs, and reaps it.
class ChildProcess {
 public:
  // Starts `arguments[0]` with the rest as its arguments. A non-negative
  // `runAsUid` drops the child to that user (and group) before it starts.
  explicit ChildProcess(std::vector<std::string> arguments, int runAsUid = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads lines of standard output until one equals `line`; false when the
  // output ends first or nothing comes for `patience`.
  bool WaitForLine(const std::string& line, std::chrono::seconds patience = std::chrono::seconds(60));
  // Reads standard output until the child closes it.
  void ReadToEnd();
  // Everything the child wrote to standard output (so far read) and error
  // (read to its end, so call after the child is gone).
  const std::string& Output() const { return output_; }
  std::string ErrorOutput();

  void CloseInput();
  void Signal(int signal);
  // Waits for the child to end and returns its wait status.
  int Wait();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int outputFd_ = -1;
  int errorFd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string output_;
  std::string pending_;
};

}  // namespace zubi_test
