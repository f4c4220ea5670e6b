#pragma once

#include <vector>

#include "kep2/ObjectTable.h"
#include "kep2/PeerCredentials.h"

namespace qor::vorkit::kep2 {

// What a control plane reads of the connections its server serves; the
// serving side implements it, so the control plane needs nothing of how
// connections are carried.
class ServedConnections {
 public:
  struct Connection {
    unsigned long long number;
    PeerCredentials peer;
    std::vector<StubEntry> stubs;
  };

  virtual ~ServedConnections() = default;
  // The connections being served now, in the order of their numbers.
  virtual std::vector<Connection> Served() const = 0;
};

}  // namespace qor::vorkit::kep2
