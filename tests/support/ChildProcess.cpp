/*
 * Starts child processes by fork or exec, reads the lines they report through a pipe, feeds their
 * input, signals them and collects their exit status. The child holds the write end of the report
 * pipe and the parent the read end, so end-of-file there means that no writer is left. ReadLine
 * and WaitForSocket share one buffer, so lines arriving during a wait for a socket are kept for
 * later reading. A child not yet waited for is killed and reaped by the destructor.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "TemporaryDirectory.h"

namespace zubi_test {
namespace {

struct Pipe {
  int read;
  int write;
};

Pipe MakePipe() {
  int fds[2];
  // Close-on-exec keeps stray copies out of started programs. A leaked write end would hold back
  // the end-of-file that readers wait for.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {fds[0], fds[1]};
}

// Resetting to -1 makes a second call harmless; the number may by then belong to another open
// file.
void CloseQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Blocks until the last writer has closed its end. An interrupted read is repeated; another error
// ends the text as end-of-file does.
std::string ReadAll(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

// Writes `text` and the reason errno gives to standard error; safe in a
// forked child.
void SayWhy(const std::string& text) {
  std::string line = text + ": " + std::strerror(errno) + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

// A copy of `program` in a temporary directory that every user may enter, so
// that a child dropped to another user can run it wherever the build tree is
// (a clone under a mode 0700 home, say). Its path is `copy`.
std::unique_ptr<TemporaryDirectory> ReachableCopy(const std::string& program, std::string& copy) {
  auto directory = std::make_unique<TemporaryDirectory>();
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is used.
  copy = directory->Path() + "/" + program.substr(program.find_last_of('/') + 1);
  std::ifstream from(program, std::ios::binary);
  std::ofstream to(copy, std::ios::binary);
  // The flush brings out write errors here, while they can still be reported.
  if (!from || !(to << from.rdbuf()) || !to.flush()) throw std::runtime_error("cannot copy " + program + " to " + copy);
  // Linux refuses to execute a file that is still open for writing, so it is closed before the
  // caller forks.
  to.close();
  if (::chmod(directory->Path().c_str(), 0755) != 0 || ::chmod(copy.c_str(), 0755) != 0) {
    throw std::runtime_error("cannot make " + copy + " reachable by all");
  }
  return directory;
}

pid_t ForkOrThrow() {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

}  // namespace

ChildProcess::Channel ChildProcess::Channel::ToParent() {
  const char* fd = std::getenv("ZUBI_TEST_REPORT_FD");
  // Without the variable the channel gets -1 and Report does nothing, so the program also runs
  // outside a test.
  return Channel(fd != nullptr ? std::atoi(fd) : -1);
}

// The newline marks the end of a report for ReadLine. A pipe may take part of the text, so the
// loop goes on from where the last write stopped, and gives up silently on an error.
void ChildProcess::Channel::Report(const std::string& line) {
  if (fd_ < 0) return;
  std::string text = line + "\n";
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(fd_, at, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    at += written;
    left -= static_cast<size_t>(written);
  }
}

std::unique_ptr<ChildProcess> ChildProcess::Fork(std::function<int(Channel&)> body) {
  Pipe pipe = MakePipe();
  pid_t pid = ForkOrThrow();
  if (pid == 0) {
    ::close(pipe.read);
    Channel channel(pipe.write);
    // Stays the exit status when body throws instead of returning one.
    int status = 101;
    try {
      status = body(channel);
    } catch (const std::exception& error) {
      channel.Report(std::string("exception: ") + error.what());
    }
    ::_exit(status);
  }
  ::close(pipe.write);
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pipe.read));
}

std::unique_ptr<ChildProcess> ChildProcess::ForkService(std::function<void()> publish) {
  // The death signal is set before publish, so this otherwise endless child is killed when the
  // thread that forked it ends. "ready" follows publish, so whoever reads that line knows
  // publishing is done.
  return Fork([publish = std::move(publish)](Channel& channel) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    publish();
    channel.Report("ready");
    // pause returns after a handled signal, hence the loop.
    for (;;) ::pause();
    return 0;
  });
}

// A negative runAsUid keeps the current user. Otherwise a copy of the program is run, though
// argv[0] still carries the original path.
std::unique_ptr<ChildProcess> ChildProcess::Exec(const std::string& program, const std::vector<std::string>& arguments,
                                                 const std::vector<std::string>& environment, int runAsUid) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string runnable = program;
  std::unique_ptr<TemporaryDirectory> reachable;
  if (runAsUid >= 0) reachable = ReachableCopy(program, runnable);
  const std::string asUser = " as user " + std::to_string(runAsUid);
  Pipe pipe = MakePipe();
  Pipe input = MakePipe();
  Pipe error = MakePipe();
  pid_t pid = ForkOrThrow();
  if (pid == 0) {
    ::close(pipe.read);
    // dup drops close-on-exec: the program keeps the write end until it ends.
    int report = ::dup(pipe.write);
    // Duplicates made by dup2 survive the exec while the originals close. Standard output shares
    // the report pipe, so printed lines and reports reach the parent as one stream.
    if (report < 0 || ::dup2(pipe.write, STDOUT_FILENO) < 0 || ::dup2(input.read, STDIN_FILENO) < 0 ||
        ::dup2(error.write, STDERR_FILENO) < 0) {
      ::_exit(126);
    }
    // Groups and group id go first: once setuid has given up root, changing them is no longer
    // permitted.
    if (runAsUid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(runAsUid)) != 0 ||
                          ::setuid(static_cast<uid_t>(runAsUid)) != 0)) {
      SayWhy("cannot become user " + std::to_string(runAsUid));
      ::_exit(126);
    }
    ::setenv("ZUBI_TEST_REPORT_FD", std::to_string(report).c_str(), 1);
    // Splits at the first equals sign, so "A=b=c" sets A to "b=c". An entry without one is
    // skipped.
    for (const std::string& entry : environment) {
      size_t equals = entry.find('=');
      if (equals != std::string::npos) ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
    }
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    // execv finds the end of the arguments by this null pointer.
    pointers.push_back(nullptr);
    ::execv(runnable.c_str(), pointers.data());
    // Reached when execv fails, as it does not return on success.
    SayWhy("cannot run " + runnable + (runAsUid >= 0 ? asUser : std::string()));
    ::_exit(127);
  }
  ::close(pipe.write);
  ::close(input.read);
  ::close(error.write);
  // The parent's copies of the child's ends are closed by now; an open write end here would keep
  // the reads from ever seeing end-of-file.
  std::unique_ptr<ChildProcess> child(new ChildProcess(pid, pipe.read, input.write, error.read));
  // The copy has to outlive the program running from it, so the child object takes ownership.
  child->reachable_ = std::move(reachable);
  return child;
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    // SIGKILL cannot be caught and also ends a stopped child, so the Wait after it does not hang
    // on one.
    Kill(SIGKILL);
    Wait();
  }
  ::close(readFd_);
  CloseQuietly(inputFd_);
  CloseQuietly(errorFd_);
}

// Serves complete lines from the buffer before reading more, and adds each one to output_. From
// "ab\ncd" it returns "ab" and keeps "cd"; an unfinished last line gives false and stays buffered.
bool ChildProcess::ReadLine(std::string& line) {
  for (;;) {
    size_t newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      line = buffered_.substr(0, newline);
      output_.append(buffered_, 0, newline + 1);
      buffered_.erase(0, newline + 1);
      return true;
    }
    char chunk[256];
    ssize_t got = ::read(readFd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffered_.append(chunk, static_cast<size_t>(got));
  }
}

// Lines before the wanted one are passed over, though output_ still has them. False means the
// reports ended first.
bool ChildProcess::WaitForLine(const std::string& wanted) {
  std::string line;
  while (ReadLine(line)) {
    if (line == wanted) return true;
  }
  return false;
}

void ChildProcess::ReadToEnd() {
  std::string line;
  while (ReadLine(line)) {
  }
  // What is left has no newline, so ReadLine could not hand it out.
  output_ += buffered_;
  buffered_.clear();
}

// Blocks until the child's standard error is closed, and consumes what it reads.
std::string ChildProcess::ErrorOutput() { return errorFd_ < 0 ? std::string() : ReadAll(errorFd_); }

void ChildProcess::WriteInput(const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(inputFd_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("writing to the child's input failed");
    written += static_cast<size_t>(n);
  }
}

// Gives a child that reads to the end of its input its end-of-file.
void ChildProcess::CloseInput() { CloseQuietly(inputFd_); }

bool ChildProcess::WaitForSocket(const std::string& path) {
  std::string directory = path.substr(0, path.rfind('/'));
  int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0) throw std::runtime_error("inotify_init1 failed");
  bool found = false;
  // Watches for renames as well as creation, since a path can also appear by being moved into
  // place.
  if (::inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    ::close(watch);
    throw std::runtime_error("cannot watch " + directory);
  }
  // The watch is in place before the first look, so no arrival is missed.
  bool childGone = false;
  while (!(found = ::access(path.c_str(), F_OK) == 0) && !childGone) {
    // Waiting on the report pipe too keeps this from blocking forever when the child ends without
    // creating the path.
    pollfd events[2] = {{watch, POLLIN, 0}, {readFd_, POLLIN, 0}};
    if (::poll(events, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((events[0].revents & POLLIN) != 0) {
      // The events have to be drained or poll would return at once again. Their content is
      // ignored, as the access check decides.
      char drained[4096];
      [[maybe_unused]] ssize_t ignored = ::read(watch, drained, sizeof drained);
    }
    if ((events[1].revents & (POLLIN | POLLHUP)) != 0) {
      char chunk[256];
      ssize_t got = ::read(readFd_, chunk, sizeof chunk);
      if (got > 0) buffered_.append(chunk, static_cast<size_t>(got));
      // Zero bytes is end-of-file, so no writer is left.
      childGone = got == 0;
    }
  }
  ::close(watch);
  // Looks once more, as the path may have appeared between the last check and the child's end.
  return found || ::access(path.c_str(), F_OK) == 0;
}

bool ChildProcess::Stop() {
  Kill(SIGSTOP);
  const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
  // SIGSTOP takes effect some time after kill returns, so the state is polled, 2000 times at 2 ms
  // or about four seconds.
  for (int i = 0; i < 2000; ++i) {
    std::ifstream file(stat);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may contain some itself, so the last one is
    // sought. The state letter follows it, T for stopped.
    const size_t end = text.rfind(')');
    if (end != std::string::npos && text.compare(end + 1, 3, " T ") == 0) return true;
    ::usleep(2000);
  }
  return false;
}

void ChildProcess::Kill(int signal) {
  // After reaping, the system may give the process id to an unrelated process.
  if (!reaped_) ::kill(pid_, signal);
}

int ChildProcess::Wait() {
  // A child can be waited for once, so later calls return the stored value. It is the raw wait
  // status, to be read with WIFEXITED and its relatives.
  if (reaped_) return status_;
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status_;
}

}  // namespace zubi_test
