#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "TemporaryDirectory.h"
#include "kep2/ServiceControl.h"
#include "wire/FrameSocket.h"

namespace zubi_test {
namespace {

using namespace qor::vorkit::kep2;

int Listening(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd, 4), 0);
  return fd;
}

// Servers that do not tell who they are: one of a version that knows no
// probes (it refuses the probe's module) and one that never answers (a
// stalled process; the kernel still queues the connection). The probe names
// the socket's maker as the kernel reports it, this process.
TEST(ServiceProbe, NamesTheSocketsMakerWhenTheServerDoesNotSayWhoItIs) {
  TemporaryDirectory directory;
  const UnixSocketSettings settings = UnixSocketSettings::InDirectory(directory.Path());
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "refuses the probe" : "never answers");
    const std::string path = directory.Path() + "/OLD.sock";
    ::unlink(path.c_str());
    const int listening = Listening(path);
    std::thread server;
    if (answers) {
      server = std::thread([listening] {
        FrameSocket socket(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
        FrameHeader header{};
        std::shared_ptr<ByteStream> hello;
        if (socket.Read(header, hello, 4096) != ReadResult::kFrame) return;
        const std::string reason = "service OLD does not serve module kep2.probe";
        socket.Send({static_cast<uint32_t>(reason.size()), 0, FrameKind::kRefused, 0},
                    reinterpret_cast<const unsigned char*>(reason.data()));
      });
    }
    const ServiceProbe probe = ProbeService(settings, "OLD");
    if (server.joinable()) server.join();
    EXPECT_EQ(probe.state, ServiceProbe::State::kServing);
    ASSERT_TRUE(probe.server.has_value());
    EXPECT_EQ(probe.server->pid, ::getpid());
    ASSERT_TRUE(probe.socketCreator.has_value());
    EXPECT_EQ(probe.socketCreator->pid, ::getpid());
    EXPECT_FALSE(probe.socketHandedOver.has_value());
    ::close(listening);
  }
}

}  // namespace
}  // namespace zubi_test
