#include "kep2/UnixSocketTransport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "control/ControlPlane.h"
#include "core/PeerPolicy.h"
#include "core/RuntimeLog.h"
#include "host/RuntimeDirectory.h"
#include "kep2/ByteStream.h"
#include "kep2/Connector.h"
#include "kep2/Errors.h"
#include "unix/ClientSetup.h"
#include "unix/ServingThreads.h"
#include "unix/UnixSocketClientConnection.h"
#include "unix/UnixSocketListener.h"
#include "unix/UnixSocketServerConnection.h"
#include "wire/FrameSocket.h"
#include "wire/SetupMessages.h"

namespace qor::vorkit::kep2 {
UnixSocketTransport::UnixSocketTransport() : threads_(std::make_shared<ServingThreads>()) {}

UnixSocketTransport::UnixSocketTransport(UnixSocketSettings settings)
    : fixed_(std::move(settings)), threads_(std::make_shared<ServingThreads>()) {}

UnixSocketTransport::~UnixSocketTransport() {
  StopListening();
  threads_->StopAll();
}

UnixSocketSettings UnixSocketTransport::Settings() const {
  return fixed_ ? *fixed_ : UnixSocketSettings::FromEnvironment();
}

std::string UnixSocketTransport::SocketPath(const std::string& service) const {
  return RuntimeDirectory(Settings()).SocketPath(service);
}

std::shared_ptr<ConnectionHandler> UnixSocketTransport::Connect(const std::string& service,
                                                                const std::string& /*options*/,
                                                                const std::vector<std::string>& modules) {
  UnixSocketSettings settings;
  std::string path;
  try {
    settings = Settings();
    path = RuntimeDirectory(settings).SocketPath(service);
  } catch (const std::invalid_argument& error) {
    throw ConnectError("cannot reach service " + service + ": " + error.what());
  }
  ClientSetup setup(service, path);
  try {
    RuntimeDirectory(settings).CheckForClient();
  } catch (const std::runtime_error& error) {
    setup.Fail(error.what());
  }
  const SetupDeadline deadline = SetupDeadline::clock::now() + std::chrono::seconds(settings.setupTimeoutSeconds);
  std::unique_ptr<FrameSocket> socket = setup.Open(deadline);
  Welcome welcome = setup.Exchange(*socket, modules, deadline, settings.setupTimeoutSeconds);
  KEP2_TRACE("connection %llu to service %s at %s: protocol checksum %s", socket->Number(), service.c_str(),
             path.c_str(), welcome.protocolChecksum.c_str());
  return std::make_shared<UnixSocketClientConnection>(std::move(socket), service, modules, welcome,
                                                      settings.maxMessageSize, settings.callTimeout,
                                                      settings.lostConnection);
}

void UnixSocketTransport::Listen(const std::string& service, const std::string& protocolChecksum,
                                 const std::vector<std::string>& modules, std::shared_ptr<Connector> connector) {
  UnixSocketSettings settings;
  try {
    settings = Settings();
  } catch (const std::invalid_argument& error) {
    throw ListenError("cannot serve service " + service + ": " + error.what());
  }
  ServerContext context{service, protocolChecksum, modules, connector, settings.allowedGroup, settings.maxMessageSize,
                        settings.setupTimeoutSeconds, LimitsOf(service, settings),
                        std::make_shared<ControlPlane>(threads_), std::make_shared<LineBudget>(), false};
  std::lock_guard<std::mutex> lock(mutex_);
  if (listener_ && listener_->Service() != service) {
    throw ListenError("cannot serve service " + service + ": this transport already serves " + listener_->Service());
  }
  if (!listener_) {
    try {
      listener_ = std::make_unique<UnixSocketListener>(
          RuntimeDirectory(settings), service, settings.allowedGroup,
          [this](std::unique_ptr<FrameSocket> socket) { Accept(std::move(socket)); });
    } catch (const std::invalid_argument& error) {
      throw ListenError("cannot serve service " + service + ": " + error.what());
    }
  }
  context.socketHandedOver = listener_->HandedOver();
  context_ = std::make_shared<const ServerContext>(std::move(context));
}

void UnixSocketTransport::StopListening() {
  std::unique_ptr<UnixSocketListener> stopping;
  std::shared_ptr<const ServerContext> context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping = std::move(listener_);
    context = std::move(context_);
  }
  if (!stopping) return;
  // Outside the lock: the accept thread takes it to read the context.
  stopping.reset();
  if (std::shared_ptr<Connector> connector = context->connector.lock()) connector->Disconnected();
}

void UnixSocketTransport::Accept(std::unique_ptr<FrameSocket> socket) {
  std::shared_ptr<const ServerContext> context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    context = context_;
  }
  const std::optional<PeerCredentials> peer = PeerOf(socket->Fd());
  if (!context || !peer) return;
  const ConnectionLimits limits = context->limits;
  threads_->Start(std::make_shared<UnixSocketServerConnection>(std::move(socket), *peer, std::move(context)), limits);
}

std::vector<UnixSocketTransport::ServerConnectionInfo> UnixSocketTransport::ServerConnections() const {
  std::vector<ServerConnectionInfo> all;
  for (ServedConnections::Connection& connection : threads_->Served()) {
    all.push_back({connection.number, connection.peer, std::move(connection.stubs)});
  }
  return all;
}

}  // namespace qor::vorkit::kep2
