#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wire/SetupMessages.h"

namespace qor::vorkit::kep2 {

class FrameSocket;

// The setup of a client connection, which fails with a ConnectError that
// names the service and the socket path. The whole setup, from connecting to
// the server's answer, ends by the deadline, however slowly a server answers.
class ClientSetup {
 public:
  ClientSetup(std::string service, std::string path) : service_(std::move(service)), path_(std::move(path)) {}

  [[noreturn]] void Fail(const std::string& what) const;

  // A socket connected to the service.
  std::unique_ptr<FrameSocket> Open(SetupDeadline deadline) const;
  // Sends the Hello for `modules` and returns the service's Welcome.
  Welcome Exchange(FrameSocket& socket, const std::vector<std::string>& modules, SetupDeadline deadline,
                   int timeoutSeconds) const;

 private:
  const std::string service_;
  const std::string path_;
};

}  // namespace qor::vorkit::kep2
