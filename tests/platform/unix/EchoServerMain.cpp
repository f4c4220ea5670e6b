// A server process for the transport's tests: serves the Echo interface as
// service ECHO through a process-wide connector made with the default
// transport, so its settings come from the environment (KEP2_RUNTIME_DIR).
//
//   echo_test_server [hold | per-connection | address-space <MiB> | descriptors <n>]
//
// With "hold", echo and ping report "holding" to the test and never return.
// With "per-connection", each connection has an implementation of its own,
// which reports "released" when it goes. "address-space" limits the
// process's address space first, "descriptors" the descriptors it may open.
// Serves until SIGTERM, then returns from main: the connector, its
// transport and their threads go in static destruction.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "ChildProcess.h"
#include "EchoService.h"

namespace {

std::shared_ptr<qor::vorkit::kep2::Connector> processConnector = std::make_shared<qor::vorkit::kep2::Connector>();

[[noreturn]] void Hold() {
  zubi_test::ChildProcess::Channel::ToParent().Report("holding");
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zubi_test;
  // Blocked before any thread exists, so that only sigwait takes it.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const std::string mode = argc > 1 ? argv[1] : "";
  auto echo = std::make_shared<TestEcho>();
  if (mode == "hold") {
    echo->onPing = Hold;
    echo->onEcho = [](const std::string&) -> std::string { Hold(); };
  }
  if (mode == "address-space" && argc > 2) {
    const rlim_t bytes = static_cast<rlim_t>(std::strtoull(argv[2], nullptr, 10)) << 20;
    rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  }
  if (mode == "descriptors" && argc > 2) {
    const rlim_t count = static_cast<rlim_t>(std::strtoull(argv[2], nullptr, 10));
    rlimit limit{count, count};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
  }
  RegistrationFactory factory = SharedEcho(echo);
  if (mode == "per-connection") {
    factory = EchoPerConnection([] {
      auto own = std::make_shared<TestEcho>();
      own->onDestroyed = [] { ChildProcess::Channel::ToParent().Report("released"); };
      return own;
    });
  }
  try {
    ServeEcho(*processConnector, std::move(factory), echo.get());
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  int signal = 0;
  sigwait(&stop, &signal);
  processConnector->UnregisterServerImpl();
  return 0;
}
