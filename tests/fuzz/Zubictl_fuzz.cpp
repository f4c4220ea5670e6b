// What of zubictl reads bytes it did not write: a shell line, split into
// words (the input's first chunk), and the handshake it makes by hand, with
// a fake service answering the setup and the handshake with the rest of the
// input (FakeService.h). Splitting ends in words or a usage error; the
// session is made or fails with an error the tool reports.

#include <exception>
#include <string>

#include "FakeService.h"
#include "FuzzDiagnostics.h"
#include "FuzzInput.h"
#include "Shell.h"
#include "ZubSession.h"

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
  Split(input.Chunk());
  fake.ServeWhile(zubi_fuzz::ReadAnswers(input), [&] { OpenSession(fake.Settings()); });
  return 0;
}
