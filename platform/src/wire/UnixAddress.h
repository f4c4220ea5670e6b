#pragma once

#include <sys/un.h>

#include <string>

namespace qor::vorkit::kep2 {

// The address of the socket file at `path`, which the runtime directory has
// already checked to fit.
sockaddr_un UnixAddress(const std::string& path);

// connect() to the socket file at `path`, tried again when a signal
// interrupts it: a Unix socket is interrupted only while it waits for room in
// the server's queue, before anything is queued, and is left unconnected;
// 0 or the errno.
int ConnectUnix(int fd, const std::string& path);

}  // namespace qor::vorkit::kep2
