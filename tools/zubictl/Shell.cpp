/*
 * Reads command lines, splits each into words and hands them to RunCommand, all on the one Context
 * the caller passes in. Completion uses the same splitter, so Tab and Enter see the same words.
 * The statuses are gathered by maximum, which becomes the result when the input is not a terminal.
 */
#include "Shell.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "Commands.h"
#include "Completion.h"
#include "LineReader.h"

namespace zubictl {

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (char c : line) {
    // A quote switches the mode without ending the word, so a"b c"d gives the one word ab cd.
    // Marking the word as begun lets "" stand as an empty word.
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      if (!inWord && !quoted && c == '#' && words.empty()) return words;
      word += c;
      inWord = true;
    }
  }
  if (quoted) throw UsageError("unended quote");
  if (inWord) words.push_back(word);
  return words;
}

int RunShell(Context& context, const Arguments& arguments) {
  arguments.ExpectPositionals(0, 0);
  context.EnterShell();
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  LineReader reader(terminal, [&context](const std::string& line) {
    try {
      return CompletionsAfter(context, SplitWords(line));
    } catch (const UsageError&) {
      return std::vector<std::string>();  // inside an unended quote
    }
  });
  if (terminal) {
    context.Out() << "zubictl shell for service " << context.Service() << "; help lists the commands, quit leaves"
                  << (reader.Editing() ? "; Tab completes, Up recalls" : "") << "\n";
  }
  int worst = kSuccess;
  std::string line;
  while (reader.Read("zubi> ", line)) {
    int status;
    try {
      std::vector<std::string> words = SplitWords(line);
      // Leaves before RunCommand, so quitting adds no status of its own.
      if (!words.empty() && (words[0] == "quit" || words[0] == "exit")) break;
      status = RunCommand(context, words);
    } catch (const UsageError& error) {
      context.Err() << "zubictl: " << error.what() << std::endl;
      status = kUsage;
    }
    // A script whose commands end with 0, 2 and 1 gives 2.
    worst = std::max(worst, status);
  }
  if (terminal) context.Out() << '\n';
  return terminal ? kSuccess : worst;
}

}  // namespace zubictl
