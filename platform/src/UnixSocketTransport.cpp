/*
 * Connects clients to services and serves them over Unix domain sockets. Connect finds the socket
 * path, opens the socket, exchanges Hello and Welcome through ClientSetup and wraps the result in
 * a client connection. Listen builds a ServerContext and starts one listener, whose callback
 * Accept gives every accepted socket the current context and a serving thread. mutex_ guards
 * listener_ and context_, which Listen sets and StopListening clears together. StopListening ends
 * only the accepting; connections already open run on until the destructor stops their threads.
 */
#include "kep2/UnixSocketTransport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "FrameSocket.h"
#include "RuntimeDirectory.h"
#include "RuntimeLog.h"
#include "ServingThreads.h"
#include "SetupMessages.h"
#include "UnixSocketClientConnection.h"
#include "UnixSocketListener.h"
#include "UnixSocketServerConnection.h"
#include "control/ControlPlane.h"
#include "kep2/ByteStream.h"
#include "kep2/Connector.h"
#include "kep2/Errors.h"

namespace qor::vorkit::kep2 {
namespace {

// connect(), finished also when a signal interrupts it; 0 or the errno.
int ConnectTo(int fd, const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies the terminating zero too; the path must fit in sun_path together with it.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
  if (errno != EINTR) return errno;
  pollfd writable{fd, POLLOUT, 0};
  while (::poll(&writable, 1, -1) < 0 && errno == EINTR) {
  }
  int error = 0;
  socklen_t size = sizeof error;
  // Being writable shows only that the attempt is over; SO_ERROR holds its outcome, 0 for success.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

// Zero seconds means no timeout, which is how Exchange lifts the limit once the answer is in.
void SetReceiveTimeout(int fd, int seconds) {
  timeval timeout{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// The setup of a client connection, which fails with a ConnectError that
// names the service and the socket path.
class ClientSetup {
 public:
  // Keeps references only, so both strings must outlive this object.
  ClientSetup(const std::string& service, const std::string& path) : service_(service), path_(path) {}

  [[noreturn]] void Fail(const std::string& what) const {
    throw ConnectError("cannot reach service " + service_ + " at " + path_ + ": " + what);
  }

  std::unique_ptr<FrameSocket> Open() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail(std::string("cannot make a socket: ") + std::strerror(errno));
    // Wrapped at once, so that the socket has an owner when Fail throws below.
    auto socket = std::make_unique<FrameSocket>(fd);
    if (int error = ConnectTo(fd, path_)) {
      // ENOENT means there is no socket file, ECONNREFUSED that a file is there but nobody listens
      // on it. Either way the service is not running.
      if (error == ENOENT || error == ECONNREFUSED) {
        Fail(std::string("it is not running (") + std::strerror(error) + ")");
      }
      Fail(std::strerror(error));
    }
    return socket;
  }

  Welcome Exchange(FrameSocket& socket, const std::vector<std::string>& modules, int patienceSeconds) const {
    Hello hello;
    hello.modules = modules;
    std::vector<unsigned char> payload = hello.Encode();
    if (!socket.Send({static_cast<uint32_t>(payload.size()), 0, FrameKind::kHello, 0}, payload.data())) {
      Fail("the service closed the connection");
    }
    FrameHeader header{};
    std::shared_ptr<ByteStream> answer;
    // A server that accepts but never answers must not hold the client for
    // ever; once set up, calls wait as long as their replies take.
    SetReceiveTimeout(socket.Fd(), patienceSeconds);
    ReadResult result = socket.Read(header, answer, kMaxSetupLength);
    // An expired receive timeout shows up as one of these errors, which tells a silent server from
    // a broken connection.
    if (result == ReadResult::kFailed && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Fail("the service did not answer the setup within " + std::to_string(patienceSeconds) + " s");
    }
    if (result != ReadResult::kFrame) Fail("the service closed the connection during its setup");
    SetReceiveTimeout(socket.Fd(), 0);
    if (header.kind == FrameKind::kRefused) {
      Fail("refused by the service: " + std::string(reinterpret_cast<const char*>(answer->Data()), answer->Size()));
    }
    if (header.kind != FrameKind::kWelcome) Fail("the service did not answer the setup");
    Welcome welcome;
    try {
      welcome = Welcome::Decode(*answer);
    } catch (const ProtocolError& error) {
      Fail(error.what());
    }
    // The client connection pairs names and ids by position, so a shorter answer would leave
    // modules without an id.
    if (welcome.moduleIds.size() != modules.size()) Fail("the service's answer does not match the modules asked");
    return welcome;
  }

 private:
  const std::string& service_;
  const std::string& path_;
};

}  // namespace

UnixSocketTransport::UnixSocketTransport() : threads_(std::make_shared<ServingThreads>()) {}

UnixSocketTransport::UnixSocketTransport(UnixSocketSettings settings)
    : fixed_(std::move(settings)), threads_(std::make_shared<ServingThreads>()) {}

// The order matters: the listener's callback uses this object and starts threads, so it must be
// gone before the threads are stopped.
UnixSocketTransport::~UnixSocketTransport() {
  StopListening();
  threads_->StopAll();
}

UnixSocketSettings UnixSocketTransport::Settings() const {
  // Without fixed settings the environment is asked anew on each call, so Connect and Listen may
  // see different values over time.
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
    // A bad setting or an unusable path becomes a ConnectError, so callers meet one kind of
    // exception for both.
    throw ConnectError("cannot reach service " + service + ": " + error.what());
  }
  ClientSetup setup(service, path);
  try {
    // Checked before a socket is opened, so a problem with the directory is reported as such and
    // not as a failed connect.
    RuntimeDirectory(settings).CheckForClient();
  } catch (const std::runtime_error& error) {
    setup.Fail(error.what());
  }
  std::unique_ptr<FrameSocket> socket = setup.Open();
  Welcome welcome = setup.Exchange(*socket, modules, settings.setupTimeoutSeconds);
  KEP2_TRACE("connection %llu to service %s at %s: protocol checksum %s", socket->Number(), service.c_str(),
             path.c_str(), welcome.protocolChecksum.c_str());
  return std::make_shared<UnixSocketClientConnection>(std::move(socket), modules, welcome, settings.maxMessageSize);
}

void UnixSocketTransport::Listen(const std::string& service, const std::string& protocolChecksum,
                                 const std::vector<std::string>& modules, std::shared_ptr<Connector> connector) {
  UnixSocketSettings settings;
  try {
    settings = Settings();
  } catch (const std::invalid_argument& error) {
    throw ListenError("cannot serve service " + service + ": " + error.what());
  }
  // Never changed once made, so connections can share it without a lock. Each keeps the context it
  // was accepted with.
  auto context = std::make_shared<const ServerContext>(
      ServerContext{service, protocolChecksum, modules, connector, settings.allowedGroup, settings.maxMessageSize,
                    std::make_shared<ControlPlane>(threads_)});
  std::lock_guard<std::mutex> lock(mutex_);
  // One transport serves one service. A further Listen for the same service keeps the listener and
  // only replaces the context.
  if (listener_ && listener_->Service() != service) {
    throw ListenError("cannot serve service " + service + ": this transport already serves " + listener_->Service());
  }
  if (!listener_) {
    try {
      // A client may arrive before Listen returns; Accept then waits for mutex_ and finds the
      // context set.
      listener_ = std::make_unique<UnixSocketListener>(
          RuntimeDirectory(settings), service, settings.allowedGroup,
          [this](std::unique_ptr<FrameSocket> socket) { Accept(std::move(socket)); });
    } catch (const std::invalid_argument& error) {
      throw ListenError("cannot serve service " + service + ": " + error.what());
    }
  }
  // Set only after the listener exists, so a failed first Listen leaves neither behind.
  context_ = std::move(context);
}

void UnixSocketTransport::StopListening() {
  std::unique_ptr<UnixSocketListener> stopping;
  std::shared_ptr<const ServerContext> context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping = std::move(listener_);
    // Leaves context_ null, so a socket accepted from now on is dropped in Accept.
    context = std::move(context_);
  }
  // Makes a second call, such as the destructor's after an explicit stop, do nothing. Past this
  // point context is set, because Listen stores both under one lock.
  if (!stopping) return;
  // Outside the lock: the accept thread takes it to read the context.
  stopping.reset();
  // Told only once the listener is gone; the connector may have been destroyed already.
  if (std::shared_ptr<Connector> connector = context->connector.lock()) connector->Disconnected();
}

void UnixSocketTransport::Accept(std::unique_ptr<FrameSocket> socket) {
  std::shared_ptr<const ServerContext> context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    context = context_;
  }
  PeerCredentials peer{};
  // A socket whose peer cannot be identified is dropped without an answer, as the user check in
  // the server connection depends on these credentials.
  if (!context || !socket->Peer(peer)) return;
  threads_->Start(std::make_shared<UnixSocketServerConnection>(std::move(socket), peer, std::move(context)));
}

std::vector<UnixSocketTransport::ServerConnectionInfo> UnixSocketTransport::ServerConnections() const {
  std::vector<ServerConnectionInfo> all;
  // Works on a snapshot, so a connection may end while it is being listed; the shared pointers
  // keep it valid until then.
  for (const auto& connection : threads_->Connections()) {
    all.push_back({connection->Number(), connection->Peer(), connection->Objects().ListStubs()});
  }
  return all;
}

}  // namespace qor::vorkit::kep2
