/*
 * Supplies a process-wide default transport that refuses to connect or listen, with an exception
 * naming the service.
 */
#include "kep2/Transport.h"

#include "kep2/Errors.h"

namespace qor::vorkit::kep2 {
namespace {

// Stands in until a transport between processes is built in.
class NoTransport : public Transport {
 public:
  std::shared_ptr<ConnectionHandler> Connect(const std::string& service, const std::string&,
                                             const std::vector<std::string>&) override {
    throw ConnectError("no transport to reach service " + service);
  }
  void Listen(const std::string& service, const std::string&, const std::vector<std::string>&,
              std::shared_ptr<Connector>) override {
    throw ConnectError("no transport to serve service " + service);
  }
  // Nothing to undo, since Listen always throws.
  void StopListening() override {}
};

}  // namespace

std::shared_ptr<Transport> DefaultTransport() {
  // Made on the first call, which C++ keeps to one thread, and then shared by all callers.
  static const std::shared_ptr<Transport> transport = std::make_shared<NoTransport>();
  return transport;
}

}  // namespace qor::vorkit::kep2
