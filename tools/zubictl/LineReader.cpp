/*
 * Reads the shell's lines through libedit when it is built in and the input is a terminal, else
 * with getline. The constructor installs Complete as libedit's callback; it fills candidates,
 * which NextCandidate then hands out one by one.
 */
#include "LineReader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#if ZUBICTL_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

namespace zubictl {

#if ZUBICTL_HAVE_LIBEDIT
namespace {

// At file scope because libedit's callbacks are plain functions with no argument for the reader.
LineReader::Completions completions;
std::vector<std::string> candidates;

char* NextCandidate(const char* text, int state) {
  // Keeps its place between calls: libedit passes state 0 for the first match and then calls again
  // until null. Each match is a malloc copy because libedit frees it.
  static size_t next = 0;
  if (state == 0) next = 0;
  const size_t length = std::strlen(text);
  while (next < candidates.size()) {
    const std::string& candidate = candidates[next++];
    if (candidate.compare(0, length, text) == 0) return ::strdup(candidate.c_str());
  }
  return nullptr;
}

char** Complete(const char* text, int start, int /*end*/) {
  const std::string line(rl_line_buffer, static_cast<size_t>(start));
  candidates = completions(line);
  rl_attempted_completion_over = 1;  // no file names
  return rl_completion_matches(text, NextCandidate);
}

}  // namespace
#endif

LineReader::LineReader(bool terminal, Completions words) : terminal_(terminal) {
#if ZUBICTL_HAVE_LIBEDIT
  if (terminal_) {
    completions = std::move(words);
    rl_readline_name = "zubictl";
    rl_attempted_completion_function = Complete;
    editing_ = true;
  }
#else
  (void)words;
#endif
}

LineReader::~LineReader() {
#if ZUBICTL_HAVE_LIBEDIT
  if (editing_) {
    clear_history();
    rl_attempted_completion_function = nullptr;
    completions = nullptr;
  }
#endif
}

bool LineReader::Read(const std::string& prompt, std::string& line) {
#if ZUBICTL_HAVE_LIBEDIT
  if (editing_) {
    char* read = ::readline(prompt.c_str());
    if (read == nullptr) return false;
    line = read;
    std::free(read);
    // Blank lines are returned to the caller but kept out of the history.
    if (line.find_first_not_of(" \t") != std::string::npos) ::add_history(line.c_str());
    return true;
  }
#endif
  if (terminal_) std::cout << prompt << std::flush;
  return static_cast<bool>(std::getline(std::cin, line));
}

}  // namespace zubictl
