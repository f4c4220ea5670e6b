#pragma once

#include <sys/types.h>

#include <optional>

#include "kep2/PeerCredentials.h"

namespace qor::vorkit::kep2 {

// Who the peer of the connected socket `fd` is, as the kernel recorded it
// when it connected; empty when the kernel does not say.
std::optional<PeerCredentials> PeerOf(int fd);

// The service's own user or root: the peers that may open control sessions
// and for whom the connection limits keep room.
bool IsOwnerOrRoot(uid_t uid);

// Whether `peer`, at the other end of `fd`, may use the service: its own
// user, root, or a member of `allowedGroup` (primary or supplementary).
bool MayConnect(const PeerCredentials& peer, int fd, const std::optional<gid_t>& allowedGroup);

}  // namespace qor::vorkit::kep2
