#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <stdexcept>

#include "control/ControlMessages.h"
#include "core/PeerPolicy.h"
#include "host/RuntimeDirectory.h"
#include "host/ServiceLock.h"
#include "kep2/ByteStream.h"
#include "kep2/Errors.h"
#include "kep2/ServiceControl.h"
#include "wire/FrameSocket.h"
#include "wire/MessageCodec.h"
#include "wire/SetupMessages.h"
#include "wire/UnixAddress.h"

namespace qor::vorkit::kep2 {
namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// How long a probe waits for a service to say who it is.
constexpr std::chrono::milliseconds kIdentityWait(1000);

// Asks the service on the connected socket who serves; empty when it does
// not say (a server that knows no probes refuses the question).
std::optional<ServerIdentity> AskIdentity(int fd) {
  Hello hello;
  hello.modules = {kProbeModule};
  const std::vector<unsigned char> payload = hello.Encode();
  MessageWriter out;
  out.Put32(static_cast<uint32_t>(payload.size()));
  out.Put32(0);
  out.Put8(static_cast<uint8_t>(FrameKind::kHello));
  for (int pad = 0; pad < 3; ++pad) out.Put8(0);
  out.PutBytes(payload.data(), payload.size());
  const std::vector<unsigned char> frame = out.Take();
  if (::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
    return std::nullopt;
  }
  FrameHeader header{};
  std::shared_ptr<ByteStream> answer;
  if (ReadSetupFrame(fd, SetupDeadline::clock::now() + kIdentityWait, header, answer) != SetupRead::kFrame ||
      header.kind != FrameKind::kReply) {
    return std::nullopt;
  }
  try {
    return DecodeIdentity(*answer);
  } catch (const ProtocolError&) {
    return std::nullopt;
  }
}

}  // namespace

const char* StateName(ServiceProbe::State state) {
  switch (state) {
    case ServiceProbe::State::kServing:
      return "serving";
    case ServiceProbe::State::kStaleSocket:
      return "stale socket";
    case ServiceProbe::State::kNotRunning:
      return "not running";
    case ServiceProbe::State::kNoAccess:
      return "no access";
  }
  return "?";
}

ServiceProbe ProbeService(const UnixSocketSettings& settings, const std::string& service) {
  RuntimeDirectory directory(settings);
  ServiceProbe probe;
  probe.service = service;
  probe.socketPath = directory.SocketPath(service);
  probe.lockHolder = ServiceLock::HolderOf(directory.LockPath(service));

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("cannot make a socket: ") + std::strerror(errno));
  const int error = ConnectUnix(fd, probe.socketPath);
  if (error == 0) {
    probe.state = ServiceProbe::State::kServing;
    probe.socketCreator = PeerOf(fd);
    probe.server = probe.socketCreator;
    if (std::optional<ServerIdentity> identity = AskIdentity(fd)) {
      probe.server = identity->process;
      probe.socketHandedOver = identity->socketHandedOver;
    }
  } else if (error == ECONNREFUSED) {
    probe.state = ServiceProbe::State::kStaleSocket;
  } else if (error == ENOENT) {
    probe.state = ServiceProbe::State::kNotRunning;
  } else {
    probe.state = ServiceProbe::State::kNoAccess;
  }
  if (error != 0) probe.detail = std::strerror(error);
  ::close(fd);
  return probe;
}

std::vector<ServiceProbe> ListServices(const UnixSocketSettings& settings) {
  RuntimeDirectory directory(settings);
  DIR* listing = ::opendir(directory.Path().c_str());
  if (listing == nullptr && errno == ENOENT) return {};
  if (listing == nullptr) {
    throw std::runtime_error("cannot read runtime directory " + directory.Path() + ": " + std::strerror(errno));
  }
  std::set<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    // A server binds at ".<service>.new" before renaming: not a service yet.
    if (name.empty() || name[0] == '.') continue;
    if (EndsWith(name, ".sock")) names.insert(name.substr(0, name.size() - 5));
    if (EndsWith(name, ".lock")) names.insert(name.substr(0, name.size() - 5));
  }
  ::closedir(listing);
  std::vector<ServiceProbe> services;
  for (const std::string& name : names) {
    try {
      services.push_back(ProbeService(settings, name));
    } catch (const std::invalid_argument&) {
      // A file whose name is no service name belongs to nobody here.
    }
  }
  return services;
}

}  // namespace qor::vorkit::kep2
