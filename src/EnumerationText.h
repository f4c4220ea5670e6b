#pragma once

#include "zubi/BitmapType.h"
#include "zubi/OpenMode.h"

namespace qor::iface::zubi::detail {

// The enumerator's name, or "unknown BitmapType" / "unknown OpenMode" for a
// number outside the enumeration.
const char* TextOf(BitmapType value);
const char* TextOf(OpenMode value);

}  // namespace qor::iface::zubi::detail
