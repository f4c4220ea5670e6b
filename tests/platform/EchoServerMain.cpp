// A server process for the transport's tests: serves the Echo interface as
// service ECHO through a process-wide connector made with the default
// transport, so its settings come from the environment (KEP2_RUNTIME_DIR).
//
//   echo_test_server [hold]
//
// With "hold", echo and ping report "holding" to the test and never return.
// Serves until SIGTERM, then returns from main: the connector, its
// transport and their threads go in static destruction.

#include <signal.h>
#include <unistd.h>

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

  auto echo = std::make_shared<TestEcho>();
  if (argc > 1 && std::strcmp(argv[1], "hold") == 0) {
    echo->onPing = Hold;
    echo->onEcho = [](const std::string&) -> std::string { Hold(); };
  }
  try {
    ServeEcho(*processConnector, SharedEcho(echo), echo.get());
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  int signal = 0;
  sigwait(&stop, &signal);
  processConnector->UnregisterServerImpl();
  return 0;
}
