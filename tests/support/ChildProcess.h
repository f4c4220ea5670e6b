#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TemporaryDirectory.h"

namespace zubi_test {

// A process started by a test, always reaped: the destructor kills a child
// that is still running (SIGKILL) and waits for it.
//
// Each child holds the write end of a pipe whose read end the parent keeps:
// a forked child reports through it (Report), and its end of file tells the
// parent that the child is gone, so a test waits on events, never on time.
class ChildProcess {
 public:
  // What a child may do to talk to its parent.
  class Channel {
   public:
    explicit Channel(int fd) : fd_(fd) {}
    // In a program started by Exec: the channel to the test that started it
    // (from ZUBI_TEST_REPORT_FD); elsewhere a channel that reports nothing.
    static Channel ToParent();
    // Writes one line (a newline is added).
    void Report(const std::string& line);

   private:
    int fd_;
  };

  // Runs `body` in a forked child; its result is the child's exit status. The
  // child ends with _exit and never returns into the test.
  static std::unique_ptr<ChildProcess> Fork(std::function<int(Channel&)> body);

  // A forked service: the child calls `publish` (which registers a server),
  // reports "ready" and waits to be killed; it ends with the test however the
  // test ends. Fork before the test starts threads.
  static std::unique_ptr<ChildProcess> ForkService(std::function<void()> publish);

  // Runs `program` with `arguments` and the test's environment plus
  // `environment` ("NAME=value"). The program's standard output goes to the
  // same pipe as Channel::ToParent, so the lines it prints are read with
  // ReadLine; its standard input and error are pipes of their own. A
  // non-negative `runAsUid` drops the child to that user and group first and
  // runs a copy of `program` that every user can reach. A program that cannot
  // be run leaves one line on standard error saying why.
  // A server process is best started this way: a forked child must not
  // start threads once the test has some.
  static std::unique_ptr<ChildProcess> Exec(const std::string& program, const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& environment = {}, int runAsUid = -1);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // The next line the child reported, without its newline; false when the
  // child closed the pipe (it ended) first.
  bool ReadLine(std::string& line);

  // Reads lines until one equals `line`; false when the child ended first.
  bool WaitForLine(const std::string& line);
  // Reads until the child closes its end.
  void ReadToEnd();
  // Every line read so far, each with its newline.
  const std::string& Output() const { return output_; }
  // What an exec'd child wrote to standard error, read to its end: call it
  // once the child is gone.
  std::string ErrorOutput();
  // Writes `text` to an exec'd child's standard input.
  void WriteInput(const std::string& text);
  // Ends an exec'd child's standard input.
  void CloseInput();

  // Blocks until the socket `path` exists, which a server publishes only
  // once it accepts. False when the child ended first.
  bool WaitForSocket(const std::string& path);

  void Kill(int signal);
  // SIGSTOP, then waits (bounded) until the kernel shows the child stopped:
  // the signal takes effect some time after kill returns. False when it did not.
  bool Stop();
  // Reaps the child and returns its wait status (as waitpid gives it).
  int Wait();

 private:
  ChildProcess(pid_t pid, int readFd, int inputFd = -1, int errorFd = -1)
      : pid_(pid), readFd_(readFd), inputFd_(inputFd), errorFd_(errorFd) {}

  pid_t pid_;
  int readFd_;
  int inputFd_;
  int errorFd_;
  std::string output_;
  bool reaped_ = false;
  int status_ = 0;
  std::string buffered_;
  std::unique_ptr<TemporaryDirectory> reachable_;
};

}  // namespace zubi_test
