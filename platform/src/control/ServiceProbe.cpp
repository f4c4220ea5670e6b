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
#include "wire/SetupMessages.h"
#include "wire/UnixAddress.h"

namespace qor::vorkit::kep2 {
namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// How long a service may take to answer a probe before it counts as not
// answering: a stopped or wedged server still has its connections queued by
// the kernel, so connecting alone does not tell.
constexpr std::chrono::milliseconds kAnswerWait(500);

// What the service on the connected socket said to the probe's question of
// who serves. Any answer within kAnswerWait counts, a refusal or a closed
// connection too (a server that knows no probes refuses the question); only
// a Reply that decodes names the server.
struct ProbeAnswer {
  bool answered = false;
  std::optional<ServerIdentity> identity;
};

// A new socket's buffer takes the small hello at once, even when the server
// is stopped.
ProbeAnswer Ask(FrameSocket& socket) {
  Hello hello;
  hello.modules = {kProbeModule};
  const std::vector<unsigned char> payload = hello.Encode();
  ProbeAnswer answer;
  if (!socket.Send({static_cast<uint32_t>(payload.size()), 0, FrameKind::kHello, 0}, payload.data())) return answer;
  FrameHeader header{};
  std::shared_ptr<ByteStream> reply;
  const SetupRead read = ReadSetupFrame(socket.Fd(), SetupDeadline::clock::now() + kAnswerWait, header, reply);
  answer.answered = read != SetupRead::kTimedOut;
  if (read == SetupRead::kFrame && header.kind == FrameKind::kReply) {
    try {
      answer.identity = DecodeIdentity(*reply);
    } catch (const ProtocolError&) {
      // Alive, but it did not say who it is.
    }
  }
  return answer;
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
    case ServiceProbe::State::kNotAnswering:
      return "not answering";
  }
  return "?";
}

ServiceProbe ProbeService(const UnixSocketSettings& settings, const std::string& service) {
  RuntimeDirectory directory(settings);
  ServiceProbe probe;
  probe.service = service;
  probe.socketPath = directory.SocketPath(service);
  probe.lockHolder = ServiceLock::HolderOf(directory.LockPath(service));

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("cannot make a socket: ") + std::strerror(errno));
  FrameSocket socket(fd);
  const int error = ConnectUnix(fd, probe.socketPath);
  if (error == 0) {
    probe.socketCreator = PeerOf(fd);
    probe.server = probe.socketCreator;
    const ProbeAnswer answer = Ask(socket);
    probe.state = answer.answered ? ServiceProbe::State::kServing : ServiceProbe::State::kNotAnswering;
    if (answer.identity) {
      probe.server = answer.identity->process;
      probe.socketHandedOver = answer.identity->socketHandedOver;
    }
  } else if (error == ECONNREFUSED) {
    probe.state = ServiceProbe::State::kStaleSocket;
  } else if (error == ENOENT) {
    probe.state = ServiceProbe::State::kNotRunning;
  } else {
    probe.state = ServiceProbe::State::kNoAccess;
  }
  if (error != 0) probe.detail = std::strerror(error);
  return probe;
}

std::vector<ServiceProbe> ListServices(const UnixSocketSettings& settings) {
  RuntimeDirectory directory(settings);
  DIR* listing = ::opendir(directory.Path().c_str());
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
