#include "wire/SetupMessages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qor::vorkit::kep2::BoundedText;

// A text a peer sends is bounded on the way in; what comes out must pass
// through again unchanged, or a text read, sent on and read again would change.
TEST(BoundedText, CutsBetweenCharactersSoThatItsOwnOutputPassesUnchanged) {
  const std::string e = "\xc3\xa9";  // a two-byte character
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"within the bound", "caf" + e, "caf" + e},
      {"cut", std::string(20, 'a'), "aaaaaaa..."},
      {"cut inside a character", "aa" + e + e + e + e + e, "aa" + e + e + "..."},
      {"escapes count", std::string(10, '\x1b'), "\\x1b\\x1..."},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const std::string bounded = BoundedText(each.text, 10);
    EXPECT_EQ(bounded, each.shown);
    EXPECT_EQ(BoundedText(bounded, 10), bounded);
  }
}

}  // namespace
