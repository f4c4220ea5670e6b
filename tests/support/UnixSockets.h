#pragma once

#include <string>

namespace zubi_test {

// A socket connected to `path`; -1 when connecting failed.
int ConnectRaw(const std::string& path);

// A socket bound to `path` and listening with a queue of `backlog`; -1 when
// binding or listening failed.
int ListenRaw(const std::string& path, int backlog = 4);

// Binds a socket file at `path` and closes it with nothing listening, as a
// killed server leaves it; false when binding failed.
bool LeaveDeadSocket(const std::string& path);

}  // namespace zubi_test
