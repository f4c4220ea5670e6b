// Built against an installed zubi: the public headers and libraries suffice.
#include <iostream>

#include "zubi/BitmapInfo.h"
#include "zubi/IZub.h"
#include "zubi/ToString.h"

int main() {
  qor::iface::zubi::BitmapInfo info;
  info.setRipUnitId("installed");
  std::cout << qor::iface::zubi::ToString(info) << '\n';
  return info.getRipUnitId() == "installed" ? 0 : 1;
}
