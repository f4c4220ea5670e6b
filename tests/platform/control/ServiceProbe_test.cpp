#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "TemporaryDirectory.h"
#include "UnixSockets.h"
#include "control/ControlMessages.h"
#include "kep2/ServiceControl.h"
#include "wire/FrameSocket.h"

namespace qor::vorkit::kep2 {
namespace {

using testing::HasSubstr;

// A socket that takes connections into its queue and never accepts one by
// itself, as the socket of a stopped server does.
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
  int Fd() const { return fd_; }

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

// What a server on the socket does with the probe's question.
enum class Answer { kNone, kRefuse, kClose, kIdentity, kGarbledIdentity };

// Accepts one connection within a bound, reads its hello and answers as told.
void AnswerOnce(int listening, Answer answer) {
  pollfd ready{listening, POLLIN, 0};
  if (::poll(&ready, 1, 5000) != 1) return;
  FrameSocket socket(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
  FrameHeader header{};
  std::shared_ptr<ByteStream> hello;
  if (socket.Read(header, hello, 4096) != ReadResult::kFrame) return;
  std::vector<unsigned char> payload;
  FrameKind kind = FrameKind::kReply;
  if (answer == Answer::kRefuse) {
    const std::string reason = "service OLD does not serve module kep2.probe";
    payload.assign(reason.begin(), reason.end());
    kind = FrameKind::kRefused;
  } else if (answer == Answer::kIdentity || answer == Answer::kGarbledIdentity) {
    ServerIdentity identity;
    identity.process = {1234, 5678, 4242};
    identity.socketHandedOver = true;
    identity.program = "zubid";
    payload = EncodeIdentity(identity);
    if (answer == Answer::kGarbledIdentity) payload.resize(payload.size() - 3);
  } else {
    return;  // closes without a word
  }
  socket.Send({static_cast<uint32_t>(payload.size()), 0, kind, 0}, payload.data());
}

// Who the probe names for each way a server may take its question. A server
// too old to know probes refuses it, and one may close or garble its answer:
// all are alive, and the kernel's view of the socket's maker (this process)
// stands for who serves. A stalled server does not answer at all; the
// kernel still queues the connection and names the socket's maker.
TEST(ServiceProbe, NamesTheServerItsAnswerNamesElseTheSocketsMaker) {
  zubi_test::TemporaryDirectory directory;
  const UnixSocketSettings settings = UnixSocketSettings::InDirectory(directory.Path());
  struct Case {
    const char* what;
    Answer answer;
    ServiceProbe::State state;
    pid_t server;
    std::optional<bool> handedOver;
  };
  const Case cases[] = {
      {"names itself", Answer::kIdentity, ServiceProbe::State::kServing, 4242, true},
      {"refuses the probe", Answer::kRefuse, ServiceProbe::State::kServing, ::getpid(), std::nullopt},
      {"closes at once", Answer::kClose, ServiceProbe::State::kServing, ::getpid(), std::nullopt},
      {"garbles its answer", Answer::kGarbledIdentity, ServiceProbe::State::kServing, ::getpid(), std::nullopt},
      {"never answers", Answer::kNone, ServiceProbe::State::kNotAnswering, ::getpid(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = directory.Path() + "/OLD.sock";
    ::unlink(path.c_str());
    SilentSocket socket(path);
    ASSERT_TRUE(socket.Listening());
    std::thread server;
    if (c.answer != Answer::kNone) server = std::thread(AnswerOnce, socket.Fd(), c.answer);
    const ServiceProbe probe = ProbeService(settings, "OLD");
    if (server.joinable()) server.join();
    EXPECT_EQ(StateName(probe.state), std::string(StateName(c.state)));
    ASSERT_TRUE(probe.server.has_value());
    EXPECT_EQ(probe.server->pid, c.server);
    ASSERT_TRUE(probe.socketCreator.has_value());
    EXPECT_EQ(probe.socketCreator->pid, ::getpid());
    EXPECT_EQ(probe.socketHandedOver, c.handedOver);
  }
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
