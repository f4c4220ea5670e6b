// What of zubictl reads bytes it did not write: a shell line, split into
// words, and a monitor event's message bytes, decoded as the arguments and
// results of a method (both the input's first chunk: its first byte picks
// the method), and the handshake it makes by hand, with a fake service
// answering the setup and the handshake with the rest of the input
// (FakeService.h). Splitting ends in words or a usage error; decoding in a
// text that, escaped, holds no control character; the session is made or
// fails with an error the tool reports.

#include <exception>
#include <string>

#include "FakeService.h"
#include "FuzzDiagnostics.h"
#include "FuzzInput.h"
#include "Shell.h"
#include "ZubSession.h"
#include "kep2/ServiceControl.h"
#include "zdl/LineSink.h"
#include "zubi/Operations.h"

namespace {

void Split(const zubi_fuzz::Bytes& line) {
  const std::string text(line.begin(), line.end());
  try {
    size_t characters = 0;
    for (const std::string& word : zubictl::SplitWords(text)) characters += word.size();
    FUZZ_CHECK(characters <= text.size());
  } catch (const zubictl::UsageError&) {
  }
}

void Describe(const zubi_fuzz::Bytes& event) {
  if (event.empty()) return;
  const int method = event[0] % 17;  // every method, and 16, which none has
  std::vector<unsigned char> bytes(event.begin() + 1, event.end());
  if (bytes.size() > qor::vorkit::kep2::kMonitoredBytes) bytes.resize(qor::vorkit::kep2::kMonitoredBytes);
  for (const std::string& text : {qor::iface::zubi::DescribeArguments(method, bytes),
                                  qor::iface::zubi::DescribeResults(method, bytes)}) {
    for (unsigned char c : zdl::Escaped(text)) FUZZ_CHECK(c >= 0x20 && c != 0x7f);
  }
}

void OpenSession(const qor::vorkit::kep2::UnixSocketSettings& settings) {
  try {
    zubictl::ZubSession session(settings, "ZUBI");
    FUZZ_CHECK(session.RootObject() >= 0);
    if (session.VersionMatches()) session.Root();
  } catch (const std::exception&) {
    // What the tool reports as a failed call.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zubi_fuzz::ThrowOnFatalReports();
  static zubi_fuzz::FakeService fake;
  zubi_fuzz::FuzzInput input(data, size);
  const zubi_fuzz::Bytes first = input.Chunk();
  Split(first);
  Describe(first);
  fake.ServeWhile(zubi_fuzz::ReadAnswers(input), [&] { OpenSession(fake.Settings()); });
  return 0;
}
