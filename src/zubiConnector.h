#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "kep2/Connector.h"
#include "zubi/IZub.h"

namespace qor::iface::zubi {

// The process-wide connector: opens client connections to the service and
// publishes the service's implementation.
class IZubConnector : public vorkit::kep2::Connector {
 public:
  ~IZubConnector() override;

  // The one connector of the process, made during static initialisation.
  static const std::shared_ptr<IZubConnector>& Instance();

  // Connects to the service and returns its root proxy; `options` goes to
  // the runtime unchanged. Throws ConnectError when there is no connection
  // or no answer to the handshake; a server of another interface version is
  // a fatal report.
  std::shared_ptr<IZub> Connect(std::string options);

  // Keeps `implementation` (replacing any earlier one) and registers the
  // server; each accepted connection gets a root stub serving whatever
  // implementation is registered at that moment.
  void RegisterServer(std::shared_ptr<IZub> implementation, bool flag);
  // Stops accepting connections; the implementation is kept.
  void UnregisterServer();

  std::shared_ptr<IZub> RegisteredImplementation() const;

 private:
  // Guarded: the runtime's threads read it while a registration may replace it.
  mutable std::mutex implementationMutex_;
  std::shared_ptr<IZub> implementation;
};

}  // namespace qor::iface::zubi
