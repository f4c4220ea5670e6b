#pragma once

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/LineBudget.h"
#include "kep2/PeerCredentials.h"
#include "kep2/TableConnection.h"
#include "unix/ServingThreads.h"
#include "wire/FrameSocket.h"

namespace qor::vorkit::kep2 {

class ControlPlane;
class Connector;
struct Hello;

// What a server's connections are served with, fixed when it started listening.
struct ServerContext {
  std::string service;
  std::string protocolChecksum;
  std::vector<std::string> modules;
  std::weak_ptr<Connector> connector;
  std::optional<gid_t> allowedGroup;
  uint32_t maxMessageSize;
  int setupTimeoutSeconds;
  ConnectionLimits limits;
  std::shared_ptr<ControlPlane> control;
  // The service's budget for the lines that its peers cause.
  std::shared_ptr<LineBudget> peerLines;
  // Whether the listening socket came from a service manager.
  bool socketHandedOver;
};

// The server end of an accepted connection. Its requests are served one at a
// time, in order, on the thread that runs ServeUntilEnd; it sends no requests
// itself. After a request that took long, the frames that came meanwhile are
// read ahead, so that a request its client has given up (Cancel) is answered
// with NoReply and not begun.
class UnixSocketServerConnection : public TableConnection {
 public:
  UnixSocketServerConnection(std::unique_ptr<FrameSocket> socket, const PeerCredentials& peer,
                             std::shared_ptr<const ServerContext> context);

  // Checks the peer, answers its setup (which must be complete within the
  // setup timeout) and has the connector make the root stub: true when the
  // connection is then to be served with ServeUntilEnd, on this thread or
  // another. Otherwise the connection has been ended as ServeUntilEnd ends
  // it. Throws nothing.
  static bool SetUp(const std::shared_ptr<UnixSocketServerConnection>& connection);

  // Serves requests until the peer goes, breaks the protocol, makes its
  // request end in a fatal report or Shutdown is called. Then drops every
  // stub of the connection (which breaks the cycle stub -> connection ->
  // table -> stub) and tells the connector. The calling thread is the
  // connection's for the whole time. Allocates nothing of its own while no
  // request comes. Throws nothing.
  static void ServeUntilEnd(const std::shared_ptr<UnixSocketServerConnection>& connection);

  // Answers the setup with Refused and `reason` at once, without reading;
  // the caller then drops the connection.
  void Refuse(const std::string& reason);

  // Ends the connection from any thread; ServeUntilEnd returns soon after,
  // without a diagnostic line.
  void Shutdown();

  // Whether a line this peer causes may be written now (its own budget and
  // the service's); `ending` is what the line then ends with.
  bool TakeLine(std::string& ending);
  // The budgets that TakeLine takes from.
  PeerLines Lines();

  unsigned long long Number() const { return socket_->Number(); }
  const PeerCredentials& Peer() const { return peer_; }

  // ConnectionHandler ----
  std::shared_ptr<ByteStream> Allocate(int n) override;
  // A server connection carries no requests of its own: returns an empty
  // pointer at once, as for a lost connection.
  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream> request, bool waitForReply) override;
  void Free(std::shared_ptr<ByteStream> stream) override;
  // 1 upward in the order of the server's modules; 0 for another name.
  unsigned char GetModuleId(std::string moduleName) override;
  bool IsServer() const override { return true; }

 private:
  struct Served;
  // A frame read ahead of the request being served.
  struct Pending {
    FrameHeader header;
    std::shared_ptr<ByteStream> payload;
    bool cancelled;
  };
  // The next frame: read ahead, else from the socket.
  ReadResult NextFrame(FrameHeader& header, std::shared_ptr<ByteStream>& payload, bool& cancelled, int& error);
  // Reads the frames already there, up to a bound; a Cancel among them marks
  // its request, or the current one (`current`, setting `cancelled`).
  void ReadAhead(uint32_t current, bool& cancelled);
  void MarkCancelled(uint32_t id);

  static void End(const std::shared_ptr<UnixSocketServerConnection>& connection);
  bool Accept(const std::shared_ptr<UnixSocketServerConnection>& self);
  bool Allowed() const;
  void Serve(const std::shared_ptr<UnixSocketServerConnection>& self);
  // Serves one request; false when the connection is to be closed.
  bool ServeRequest(const FrameHeader& header, std::shared_ptr<ByteStream> request,
                    const std::shared_ptr<UnixSocketServerConnection>& self);
  bool Answer(const FrameHeader& header, const Served& served);
  // Whether a failed read or send is news: not when Shutdown caused it. Nor
  // is a line written then: at process exit the diagnostics library may be
  // gone before the connector whose transport is shutting down.
  bool Unexpected() const { return !shutDown_.load(); }

  const std::unique_ptr<FrameSocket> socket_;
  const PeerCredentials peer_;
  const std::shared_ptr<const ServerContext> context_;
  std::atomic<bool> shutDown_{false};
  LineBudget lines_{LineBudget::kPeerBurst, LineBudget::kPeerInterval};
  // The serving thread's alone.
  std::deque<Pending> pending_;
  ReadResult endAfterPending_ = ReadResult::kFrame;  // how reading ahead ended, when it did
  int endError_ = 0;  // errno of a failed read ahead
  FrameHeader endHeader_{};  // the header read then
};

}  // namespace qor::vorkit::kep2
