#pragma once

#include <string>

namespace zubi_test {

// A socket connected to `path`; -1 when connecting failed.
int ConnectRaw(const std::string& path);

// Binds a socket file at `path` and closes it with nothing listening, as a
// killed server leaves it; false when binding failed.
bool LeaveDeadSocket(const std::string& path);

}  // namespace zubi_test
