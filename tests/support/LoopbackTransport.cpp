/*
 * Joins clients to the connector last given to Listen, without sockets: a client's Send runs the
 * connector's Receive in the sending thread and returns its reply. The mutex guards the records
 * and the listener, and is released before the connector or a connection is called, so that code
 * may use the transport again without deadlock. Listen has to come before Connect, which throws
 * when no connector is alive.
 */
#include "LoopbackTransport.h"

#include "kep2/Connector.h"
#include "kep2/Errors.h"

namespace zubi_test {

using qor::vorkit::kep2::ConnectError;

LoopbackTransport::~LoopbackTransport() { DisconnectAll(); }

std::shared_ptr<qor::vorkit::kep2::ConnectionHandler> LoopbackTransport::Connect(
    const std::string& service, const std::string& options, const std::vector<std::string>& modules) {
  std::shared_ptr<qor::vorkit::kep2::Connector> connector;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the listener is checked, so a refused attempt shows up in ConnectCalls too.
    connectCalls_.push_back({service, options, modules});
    connector = connector_.lock();
  }
  if (!connector) throw ConnectError("no server listens for service " + service);
  auto server = std::make_shared<RecordingConnection>(true);
  auto client = std::make_shared<RecordingConnection>(false, clientModuleId_);
  connector->ClientConnected(server);
  std::weak_ptr<RecordingConnection> weakServer = server;
  std::weak_ptr<qor::vorkit::kep2::Connector> weakConnector = connector;
  // The handler holds weak pointers, so a client that a test keeps does not prolong the life of
  // the server side or the connector. Once either is gone, a send yields null, the same answer as
  // a lost connection.
  client->onSend = [weakServer, weakConnector](std::shared_ptr<ByteStream> request) -> std::shared_ptr<ByteStream> {
    auto serverSide = weakServer.lock();
    auto listener = weakConnector.lock();
    if (!serverSide || !listener) return nullptr;
    auto reply = listener->Receive(ByteStream::FromBytes(request->Bytes()), serverSide);
    return reply ? ByteStream::FromBytes(reply->Bytes()) : nullptr;
  };
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.push_back({client, server});
  return client;
}

void LoopbackTransport::Listen(const std::string& service, const std::string& protocolChecksum,
                               const std::vector<std::string>& modules,
                               std::shared_ptr<qor::vorkit::kep2::Connector> connector) {
  std::lock_guard<std::mutex> lock(mutex_);
  listens_.push_back({service, protocolChecksum, modules});
  // Held weakly: the caller must keep the connector alive for as long as clients are to reach it.
  // A second Listen replaces the first, whatever the service name.
  connector_ = connector;
}

void LoopbackTransport::StopListening() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++stops_;
  connector_.reset();
}

std::vector<LoopbackTransport::Connected> LoopbackTransport::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

std::vector<LoopbackTransport::Listened> LoopbackTransport::Listens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listens_;
}

std::vector<LoopbackTransport::ConnectCall> LoopbackTransport::ConnectCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connectCalls_;
}

int LoopbackTransport::StopCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stops_;
}

void LoopbackTransport::DisconnectAll() {
  std::vector<Connected> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the list out under the lock lets the teardown below run unlocked, and a second call,
    // such as the destructor's, finds nothing to do.
    connections.swap(connections_);
  }
  for (auto& connection : connections) {
    // Without its handler the client answers from its own reply queue, which gives null unless a
    // test filled it.
    connection.client->onSend = nullptr;
    connection.server->Objects().TakeAllStubs();
  }
}

}  // namespace zubi_test
