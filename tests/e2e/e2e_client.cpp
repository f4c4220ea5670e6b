// A client process driven by the end-to-end tests. Each command connects to
// the service, does one thing and tells the test on standard output.
//
//   create-and-exit       create a bitmap, print "created <id>", exit without releasing
//   hold <id>             attach <id>, print "attached", keep it until standard input ends
//   submit <id> <width>   attach <id>, submit a thumbnail of that width, print "submitted"
//   get-info-loop <id>    attach <id>, print "attached", call getInfo until the process ends
//   notify-loop <id>      attach <id>, print "attached", call notify until standard input ends
//   connect               connect only, print "connected"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "kep2/Errors.h"
#include "zubi/IZub.h"

using namespace qor::iface::zubi;

namespace {

bool InputEnded() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (::poll(&input, 1, 0) <= 0) return false;
  char byte;
  return ::read(STDIN_FILENO, &byte, 1) <= 0;
}

void WaitForInputEnd() {
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
}

std::shared_ptr<IBitmap> Attach(IZub& zub, const char* id) {
  std::shared_ptr<IBitmap> bitmap = zub.attach(std::atoi(id), "");
  if (!bitmap) {
    std::cout << "no bitmap " << id << std::endl;
    std::exit(2);
  }
  return bitmap;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string command = argv[1];
  std::shared_ptr<IZub> zub;
  try {
    zub = IZub::Connect();
  } catch (const qor::vorkit::kep2::ConnectError& error) {
    std::cout << "refused: " << error.what() << std::endl;
    return 1;
  }
  if (command == "connect") {
    std::cout << "connected" << std::endl;
  } else if (command == "create-and-exit") {
    int bitmapId = 0;
    std::string ripUnitId;
    std::shared_ptr<IBitmap> bitmap = zub->create(BitmapInfo(), bitmapId, ripUnitId);
    std::cout << "created " << bitmapId << std::endl;
    ::_exit(0);  // no destructor runs: nothing is released
  } else if (command == "hold" && argc > 2) {
    std::shared_ptr<IBitmap> bitmap = Attach(*zub, argv[2]);
    std::cout << "attached" << std::endl;
    WaitForInputEnd();
  } else if (command == "submit" && argc > 3) {
    ThumbnailInfo thumbnail;
    thumbnail.setWidth(std::atoi(argv[3]));
    Attach(*zub, argv[2])->submitThumbnailInfo(thumbnail);
    std::cout << "submitted" << std::endl;
  } else if (command == "get-info-loop" && argc > 2) {
    std::shared_ptr<IBitmap> bitmap = Attach(*zub, argv[2]);
    std::cout << "attached" << std::endl;
    for (;;) bitmap->getInfo();
  } else if (command == "notify-loop" && argc > 2) {
    std::shared_ptr<IBitmap> bitmap = Attach(*zub, argv[2]);
    std::cout << "attached" << std::endl;
    while (!InputEnded()) bitmap->notify();
    std::cout << "returned" << std::endl;
  } else {
    return 64;
  }
  return 0;
}
