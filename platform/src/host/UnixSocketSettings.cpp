/*
 * Builds the Unix socket settings, either for a directory the caller names or from environment
 * variables. FromEnvironment picks the directory first, then replaces a default only where its
 * variable is set; an empty variable counts as unset. The parsers refuse a malformed or
 * out-of-range value with std::invalid_argument naming the variable, so a mistyped setting stops
 * the setup rather than falling back to the default.
 */
#include "kep2/UnixSocketSettings.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qor::vorkit::kep2 {
namespace {

const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::optional<unsigned long long> ParseNumber(const char* text) {
  // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge value, so the
  // first character must be a digit.
  if (*text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno != 0) return std::nullopt;
  return value;
}

gid_t ParseGroup(const char* text) {
  if (std::optional<unsigned long long> number = ParseNumber(text)) {
    // The value gid_t(-1) conventionally means "no group" and is not accepted as an id. With a
    // 32-bit gid_t, 4294967295 therefore goes on to the lookup by name.
    if (*number < static_cast<gid_t>(-1)) return static_cast<gid_t>(*number);
  }
  std::vector<char> buffer(4096);
  group entry{};
  group* found = nullptr;
  // ERANGE means the group's entry, member list included, did not fit. The buffer doubles from
  // 4096 bytes to at most 1048576, which is eight doublings.
  while (getgrnam_r(text, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) throw std::invalid_argument(std::string("KEP2_ALLOW_GROUP=") + text + " names no group");
  return found->gr_gid;
}

// The variable `name` as a number from `least` to `most`; empty when unset.
std::optional<unsigned long long> Bounded(const char* name, unsigned long long least, unsigned long long most,
                                          const char* expected, const char* unit) {
  const char* text = Variable(name);
  if (text == nullptr) return std::nullopt;
  std::optional<unsigned long long> value = ParseNumber(text);
  // Text that is no number, one that overflows and one out of range share this message. With
  // KEP2_MAX_CONNECTIONS=0 it begins "KEP2_MAX_CONNECTIONS=0 is not a number from 1 to".
  if (!value || *value < least || *value > most) {
    throw std::invalid_argument(std::string(name) + "=" + text + " is not " + expected + " " + std::to_string(most) +
                                unit);
  }
  return value;
}

// KEP2_CALL_TIMEOUT in seconds, fractions allowed; empty when unset.
std::optional<std::chrono::steady_clock::duration> CallTimeout() {
  constexpr const char* kName = "KEP2_CALL_TIMEOUT";
  const char* text = Variable(kName);
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  // The check of the first character keeps out signs, spaces, "inf" and "nan", which strtod
  // accepts. For those, end stays null and the test below refuses them; a lone "." fails there
  // because end still points at it.
  const double seconds = (*text >= '0' && *text <= '9') || *text == '.' ? std::strtod(text, &end) : -1;
  if (end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds < 0 ||
      seconds > UnixSocketSettings::kLongestCallTimeout) {
    throw std::invalid_argument(std::string(kName) + "=" + text + " is not a number of seconds from 0 (none) to " +
                                std::to_string(UnixSocketSettings::kLongestCallTimeout));
  }
  // The double-based duration carries the fraction into the clock's ticks: 0.25 becomes 250 ms.
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

LostConnection LostConnectionChoice() {
  constexpr const char* kName = "KEP2_LOST_CONNECTION";
  const char* text = Variable(kName);
  // The comparison is exact, so "Fatal" is refused rather than read as the default.
  if (text == nullptr || std::strcmp(text, "fatal") == 0) return LostConnection::kFatalReport;
  if (std::strcmp(text, "throw") == 0) return LostConnection::kThrow;
  throw std::invalid_argument(std::string(kName) + "=" + text + " is not \"fatal\" or \"throw\"");
}

}  // namespace

UnixSocketSettings UnixSocketSettings::InDirectory(std::string directory) {
  UnixSocketSettings settings;
  settings.runtimeDirectory = std::move(directory);
  // Lets RuntimeDirectory::CheckForClient accept a directory that belongs to another user.
  settings.runtimeDirectoryNamed = true;
  return settings;
}

UnixSocketSettings UnixSocketSettings::FromEnvironment() {
  UnixSocketSettings settings;
  if (const char* named = Variable("KEP2_RUNTIME_DIR")) {
    // Replaces the whole settings object, so this has to come before the other fields are filled
    // in.
    settings = InDirectory(named);
  } else if (const char* xdg = Variable("XDG_RUNTIME_DIR")) {
    settings.runtimeDirectory = std::string(xdg) + "/kep2";
  } else {
    // The effective user id keeps users apart in the shared /tmp, and is the id RuntimeDirectory
    // compares the owner with: user 1000 gets /tmp/kep2-1000.
    settings.runtimeDirectory = "/tmp/kep2-" + std::to_string(geteuid());
  }
  if (const char* group = Variable("KEP2_ALLOW_GROUP")) settings.allowedGroup = ParseGroup(group);
  if (auto bytes = Bounded("KEP2_MAX_MESSAGE_SIZE", 1, kLargestMaxMessageSize, "a size from 1 to", " bytes")) {
    settings.maxMessageSize = static_cast<unsigned int>(*bytes);
  }
  if (auto seconds = Bounded("KEP2_SETUP_TIMEOUT", 1, kLongestSetupTimeout, "a number of seconds from 1 to", "")) {
    settings.setupTimeoutSeconds = static_cast<int>(*seconds);
  }
  if (auto limit = Bounded("KEP2_MAX_CONNECTIONS", 1, kLargestConnectionLimit, "a number from 1 to", "")) {
    settings.maxConnections = static_cast<unsigned int>(*limit);
  }
  if (auto limit = Bounded("KEP2_MAX_CONNECTIONS_PER_USER", 1, kLargestConnectionLimit, "a number from 1 to", "")) {
    settings.maxConnectionsPerUser = static_cast<unsigned int>(*limit);
  }
  if (auto timeout = CallTimeout()) settings.callTimeout = *timeout;
  settings.lostConnection = LostConnectionChoice();
  return settings;
}

}  // namespace qor::vorkit::kep2
