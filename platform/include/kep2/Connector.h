#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kep2/IReceiver.h"
#include "kep2/IServerListener.h"

namespace qor::vorkit::kep2 {

class ConnectionHandler;
class IStub;
class Transport;

using RegistrationFactory =
    std::function<std::shared_ptr<IStub>(unsigned int objectId, std::shared_ptr<ConnectionHandler> connection)>;

// The meeting point of a service's library and the transport: client
// connections are opened through it, and a registered server's connections
// are served through it. Must be owned by a std::shared_ptr.
class Connector : public std::enable_shared_from_this<Connector>, public IReceiver, public Kep::IServerListener {
 public:
  Connector();
  ~Connector() override;

  // A usable connection to `service`; throws ConnectError when there is none.
  std::shared_ptr<ConnectionHandler> ConnectImpl(std::string service, std::string options,
                                                 std::vector<std::string> modules);

  // Starts serving `service`: for each accepted connection, factory(0, connection)
  // makes the root stub, registered under object 0 with `key` and `name`.
  void RegisterServerImpl(std::string service, bool flag, std::string name, void* key, RegistrationFactory factory,
                          std::vector<std::string> modules);
  // Stops accepting connections; connections already open go on being served.
  void UnregisterServerImpl();
  // Handed to the transport by the next RegisterServerImpl.
  void SetProtocolChecksum(const std::string& checksum);

  // IReceiver ----
  void LogCall(unsigned int objectId, unsigned int method, std::shared_ptr<ConnectionHandler> connection) override;
  std::shared_ptr<ByteStream> Receive(std::shared_ptr<ByteStream> request,
                                      std::shared_ptr<ConnectionHandler> connection) override;
  void Disconnected(std::shared_ptr<ConnectionHandler> connection) override;

  // Kep::IServerListener ----
  void ClientConnected(Kep::DataConnection connection) override;
  void Disconnected() override;

  // The test seam: what carries this connector's connections.
  void SetTransport(std::shared_ptr<Transport> transport);
  // The transport set last, or the default one.
  std::shared_ptr<Transport> GetTransport() const;

  // What the last RegisterServerImpl was given; empty before the first.
  struct Registration {
    std::string service;  // the service name
    bool flag = false;  // the flag, which no transport uses
    std::string name;  // the root object's interface name
    void* key = nullptr;  // the served object's address
    RegistrationFactory factory;  // makes the root stub of each connection
    std::vector<std::string> modules;  // the modules served, in the order of their identifiers
  };
  // The current registration, or empty.
  std::shared_ptr<const Registration> CurrentRegistration() const;

 private:

  mutable std::mutex mutex_;
  std::shared_ptr<Transport> transport_;
  std::string protocolChecksum_;
  std::shared_ptr<const Registration> registration_;
};

}  // namespace qor::vorkit::kep2
