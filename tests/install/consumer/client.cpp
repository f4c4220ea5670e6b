// A client built against an installed zubi: prints the service's RIP unit
// and whether attaching an unknown bitmap gives an empty pointer.
#include <iostream>
#include <memory>

#include "kep2/Errors.h"
#include "zubi/IZub.h"
#include "zubi/ToString.h"

using namespace qor::iface::zubi;

int main() {
  std::shared_ptr<IZub> zub;
  try {
    zub = IZub::Connect();
  } catch (const qor::vorkit::kep2::ConnectError& error) {
    std::cerr << "consumer client: " << error.what() << '\n';
    return 1;
  }
  BitmapInfo info;
  info.setRipUnitId("consumer");
  std::cout << "served by " << zub->getRipUnitId() << "; " << ToString(info) << '\n';
  return zub->attach(1, "") == nullptr ? 0 : 1;
}
