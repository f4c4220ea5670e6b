#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kep2/PeerCredentials.h"
#include "kep2/UnixSocketSettings.h"

namespace qor::vorkit::kep2 {

class ByteStream;
class ConnectionHandler;

// What the runtime directory shows of one service: a connection that asks
// the service's runtime who serves, waits half a second at most for its
// answer and closes again, and the kernel's record of the lock file's holder
// (/proc/locks), which never takes the lock. Any peer the service lets
// connect may probe.
struct ServiceProbe {
  // Serving: the service answered. Not answering: it accepted the connection
  // (or the kernel queued it) but did not answer in time, as a stopped or
  // wedged server does. Stale socket: the socket is there and nobody listens.
  // Not running: no socket. No access: connecting was refused by the file's
  // permissions or another error.
  enum class State { kServing, kStaleSocket, kNotRunning, kNoAccess, kNotAnswering };

  std::string service;     // the service's name, "ZUBI"
  std::string socketPath;  // where its socket is or would be
  State state = State::kNotRunning;  // what the probe found
  // The serving process, as it says itself in its answer to the probe; for
  // a server too old to say, or one not answering, the socket's creator.
  // When serving or not answering.
  std::optional<PeerCredentials> server;
  // The process that made the listening socket, as the kernel reports it
  // (SO_PEERCRED): the server when it bound the socket itself, the service
  // manager when the socket was handed over. When serving or not answering.
  std::optional<PeerCredentials> socketCreator;
  // Whether the service got its socket from a service manager rather than
  // binding it; empty when it did not say (no answer, or a server too old).
  std::optional<bool> socketHandedOver;
  // The process that holds the lock file, if any does.
  std::optional<pid_t> lockHolder;
  // Why connecting failed, for the states other than serving.
  std::string detail;
};

// "serving", "stale socket", "not running", "no access", "not answering".
const char* StateName(ServiceProbe::State state);

// Every service with a socket or a lock file in the settings' runtime
// directory, by name. Throws std::runtime_error, with the reason, when the
// directory is not there or cannot be read.
std::vector<ServiceProbe> ListServices(const UnixSocketSettings& settings);
// Throws std::invalid_argument for a name that is not a service name.
ServiceProbe ProbeService(const UnixSocketSettings& settings, const std::string& service);

// One stub of a connection, as the server's stub table holds it.
struct LedgerStub {
  int objectId = 0;           // its identifier on the connection
  std::string interfaceName;  // "Zub", "Bitmap"
  int referenceCount = 0;     // references the server has sent and not had back
};

// One connection of a running server. The program name is the peer
// process's, read when the ledger was asked for.
struct LedgerConnection {
  unsigned long long number = 0;  // as in the server's lines
  PeerCredentials peer{};         // the peer process, as the kernel reports it
  std::string program;            // the peer process's name (its comm), empty when it is gone
  bool control = false;  // a control session such as this one
  std::vector<LedgerStub> stubs;  // by object identifier
};

// The connections of a running server and their stubs, at one moment.
struct Ledger {
  std::vector<LedgerConnection> connections;  // by number
  bool truncated = false;  // the service has more than one answer carries
};

// One request a server served, as a monitor sees it.
struct MonitorEvent {
  // How serving ended: a reply, none built, none wanted, an error reply, or
  // the connection closed for the request.
  enum class Outcome : uint8_t { kReply, kNoReply, kOneWay, kError, kClosed };

  int64_t timeNs = 0;                 // when it arrived, ns since the epoch
  unsigned long long connection = 0;  // the connection's number
  uint32_t requestId = 0;             // the client's identifier of the request
  int32_t objectId = 0;               // the object addressed
  int32_t method = 0;                 // the method number
  std::string operation;              // "Bitmap.getInfo", or "object N method M"
  uint32_t requestSize = 0;           // bytes of the request
  uint32_t replySize = 0;             // bytes of the reply, 0 without one
  uint64_t durationNs = 0;            // how long serving took
  Outcome outcome = Outcome::kReply;  // how serving ended
  std::string error;  // for kError and kClosed
  // The first kMonitoredBytes of the request's arguments (after the object,
  // module and method) and of the reply, for a monitor to decode.
  std::vector<unsigned char> arguments;
  std::vector<unsigned char> results;
};

// How much of each message a monitor event carries.
inline constexpr size_t kMonitoredBytes = 256;

// "reply", "no reply", "one-way", "error", "closed".
const char* OutcomeName(MonitorEvent::Outcome outcome);

// What a monitor receives at a time.
struct MonitorBatch {
  std::vector<MonitorEvent> events;  // in the order they were served
  // Events the server let go since the last batch because this monitor
  // did not keep up.
  uint64_t dropped = 0;
};

// A control session with a running service, answered by the runtime of the
// service itself rather than by its implementation. Only the service's own
// user and root are let in.
class ServiceControl {
 public:
  // Throws ConnectError naming the service when it is not running or
  // refuses this peer (with the service's reason).
  ServiceControl(const UnixSocketSettings& settings, const std::string& service);
  ~ServiceControl();
  ServiceControl(const ServiceControl&) = delete;
  ServiceControl& operator=(const ServiceControl&) = delete;

  // The connections of the service and their stubs, at this moment.
  // Throws ConnectError when the session is lost, ProtocolError for an
  // answer that does not decode.
  Ledger ReadLedger();
  // From now on the service keeps this session's events, up to a bound.
  void Subscribe();
  // The events since the last batch; waits about a second for the first.
  MonitorBatch NextEvents();

 private:
  std::shared_ptr<ByteStream> Call(uint32_t operation);

  const std::string service_;
  std::shared_ptr<ConnectionHandler> connection_;
};

}  // namespace qor::vorkit::kep2
