// A bitmap manager service that keeps its bitmaps in memory. It publishes
// itself, writes "ready" on standard output, and serves until SIGTERM or
// SIGINT; each bitmap that goes away is told as "released <id>".
//
//   zubi_example_service [rip-unit-id]

#include <signal.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>

#include "MemoryService.h"
#include "kep2/Errors.h"

int main(int argc, char** argv) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked before any runtime thread starts, so every thread inherits the mask
  // and the signal waits for sigwait below.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto service = std::make_shared<zubi_example::MemoryZub>(argc > 1 ? argv[1] : "rip-1");
  static std::mutex outputMutex;
  service->SetReleaseListener([](int bitmapId) {
    std::lock_guard<std::mutex> lock(outputMutex);
    std::cout << "released " << bitmapId << std::endl;
  });
  try {
    service->Publish();
  } catch (const std::exception& error) {
    std::cerr << "zubi_example_service: " << error.what() << '\n';
    return 1;
  }
  {
    std::lock_guard<std::mutex> lock(outputMutex);
    std::cout << "ready" << std::endl;
  }

  int signal = 0;
  sigwait(&stopSignals, &signal);
  zubi_example::MemoryZub::Withdraw();
  std::lock_guard<std::mutex> lock(outputMutex);
  std::cout << "stopped" << std::endl;
  return 0;
}
