#include "FuzzService.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "MemoryService.h"
#include "zubiConnector.h"

namespace zubi_fuzz {

qor::vorkit::kep2::UnixSocketSettings Settings(const std::string& directory) {
  auto settings = qor::vorkit::kep2::UnixSocketSettings::InDirectory(directory);
  settings.maxMessageSize = kMaxMessageSize;
  settings.setupTimeoutSeconds = 10;
  return settings;
}

FuzzService& FuzzService::Instance() {
  static FuzzService service;
  return service;
}

FuzzService::FuzzService() {
  transport_ = std::make_shared<qor::vorkit::kep2::UnixSocketTransport>(Settings(directory_.Path()));
  previous_ = qor::iface::zubi::IZubConnector::Instance()->GetTransport();
  qor::iface::zubi::IZubConnector::Instance()->SetTransport(transport_);
  std::make_shared<zubi_example::MemoryZub>("rip-7")->Publish();
  socketPath_ = transport_->SocketPath("ZUBI");
}

FuzzService::~FuzzService() {
  zubi_example::MemoryZub::Withdraw();
  qor::iface::zubi::IZubConnector::Instance()->SetTransport(previous_);
}

bool FuzzService::WaitUntilNoConnections(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!transport_->ServerConnections().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

Bytes Frame(uint32_t length, uint32_t requestId, uint8_t kind, uint8_t flags, const Bytes& payload) {
  Bytes frame;
  for (uint32_t field : {length, requestId}) {
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<unsigned char>(field >> shift));
  }
  frame.insert(frame.end(), {kind, flags, 0, 0});
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

bool SendAll(int fd, const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

int ConnectTo(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace zubi_fuzz
