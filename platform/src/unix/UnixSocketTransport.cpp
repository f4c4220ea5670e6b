/*
 * Connects clients to services over Unix stream sockets and, on the serving side, accepts such
 * connections and hands them to serving threads. A client call resolves settings and path,
 * connects, exchanges Hello for Welcome under one deadline, and wraps the socket in a connection
 * object. A server call builds a context shared by the connections accepted after it; the
 * listener's callback pairs each new socket with the context current at that moment. The mutex
 * guards listener and context, which are set and cleared together. Stopping takes both out under
 * the lock but destroys the listener outside it.
 */
#include "kep2/UnixSocketTransport.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "control/ControlPlane.h"
#include "core/PeerPolicy.h"
#include "core/RuntimeLog.h"
#include "host/RuntimeDirectory.h"
#include "kep2/ByteStream.h"
#include "kep2/Connector.h"
#include "kep2/Errors.h"
#include "unix/ServingThreads.h"
#include "unix/UnixSocketClientConnection.h"
#include "unix/UnixSocketListener.h"
#include "unix/UnixSocketServerConnection.h"
#include "wire/FrameSocket.h"
#include "wire/SetupMessages.h"
#include "wire/UnixAddress.h"

namespace qor::vorkit::kep2 {
namespace {

// Bounds a blocking connect (to a server whose queue is full) and send by
// `left`; zero lifts the bound.
void SetSendTimeout(int fd, std::chrono::steady_clock::duration left) {
  // The cast truncates towards zero: 500 ns left gives 0 microseconds, which the socket option
  // would read as no bound at all. The next line therefore raises whatever is below 1, a passed
  // deadline's negative value included, to 1.
  long long micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  if (left != std::chrono::steady_clock::duration::zero()) micros = std::max(micros, 1LL);
  // Splits the microseconds into the two fields, so 2500000 becomes 2 s and 500000 us.
  timeval timeout{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// The setup of a client connection, which fails with a ConnectError that
// names the service and the socket path.
class ClientSetup {
 public:
  // Keeps references, not copies: both strings must outlive the setup, as the locals and
  // parameters of Connect do.
  ClientSetup(const std::string& service, const std::string& path) : service_(service), path_(path) {}

  // Does not return, so callers need no return or else after it. Throwing also unwinds Open and
  // Connect, whose unique_ptr then closes the socket.
  [[noreturn]] void Fail(const std::string& what) const {
    throw ConnectError("cannot reach service " + service_ + " at " + path_ + ": " + what);
  }

  // The whole setup, from connecting to the server's answer, ends by the
  // deadline, however slowly a server answers.
  std::unique_ptr<FrameSocket> Open(SetupDeadline deadline) const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail(std::string("cannot make a socket: ") + std::strerror(errno));
    // From here the FrameSocket owns the descriptor, so each Fail below closes it.
    auto socket = std::make_unique<FrameSocket>(fd);
    // Must precede the connect, which on a Unix socket waits no longer than the send timeout. The
    // same bound then covers the sending of Hello.
    SetSendTimeout(fd, deadline - SetupDeadline::clock::now());
    if (int error = ConnectUnix(fd, path_)) {
      // ENOENT means that no socket file exists at the path, ECONNREFUSED that one exists but
      // nobody listens on it. To the caller both mean a service that is not running.
      if (error == ENOENT || error == ECONNREFUSED) {
        Fail(std::string("it is not running (") + std::strerror(error) + ")");
      }
      // On a Unix socket this is how a connect reports that the server's queue stayed full until
      // the send timeout passed.
      if (error == EAGAIN) Fail("the service did not accept the connection within the setup timeout");
      Fail(std::strerror(error));
    }
    return socket;
  }

  // Sends Hello and turns whatever comes back into a Welcome or a ConnectError. The order of the
  // checks matters: a refusal is reported with its reason before a failed send is looked at.
  Welcome Exchange(FrameSocket& socket, const std::vector<std::string>& modules, SetupDeadline deadline,
                   int timeoutSeconds) const {
    Hello hello;
    hello.modules = modules;
    std::vector<unsigned char> payload = hello.Encode();
    // A server that refused at once may have closed already; its answer
    // still waits to be read.
    const bool sent = socket.Send({static_cast<uint32_t>(payload.size()), 0, FrameKind::kHello, 0}, payload.data());
    FrameHeader header{};
    std::shared_ptr<ByteStream> answer;
    const SetupRead result = ReadSetupFrame(socket.Fd(), deadline, header, answer);
    // Kept apart from the other failures so that the message can name the configured timeout,
    // which is passed in only for this text.
    if (result == SetupRead::kTimedOut) {
      Fail("the service did not answer the setup within " + std::to_string(timeoutSeconds) + " s");
    }
    if (result != SetupRead::kFrame) Fail("the service closed the connection during its setup");
    // The setup is over, and the socket lives on for requests, whose sends must not inherit what
    // was left of the setup's time.
    SetSendTimeout(socket.Fd(), std::chrono::steady_clock::duration::zero());
    if (header.kind == FrameKind::kRefused) {
      // The payload is plain bytes without a terminating zero, hence the explicit size. The text
      // comes from the peer, so its length is bounded before it enters the error message.
      const std::string reason(reinterpret_cast<const char*>(answer->Data()), answer->Size());
      Fail("refused by the service: " + BoundedText(reason, kMaxReasonLength));
    }
    // Reached when Hello could not be sent and the frame read was no refusal: without a delivered
    // Hello no other answer counts.
    if (!sent) Fail("the service closed the connection");
    if (header.kind != FrameKind::kWelcome) Fail("the service did not answer the setup");
    Welcome welcome;
    try {
      welcome = Welcome::Decode(*answer);
    } catch (const ProtocolError& error) {
      // Turns a malformed answer into the same ConnectError as the other setup failures, naming
      // service and path.
      Fail(error.what());
    }
    // Each module asked for needs its id, so an answer to 3 modules that carries 2 ids fails here,
    // before a connection is built on it.
    if (welcome.moduleIds.size() != modules.size()) Fail("the service's answer does not match the modules asked");
    return welcome;
  }

 private:
  const std::string& service_;
  const std::string& path_;
};

// Descriptors a service keeps for what it opens besides its connections.
constexpr rlim_t kDescriptorsKept = 32;

// `wanted`, lowered so that the connections cannot take every descriptor the
// process may open: a full table would keep out even the own user.
unsigned int ConnectionsTheDescriptorsAllow(const std::string& service, unsigned int wanted) {
  // With a limit of 1024 descriptors, 992 are allowed, so a wanted 2000 becomes 992 and a wanted
  // 100 stays. At 64 or below half is allowed, so 40 gives 20; both rules meet at 64, which gives
  // 32.
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) return wanted;
  const rlim_t allowed = descriptors.rlim_cur > 2 * kDescriptorsKept ? descriptors.rlim_cur - kDescriptorsKept
                                                                      : descriptors.rlim_cur / 2;
  if (allowed >= wanted) return wanted;
  // The cast cannot lose bits, since allowed is below the unsigned int wanted. A limit of 1 would
  // halve to 0, so at least one connection is kept.
  const auto lowered = static_cast<unsigned int>(std::max<rlim_t>(allowed, 1));
  KEP2_NOTE("service %s: at most %u connections (KEP2_MAX_CONNECTIONS=%u), as the process may open %llu descriptors",
            service.c_str(), lowered, wanted, static_cast<unsigned long long>(descriptors.rlim_cur));
  return lowered;
}

}  // namespace

UnixSocketTransport::UnixSocketTransport() : threads_(std::make_shared<ServingThreads>()) {}

UnixSocketTransport::UnixSocketTransport(UnixSocketSettings settings)
    : fixed_(std::move(settings)), threads_(std::make_shared<ServingThreads>()) {}

// Listening ends first, so that the accept callback, which uses this object and its threads,
// brings no new connection while the serving threads are being stopped.
UnixSocketTransport::~UnixSocketTransport() {
  StopListening();
  threads_->StopAll();
}

// Without fixed settings the environment is asked again at each call, so Connect and Listen take
// their settings once and work on that copy.
UnixSocketSettings UnixSocketTransport::Settings() const {
  return fixed_ ? *fixed_ : UnixSocketSettings::FromEnvironment();
}

// Unlike Connect, lets an exception about the settings or the service name through as it is.
std::string UnixSocketTransport::SocketPath(const std::string& service) const {
  return RuntimeDirectory(Settings()).SocketPath(service);
}

std::shared_ptr<ConnectionHandler> UnixSocketTransport::Connect(const std::string& service,
                                                                const std::string& /*options*/,
                                                                const std::vector<std::string>& modules) {
  UnixSocketSettings settings;
  std::string path;
  // The path is not known yet if this fails, so the error is built here rather than by
  // ClientSetup, whose messages name the path.
  try {
    settings = Settings();
    path = RuntimeDirectory(settings).SocketPath(service);
  } catch (const std::invalid_argument& error) {
    throw ConnectError("cannot reach service " + service + ": " + error.what());
  }
  ClientSetup setup(service, path);
  // The directory is checked before a socket is made, so a failed check means that nothing is sent
  // to whoever listens there.
  try {
    RuntimeDirectory(settings).CheckForClient();
  } catch (const std::runtime_error& error) {
    setup.Fail(error.what());
  }
  // One point in time serves both steps: with a timeout of 5 s, a connect that takes 3 s leaves
  // the exchange 2 s.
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
                        settings.setupTimeoutSeconds, {ConnectionsTheDescriptorsAllow(service, settings.maxConnections),
                                                       settings.maxConnectionsPerUser},
                        std::make_shared<ControlPlane>(threads_), std::make_shared<LineBudget>(), false};
  // Held while the listener is made: a connection accepted at once waits in Accept until context_
  // is set below.
  std::lock_guard<std::mutex> lock(mutex_);
  // A transport serves one service at a time. Listening again for the same one keeps the listener
  // and only replaces the context, which connections accepted later will use; another name needs
  // StopListening first.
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
  // Known only once a listener exists, so it is filled in last, before the context becomes const
  // and shared between threads.
  context.socketHandedOver = listener_->HandedOver();
  context_ = std::make_shared<const ServerContext>(std::move(context));
}

// May be called repeatedly: the first call takes the listener out, and later ones find none and
// return before notifying the connector.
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
  // The context holds the connector weakly, so one that is already gone is simply not told. It
  // hears of the end only after the listener has been destroyed.
  if (std::shared_ptr<Connector> connector = context->connector.lock()) connector->Disconnected();
}

// Runs for each socket the listener accepts. The lock covers only the copying of the pointer, so a
// concurrent StopListening is not held up by the rest.
void UnixSocketTransport::Accept(std::unique_ptr<FrameSocket> socket) {
  std::shared_ptr<const ServerContext> context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    context = context_;
  }
  const std::optional<PeerCredentials> peer = PeerOf(socket->Fd());
  // Returning drops the socket and so closes it: either listening has just stopped, or the peer's
  // credentials could not be had.
  if (!context || !peer) return;
  // Copied out first, because the context is moved within the call below and the order in which
  // arguments are evaluated is not fixed.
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
