#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zubictl {

// The shell's lines. At a terminal, and when the tool was built with libedit,
// lines are edited and kept in a history (Up, Down) and Tab completes the
// word being typed; otherwise plain lines from standard input, after the prompt at a
// terminal. One reader at a time: libedit's state is the process's.
class LineReader {
 public:
  // What Tab may complete, given the line before the word being completed.
  using Completions = std::function<std::vector<std::string>(const std::string& line)>;

  LineReader(bool terminal, Completions completions);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its end; false at the end of the input.
  bool Read(const std::string& prompt, std::string& line);

  // Whether lines are edited (libedit at a terminal).
  bool Editing() const { return editing_; }

 private:
  const bool terminal_;
  bool editing_ = false;
};

}  // namespace zubictl
