#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace zubi_test {
namespace {

constexpr const char* kRuntimeVariable = "KEP2_RUNTIME_DIR";

void CloseQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

PrivateRuntimeDirectory::PrivateRuntimeDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zubi-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  ::chmod(pattern.c_str(), 0700);
  path_ = pattern;
  if (const char* previous = ::getenv(kRuntimeVariable)) {
    hadPrevious_ = true;
    previous_ = previous;
  }
  ::setenv(kRuntimeVariable, path_.c_str(), 1);
}

PrivateRuntimeDirectory::~PrivateRuntimeDirectory() {
  if (hadPrevious_) {
    ::setenv(kRuntimeVariable, previous_.c_str(), 1);
  } else {
    ::unsetenv(kRuntimeVariable);
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ChildProcess::ChildProcess(std::vector<std::string> arguments, int runAsUid) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec: the parent may have threads.
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    if (runAsUid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(runAsUid)) != 0 ||
                          ::setuid(static_cast<uid_t>(runAsUid)) != 0)) {
      ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input_ = in[1];
  outputFd_ = out[0];
  errorFd_ = err[0];
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  CloseQuietly(input_);
  CloseQuietly(outputFd_);
  CloseQuietly(errorFd_);
}

bool ChildProcess::WaitForLine(const std::string& line, std::chrono::seconds patience) {
  for (;;) {
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      std::string next = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (next == line) return true;
    }
    pollfd ready{outputFd_, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(patience).count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char buffer[4096];
    ssize_t got = ::read(outputFd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    output_.append(buffer, static_cast<size_t>(got));
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

void ChildProcess::ReadToEnd() {
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(outputFd_, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) output_.append(buffer, static_cast<size_t>(got));
  }
}

std::string ChildProcess::ErrorOutput() {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(errorFd_, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

void ChildProcess::CloseInput() { CloseQuietly(input_); }

void ChildProcess::Signal(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

int ChildProcess::Wait() {
  if (!reaped_) {
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return status_;
}

}  // namespace zubi_test
