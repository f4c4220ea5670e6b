#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

#include "core/PeerPolicy.h"
#include "host/RuntimeDirectory.h"
#include "host/ServiceLock.h"
#include "kep2/ServiceControl.h"
#include "wire/UnixAddress.h"

namespace qor::vorkit::kep2 {
namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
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
    probe.server = PeerOf(fd);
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
