/*
 * Decides who may use a service by what the kernel reports about the connected socket. User and
 * primary group are compared first; supplementary groups are fetched only when those do not match.
 */
#include "core/PeerPolicy.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qor::vorkit::kep2 {
namespace {

// Where SO_PEERGROUPS is not defined, supplementary groups never match.
bool InGroup(int fd, gid_t group) {
#ifdef SO_PEERGROUPS
  std::vector<gid_t> groups(64);
  for (;;) {
    auto size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
      groups.resize(size / sizeof(gid_t));
      break;
    }
    // On ERANGE the kernel puts the needed size into `size`: for 100 groups the first try with 64
    // fails and the next has room for 100. A size that did not grow ends the loop.
    if (errno != ERANGE || size / sizeof(gid_t) <= groups.size()) return false;
    groups.resize(size / sizeof(gid_t));
  }
  for (gid_t member : groups) {
    if (member == group) return true;
  }
#else
  (void)fd;
  (void)group;
#endif
  return false;
}

}  // namespace

std::optional<PeerCredentials> PeerOf(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return PeerCredentials{credentials.uid, credentials.gid, credentials.pid};
}

bool IsOwnerOrRoot(uid_t uid) { return uid == ::geteuid() || uid == 0; }

bool MayConnect(const PeerCredentials& peer, int fd, const std::optional<gid_t>& allowedGroup) {
  if (IsOwnerOrRoot(peer.uid)) return true;
  // Without an allowed group, only the owner and root get in.
  return allowedGroup && (peer.gid == *allowedGroup || InGroup(fd, *allowedGroup));
}

}  // namespace qor::vorkit::kep2
