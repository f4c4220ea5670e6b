#pragma once

#include <sys/types.h>
#include <unistd.h>

namespace qor::vorkit::kep2 {

// The service's own user or root: the peers that may open control sessions
// and for whom the connection limits keep room.
inline bool IsOwnerOrRoot(uid_t uid) { return uid == ::geteuid() || uid == 0; }

}  // namespace qor::vorkit::kep2
