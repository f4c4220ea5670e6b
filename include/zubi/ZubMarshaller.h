#pragma once

#include "zubi/IZub.h"
#include "zubi/ReferenceMarshaller.h"

namespace qor::iface::zubi {

// IZub references; see ReferenceMarshaller.
class ZubMarshaller : public ReferenceMarshaller<IZub> {};

extern template class ReferenceMarshaller<IZub>;

}  // namespace qor::iface::zubi
