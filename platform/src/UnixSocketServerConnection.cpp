/*
 * Serves one client connection from its first frame to its end, on the thread that calls Run.
 * Accept reads the Hello, checks the framing version, the user and the modules, announces the
 * connection to the connector and answers with a Welcome or a refusal. Serve then takes requests
 * one at a time, passes each to the connector and writes its reply before reading the next.
 * Afterwards Run shuts the socket and has the connection's stubs released. The connector is held
 * weakly and locked for each use, so an open connection does not keep it alive.
 */
#include "UnixSocketServerConnection.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "RequestTarget.h"
#include "RuntimeLog.h"
#include "SetupMessages.h"
#include "control/ControlSession.h"
#include "control/RequestWatch.h"
#include "kep2/ByteStream.h"
#include "kep2/Connector.h"

namespace qor::vorkit::kep2 {
namespace {
constexpr uint32_t kRequestHeaderSize = 9;
}  // namespace

UnixSocketServerConnection::UnixSocketServerConnection(std::unique_ptr<FrameSocket> socket, const PeerCredentials& peer,
                                                       std::shared_ptr<const ServerContext> context)
    : socket_(std::move(socket)), peer_(peer), context_(std::move(context)) {}

void UnixSocketServerConnection::Run(const std::shared_ptr<UnixSocketServerConnection>& connection) {
  CallerScope caller(connection->peer_);
  if (connection->Accept(connection)) connection->Serve(connection);
  // The client sees the end at once, before the stubs (and what they serve)
  // are released.
  connection->socket_->Shutdown();
  // Also reached by connections that Accept turned away, which the connector may never have seen
  // in ClientConnected.
  if (std::shared_ptr<Connector> connector = connection->context_->connector.lock()) {
    connector->Disconnected(connection);
  }
  // Without a connector (it is being destroyed) the stubs go here.
  connection->Objects().TakeAllStubs();
}

void UnixSocketServerConnection::Shutdown() {
  // Set before the socket is shut, so the flag is already up when the serving thread's read
  // returns.
  shutDown_ = true;
  socket_->Shutdown();
}

// Returns true only if Serve is to follow; a refusal, a finished control session and a vanished
// peer all give false.
bool UnixSocketServerConnection::Accept(const std::shared_ptr<UnixSocketServerConnection>& self) {
  FrameHeader header{};
  std::shared_ptr<ByteStream> payload;
  ReadResult result = socket_->Read(header, payload, kMaxSetupLength);
  // A peer that leaves without sending anything is no fault and is not logged.
  if (result == ReadResult::kClosed) return false;
  if (result != ReadResult::kFrame || header.kind != FrameKind::kHello) {
    if (Unexpected()) KEP2_NOTE("connection %llu closed: the peer did not open with a hello", Number());
    return false;
  }
  Hello hello;
  try {
    hello = Hello::Decode(*payload);
  } catch (const ProtocolError& error) {
    KEP2_NOTE("connection %llu closed: %s", Number(), error.what());
    return false;
  }
  // Checked before the rest of the Hello is acted on. A peer that sends 2 is told "framing version
  // 2 is not 1".
  if (hello.version != kFramingVersion) {
    return Refuse("framing version " + std::to_string(hello.version) + " is not " + std::to_string(kFramingVersion));
  }
  if (IsControlHello(hello)) {
    // Runs the whole control session on this thread; such a connection gets no Welcome and never
    // reaches Serve.
    ControlSession(*socket_, peer_, *context_).Run();
    return false;
  }
  if (!Allowed()) return Refuse("user " + std::to_string(peer_.uid) + " is not allowed to connect");
  Welcome welcome;
  welcome.maxMessageSize = context_->maxMessageSize;
  welcome.protocolChecksum = context_->protocolChecksum;
  // Ids go out in the order of the Hello, because the client pairs them with its names by
  // position. One unknown module refuses the whole connection.
  for (const std::string& module : hello.modules) {
    unsigned char id = GetModuleId(module);
    if (id == 0) return Refuse("service " + context_->service + " does not serve module " + module);
    welcome.moduleIds.push_back(id);
  }
  std::shared_ptr<Connector> connector = context_->connector.lock();
  if (!connector) return Refuse("service " + context_->service + " is shutting down");
  try {
    // Comes before the Welcome, so the connector knows the connection before the client can send a
    // request. If it throws, the exception's text becomes the refusal the client sees.
    connector->ClientConnected(self);
  } catch (const std::exception& error) {
    return Refuse(error.what());
  }
  std::vector<unsigned char> answer = welcome.Encode();
  KEP2_TRACE("connection %llu accepted from pid %d uid %d gid %d", Number(), static_cast<int>(peer_.pid),
             static_cast<int>(peer_.uid), static_cast<int>(peer_.gid));
  return socket_->Send({static_cast<uint32_t>(answer.size()), 0, FrameKind::kWelcome, 0}, answer.data());
}

bool UnixSocketServerConnection::Refuse(const std::string& reason) {
  if (Unexpected()) {
    KEP2_NOTE("connection %llu from pid %d uid %d refused: %s", Number(), static_cast<int>(peer_.pid),
              static_cast<int>(peer_.uid), reason.c_str());
  }
  // The result is ignored, since the connection ends whether or not the peer gets the reason.
  socket_->Send({static_cast<uint32_t>(reason.size()), 0, FrameKind::kRefused, 0},
                reinterpret_cast<const unsigned char*>(reason.data()));
  return false;
}

bool UnixSocketServerConnection::Allowed() const {
  // The server's own user always passes. Others need the allowed group, as their primary group or
  // as one the socket reports: with allowed group 50, a peer of another user with gid 50 passes at
  // once. Without a configured group only the server's user gets in.
  if (peer_.uid == geteuid()) return true;
  const std::optional<gid_t>& group = context_->allowedGroup;
  return group && (peer_.gid == *group || socket_->PeerInGroup(*group));
}

// The next frame is read only after the current request is done, so replies leave in the order of
// their requests and a slow call holds up those behind it on this connection.
void UnixSocketServerConnection::Serve(const std::shared_ptr<UnixSocketServerConnection>& self) {
  const unsigned long long number = Number();
  for (;;) {
    FrameHeader header{};
    std::shared_ptr<ByteStream> request;
    switch (socket_->Read(header, request, context_->maxMessageSize)) {
      case ReadResult::kFrame:
        break;
      case ReadResult::kClosed:
        if (Unexpected()) KEP2_TRACE("connection %llu closed", number);
        return;
      case ReadResult::kFailed:
        if (Unexpected()) KEP2_NOTE("connection %llu closed: reading failed: %s", number, std::strerror(errno));
        return;
      case ReadResult::kTooLarge:
        KEP2_NOTE("connection %llu closed: request of %u bytes exceeds the maximum message size %u", number,
                  header.length, context_->maxMessageSize);
        return;
      case ReadResult::kBadKind:
        KEP2_NOTE("connection %llu closed: frame of unknown kind", number);
        return;
    }
    if (header.kind != FrameKind::kRequest) {
      KEP2_NOTE("connection %llu closed: frame of kind %d where a request belongs", number,
                static_cast<int>(header.kind));
      return;
    }
    const uint32_t size = request->Size();
    const RequestTarget target = RequestTarget::Of(*request);
    KEP2_TRACE("connection %llu received request %u: object %d method %d, %u bytes", number, header.requestId,
               target.objectId, target.method, size);
    if (size < kRequestHeaderSize) {
      KEP2_NOTE("connection %llu closed: request of %u bytes is shorter than its header", number, size);
      return;
    }
    // Lives for one pass of the loop. Finish is reached only when Receive has returned, so a pass
    // that ends early destroys the watch without it.
    RequestWatch watch(context_->control.get(), *this, number, header, target, size);
    std::shared_ptr<ByteStream> reply;
    {
      // The strong reference ends with this block, so a client that is slow to take its reply does
      // not keep the connector alive.
      std::shared_ptr<Connector> connector = context_->connector.lock();
      if (!connector) return;
      connector->LogCall(static_cast<unsigned int>(target.objectId), static_cast<unsigned int>(target.method), self);
      // Nothing may escape: an exception leaving the thread's function would end the process. The
      // client gets no error text, only the closed connection.
      try {
        reply = connector->Receive(std::move(request), self);
      } catch (const std::exception& error) {
        KEP2_NOTE("connection %llu closed: request %u for object %d method %d failed: %s", number, header.requestId,
                  target.objectId, target.method, error.what());
        return;
      } catch (...) {
        KEP2_NOTE("connection %llu closed: request %u for object %d method %d failed", number, header.requestId,
                  target.objectId, target.method);
        return;
      }
    }
    // A null reply is still answered, with an empty kNoReply frame; otherwise the client would go
    // on waiting for this id.
    const uint32_t replySize = reply ? reply->Size() : 0;
    watch.Finish(reply ? FrameKind::kReply : FrameKind::kNoReply, replySize);
    // The client keeps no Waiter for a one-way request and would close the connection if a reply
    // came.
    if ((header.flags & kOneWay) != 0) continue;
    KEP2_TRACE("connection %llu sends reply %u: object %d method %d, %u bytes%s", number, header.requestId,
               target.objectId, target.method, replySize, reply ? "" : " (no reply built)");
    if (!socket_->Send({replySize, header.requestId, reply ? FrameKind::kReply : FrameKind::kNoReply, 0},
                       reply ? reply->Data() : nullptr)) {
      return;
    }
  }
}

std::shared_ptr<ByteStream> UnixSocketServerConnection::Allocate(int n) { return ByteStream::Make(n); }

std::shared_ptr<ByteStream> UnixSocketServerConnection::Send(std::shared_ptr<ByteStream> /*request*/,
                                                             bool /*waitForReply*/) {
  // Requests travel only from client to server, so there is never a reply to return.
  return nullptr;
}

void UnixSocketServerConnection::Free(std::shared_ptr<ByteStream> /*stream*/) {}

unsigned char UnixSocketServerConnection::GetModuleId(std::string moduleName) {
  const std::vector<std::string>& modules = context_->modules;
  // The id is the position plus one, leaving 0 for a module not served: with modules {"a", "b"},
  // "b" gets 2. An id is one byte, so the last usable index is 254, with id 255; later modules
  // report 0.
  for (size_t i = 0; i < modules.size() && i < 255; ++i) {
    if (modules[i] == moduleName) return static_cast<unsigned char>(i + 1);
  }
  return 0;
}

}  // namespace qor::vorkit::kep2
