#pragma once

#include "zubi/IBitmap.h"
#include "zubi/ReferenceMarshaller.h"

namespace qor::iface::zubi {

// IBitmap references; see ReferenceMarshaller.
class BitmapMarshaller : public ReferenceMarshaller<IBitmap> {};

extern template class ReferenceMarshaller<IBitmap>;

}  // namespace qor::iface::zubi
