#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "TemporaryDirectory.h"
#include "UnixSockets.h"
#include "kep2/ServiceControl.h"

namespace qor::vorkit::kep2 {
namespace {

using testing::HasSubstr;

// A socket that takes connections into its queue and never accepts one, as
// the socket of a stopped server does.
class SilentSocket {
 public:
  explicit SilentSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 8) == 0;
  }
  ~SilentSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Listening() const { return listening_; }

 private:
  int fd_;
  bool listening_ = false;
};

TEST(ServiceProbe, TellsEachStateFromWhatTheRuntimeDirectoryHolds) {
  zubi_test::TemporaryDirectory directory;
  const UnixSocketSettings settings = UnixSocketSettings::InDirectory(directory.Path());
  SilentSocket silent(directory.Path() + "/QUIET.sock");
  ASSERT_TRUE(silent.Listening());
  ASSERT_TRUE(zubi_test::LeaveDeadSocket(directory.Path() + "/DEAD.sock"));
  struct Case {
    const char* service;
    ServiceProbe::State state;
  };
  const Case cases[] = {
      {"QUIET", ServiceProbe::State::kNotAnswering},
      {"DEAD", ServiceProbe::State::kStaleSocket},
      {"ABSENT", ServiceProbe::State::kNotRunning},
  };
  for (const Case& c : cases) {
    const ServiceProbe probe = ProbeService(settings, c.service);
    EXPECT_EQ(StateName(probe.state), std::string(StateName(c.state))) << c.service;
  }
  EXPECT_TRUE(ProbeService(settings, "QUIET").server.has_value()) << "the kernel names the socket's maker";
}

TEST(ServiceProbe, ARuntimeDirectoryThatIsNotThereCannotBeListed) {
  zubi_test::TemporaryDirectory directory;
  try {
    ListServices(UnixSocketSettings::InDirectory(directory.Path() + "/absent"));
    ADD_FAILURE() << "listed a directory that is not there";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr(directory.Path() + "/absent: No such file or directory"));
  }
}

}  // namespace
}  // namespace qor::vorkit::kep2
