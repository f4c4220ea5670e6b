/*
 * Makes a new Unix socket transport for each call.
 */
#include "kep2/Transport.h"

#include "kep2/UnixSocketTransport.h"

namespace qor::vorkit::kep2 {

std::shared_ptr<Transport> DefaultTransport() { return std::make_shared<UnixSocketTransport>(); }

}  // namespace qor::vorkit::kep2
