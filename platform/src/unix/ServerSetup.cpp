/*
 * Takes one accepted connection from its first frame to a decision, in a fixed order: frame,
 * Hello, version, control request, permission, probe, modules, connector. A step that ends the
 * connection returns false, after closing silently, logging a line, or giving the peer a reason
 * through Refuse. Only a Welcome that was sent makes Answer true. The object borrows references
 * out of the connection and the caller's shared pointer, so both must outlive it.
 */
#include "unix/ServerSetup.h"

#include <chrono>
#include <string>
#include <vector>

#include "control/ControlSession.h"
#include "core/PeerPolicy.h"
#include "core/RuntimeLog.h"
#include "kep2/ByteStream.h"
#include "kep2/Connector.h"
#include "kep2/Errors.h"
#include "unix/UnixSocketServerConnection.h"
#include "wire/SetupMessages.h"

namespace qor::vorkit::kep2 {

ServerSetup::ServerSetup(const std::shared_ptr<UnixSocketServerConnection>& connection)
    : connection_(connection),
      socket_(*connection->socket_),
      peer_(connection->peer_),
      context_(*connection->context_) {}

bool ServerSetup::Answer() {
  const int timeout = context_.setupTimeoutSeconds;
  FrameHeader header{};
  std::shared_ptr<ByteStream> payload;
  const SetupRead result =
      ReadSetupFrame(socket_.Fd(), SetupDeadline::clock::now() + std::chrono::seconds(timeout), header, payload);
  if (result == SetupRead::kClosed) return false;
  // The shutdown test comes first, so TakeLine is not asked at all once the connection is shutting
  // down.
  const auto take = [this](std::string& ending) {
    return !connection_->ShuttingDown() && connection_->TakeLine(ending);
  };
  if (result == SetupRead::kTimedOut) {
    KEP2_LIMITED(kNote, take, "connection %llu closed: its setup was not complete within %d s", socket_.Number(),
                 timeout);
    return false;
  }
  if (result != SetupRead::kFrame || header.kind != FrameKind::kHello) {
    KEP2_LIMITED(kError, take, "connection %llu closed: the peer did not open with a hello", socket_.Number());
    return false;
  }
  Hello hello;
  try {
    hello = Hello::Decode(*payload);
  } catch (const ProtocolError& error) {
    KEP2_LIMITED(kError, take, "connection %llu closed: %s", socket_.Number(), error.what());
    return false;
  }
  const auto refuse = [this](const std::string& reason) {
    connection_->Refuse(reason);
    return false;
  };
  if (hello.version < kOldestFramingVersion || hello.version > kFramingVersion) {
    return refuse("framing version " + std::to_string(hello.version) + " is not one from " +
                  std::to_string(kOldestFramingVersion) + " to " + std::to_string(kFramingVersion));
  }
  // The control session runs to its end on this thread; false then keeps the connection from being
  // served as a client's.
  if (IsControlHello(hello)) {
    ControlSession(socket_, peer_, context_.service, context_.control.get(), connection_->Lines()).Run();
    return false;
  }
  if (!MayConnect(peer_, socket_.Fd(), context_.allowedGroup)) {
    return refuse("user " + std::to_string(peer_.uid) + " is not allowed to connect");
  }
  // Comes after MayConnect, so a peer without permission gets the refusal and not the probe's
  // answer.
  if (IsProbeHello(hello)) {
    AnswerProbe(socket_, context_.socketHandedOver);
    return false;
  }
  Welcome welcome;
  welcome.maxMessageSize = context_.maxMessageSize;
  welcome.protocolChecksum = context_.protocolChecksum;
  // Ids go out in the order of the Hello's names, because the client pairs them by position: for
  // modules A and B, moduleIds[1] belongs to B. Id 0 stands for a module not served and never
  // enters the Welcome.
  for (const std::string& module : hello.modules) {
    unsigned char id = connection_->GetModuleId(module);
    if (id == 0) return refuse("service " + context_.service + " does not serve module " + module);
    welcome.moduleIds.push_back(id);
  }
  // The context holds the connector weakly; this share keeps it alive until Answer returns.
  std::shared_ptr<Connector> connector = context_.connector.lock();
  if (!connector) return refuse("service " + context_.service + " is shutting down");
  try {
    connector->ClientConnected(connection_);
  } catch (const std::exception& error) {
    return refuse(error.what());
  }
  // Made here, so that the serving thread reads the first request and makes
  // its reply without allocating: glibc gives a thread that allocates a malloc
  // arena of its own, which a connection that stays idle would keep.
  socket_.PrepareMessages(2);
  std::vector<unsigned char> answer = welcome.Encode();
  KEP2_TRACE("connection %llu accepted from pid %d uid %d gid %d", socket_.Number(), static_cast<int>(peer_.pid),
             static_cast<int>(peer_.uid), static_cast<int>(peer_.gid));
  return socket_.Send({static_cast<uint32_t>(answer.size()), 0, FrameKind::kWelcome, 0}, answer.data());
}

}  // namespace qor::vorkit::kep2
