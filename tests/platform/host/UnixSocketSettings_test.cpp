/*
 * Checks how the transport's settings are read from environment variables: defaults, precedence,
 * accepted ranges, and errors that name the variable at fault. The fixture saves the variables
 * before each test, each case replaces them as a whole, and the saved values return at the end.
 * The last test goes through a connector to show when the environment is read and how a bad value
 * reaches the caller.
 */
#include "kep2/UnixSocketSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "kep2/Connector.h"
#include "kep2/Errors.h"

namespace {

using namespace qor::vorkit::kep2;
using testing::HasSubstr;

// Every variable a test here sets must be listed, because only listed ones are saved and cleared
// between cases.
constexpr const char* kVariables[] = {"KEP2_RUNTIME_DIR", "XDG_RUNTIME_DIR", "KEP2_ALLOW_GROUP",
                                      "KEP2_MAX_MESSAGE_SIZE", "KEP2_SETUP_TIMEOUT", "KEP2_MAX_CONNECTIONS",
                                      "KEP2_MAX_CONNECTIONS_PER_USER", "KEP2_CALL_TIMEOUT", "KEP2_LOST_CONNECTION"};

// Sets exactly the given variables of the transport's, and restores all of
// them afterwards.
class Environment : public testing::Test {
 protected:
  // Only variables that exist are saved, so one that was unset before the test is unset again
  // after it, not left as an empty string.
  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
    }
  }
  void TearDown() override { Set({}); }
  void Set(const std::map<std::string, std::string>& values) {
    // Everything is cleared first, so that a value from the previous case cannot leak into the
    // next one.
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
    // An empty map puts back what SetUp saved, which is how TearDown restores the environment.
    if (values.empty()) {
      for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
  }

 private:
  std::map<std::string, std::string> saved_;
};

// KEP2_RUNTIME_DIR wins over XDG_RUNTIME_DIR and is taken as it stands, while the latter gets
// "/kep2" appended: /run/user/7 becomes /run/user/7/kep2. An empty XDG_RUNTIME_DIR counts as
// unset. Only a directory from KEP2_RUNTIME_DIR is marked as named.
TEST_F(Environment, ChoosesTheRuntimeDirectoryNamedElseThePerUserDefault) {
  const std::string perUser = "/tmp/kep2-" + std::to_string(::geteuid());
  struct Case {
    std::map<std::string, std::string> environment;
    std::string directory;
    bool named;
  } cases[] = {
      {{}, perUser, false},
      {{{"XDG_RUNTIME_DIR", ""}}, perUser, false},
      {{{"XDG_RUNTIME_DIR", "/run/user/7"}}, "/run/user/7/kep2", false},
      {{{"XDG_RUNTIME_DIR", "/run/user/7"}, {"KEP2_RUNTIME_DIR", "/srv/sockets"}}, "/srv/sockets", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    Set(c.environment);
    UnixSocketSettings settings = UnixSocketSettings::FromEnvironment();
    EXPECT_EQ(settings.runtimeDirectory, c.directory);
    EXPECT_EQ(settings.runtimeDirectoryNamed, c.named);
    EXPECT_FALSE(settings.allowedGroup.has_value());
    EXPECT_EQ(settings.maxMessageSize, UnixSocketSettings::kDefaultMaxMessageSize);
  }
}

TEST_F(Environment, ReadsTheAllowedGroupByNameOrNumberAndTheMaximumMessageSize) {
  Set({{"KEP2_ALLOW_GROUP", "root"},
       {"KEP2_MAX_MESSAGE_SIZE", "4096"},
       {"KEP2_SETUP_TIMEOUT", "5"},
       {"KEP2_MAX_CONNECTIONS", "1000"},
       {"KEP2_MAX_CONNECTIONS_PER_USER", "7"}});
  UnixSocketSettings settings = UnixSocketSettings::FromEnvironment();
  EXPECT_EQ(settings.allowedGroup, gid_t{0});
  EXPECT_EQ(settings.maxMessageSize, 4096u);
  EXPECT_EQ(settings.setupTimeoutSeconds, 5);
  EXPECT_EQ(settings.maxConnections, 1000u);
  EXPECT_EQ(settings.maxConnectionsPerUser, 7u);
  // A number is taken as the group's identifier itself. This call also clears the other variables
  // set above.
  Set({{"KEP2_ALLOW_GROUP", "65534"}});
  EXPECT_EQ(UnixSocketSettings::FromEnvironment().allowedGroup, gid_t{65534});
}

// The numeric cases cover zero, negatives, trailing letters, fractions where whole numbers are
// due, and values just past a round limit: 1073741825 is 2^30 + 1, 65537 is 2^16 + 1, 3601 is an
// hour and a second, 86401 a day and a second. "nan" and "1e9" matter for the call timeout because
// it accepts fractions.
TEST_F(Environment, RefusesMalformedSettingsNamingTheVariable) {
  const std::pair<const char*, const char*> cases[] = {
      {"KEP2_ALLOW_GROUP", "no-such-group-here"},
      {"KEP2_MAX_MESSAGE_SIZE", "abc"},
      {"KEP2_MAX_MESSAGE_SIZE", "0"},
      {"KEP2_MAX_MESSAGE_SIZE", "-5"},
      {"KEP2_MAX_MESSAGE_SIZE", "12k"},
      {"KEP2_MAX_MESSAGE_SIZE", "1073741825"},
      {"KEP2_SETUP_TIMEOUT", "0"},
      {"KEP2_SETUP_TIMEOUT", "3601"},
      {"KEP2_SETUP_TIMEOUT", "1.5"},
      {"KEP2_MAX_CONNECTIONS", "0"},
      {"KEP2_MAX_CONNECTIONS", "65537"},
      {"KEP2_MAX_CONNECTIONS_PER_USER", "0"},
      {"KEP2_MAX_CONNECTIONS_PER_USER", "x"},
      {"KEP2_CALL_TIMEOUT", "-1"},
      {"KEP2_CALL_TIMEOUT", "2s"},
      {"KEP2_CALL_TIMEOUT", "nan"},
      {"KEP2_CALL_TIMEOUT", "1e9"},
      {"KEP2_CALL_TIMEOUT", "86401"},
      {"KEP2_LOST_CONNECTION", "ignore"},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(std::string(name) + "=" + value);
    Set({{name, value}});
    try {
      UnixSocketSettings::FromEnvironment();
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      // The message must quote both the name and the value, so that a user can find the setting to
      // correct.
      EXPECT_THAT(error.what(), HasSubstr(std::string(name) + "=" + value));
    }
  }
}

TEST_F(Environment, ReadsTheCallTimeoutInSecondsWithFractionsAndWhatALostConnectionDoes) {
  using std::chrono::milliseconds;
  struct Case {
    std::map<std::string, std::string> environment;
    std::chrono::steady_clock::duration timeout;
    LostConnection lost;
  } cases[] = {
      {{}, std::chrono::seconds(25), LostConnection::kFatalReport},
      {{{"KEP2_CALL_TIMEOUT", "0"}}, std::chrono::seconds(0), LostConnection::kFatalReport},
      {{{"KEP2_CALL_TIMEOUT", "2.5"}, {"KEP2_LOST_CONNECTION", "throw"}}, milliseconds(2500), LostConnection::kThrow},
      {{{"KEP2_CALL_TIMEOUT", ".25"}, {"KEP2_LOST_CONNECTION", "fatal"}}, milliseconds(250),
       LostConnection::kFatalReport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.environment));
    Set(c.environment);
    UnixSocketSettings settings = UnixSocketSettings::FromEnvironment();
    // Both sides are brought to whole milliseconds, so 2.5 compares as 2500 and .25 as 250
    // whatever the clock's own tick is.
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(settings.callTimeout),
              std::chrono::duration_cast<milliseconds>(c.timeout));
    EXPECT_EQ(settings.lostConnection, c.lost);
  }
}

TEST_F(Environment, TheDefaultTransportReadsTheEnvironmentAtEachConnectAndListen) {
  // Made before the bad value is set, so the failure below can only come from reading the
  // environment at the call.
  auto connector = std::make_shared<Connector>();
  Set({{"KEP2_MAX_MESSAGE_SIZE", "abc"}});
  try {
    connector->ConnectImpl("ZUBI", "", {"zubi"});
    ADD_FAILURE() << "connected";
  } catch (const ConnectError& error) {
    // The malformed setting arrives as the connector's own error type with the service's name put
    // in front, so callers need not catch std::invalid_argument as well.
    EXPECT_THAT(error.what(), HasSubstr("service ZUBI: KEP2_MAX_MESSAGE_SIZE=abc"));
  }
  EXPECT_THROW(connector->RegisterServerImpl("ZUBI", false, "Zub", nullptr, nullptr, {"zubi"}), ListenError);
}

}  // namespace
