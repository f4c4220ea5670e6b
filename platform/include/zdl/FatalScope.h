#pragma once

#include <string>

// Fatal reports that end a connection instead of the process.
//
// A fatal report normally ends the process. The runtime serves each peer's
// request inside a ContainFatalReports scope: a report made on that thread
// while the scope lives is written exactly as always and then, in place of
// ending the process, unwinds as ContainedFatalReport, which the runtime
// catches to close that peer's connection only.
namespace zdl {

// What unwinds from a contained fatal report. Deliberately not derived from
// std::exception, so handlers of ordinary errors let it pass.
struct ContainedFatalReport {
  std::string file;  // where the report was made
  int line;  // its line
  std::string function;  // its function
  std::string text;  // the report's text
};

// Scopes nest and belong to the thread that made them.
class ContainFatalReports {
 public:
  ContainFatalReports();
  ~ContainFatalReports();
  ContainFatalReports(const ContainFatalReports&) = delete;
  ContainFatalReports& operator=(const ContainFatalReports&) = delete;
};

// Ends the process on a fatal report again, inside a ContainFatalReports
// scope, for code whose reports must not be contained: a client's own call
// made while serving.
class EndProcessOnFatalReports {
 public:
  EndProcessOnFatalReports();
  ~EndProcessOnFatalReports();
  EndProcessOnFatalReports(const EndProcessOnFatalReports&) = delete;
  EndProcessOnFatalReports& operator=(const EndProcessOnFatalReports&) = delete;

 private:
  int saved_;
};

// Whether a fatal report made now on this thread would be contained.
bool FatalReportsContained();

}  // namespace zdl
