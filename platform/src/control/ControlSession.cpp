#include "control/ControlSession.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "control/ControlMessages.h"
#include "core/RuntimeLog.h"
#include "kep2/ByteStream.h"
#include "kep2/Errors.h"
#include "unix/UnixSocketServerConnection.h"
#include "wire/FrameSocket.h"
#include "wire/SetupMessages.h"

namespace qor::vorkit::kep2 {
namespace {
constexpr int kLongestWaitMs = 1000;
}  // namespace

bool IsControlHello(const Hello& hello) { return hello.modules.size() == 1 && hello.modules[0] == kControlModule; }

bool IsProbeHello(const Hello& hello) { return hello.modules.size() == 1 && hello.modules[0] == kProbeModule; }

void AnswerProbe(FrameSocket& socket, const ServerContext& context) {
  ServerIdentity identity;
  identity.process = {::geteuid(), ::getegid(), ::getpid()};
  identity.socketHandedOver = context.socketHandedOver;
  identity.program = program_invocation_short_name;
  std::vector<unsigned char> answer = EncodeIdentity(identity);
  socket.Send({static_cast<uint32_t>(answer.size()), 0, FrameKind::kReply, 0}, answer.data());
}

ControlSession::ControlSession(UnixSocketServerConnection& connection, FrameSocket& socket,
                               const ServerContext& context)
    : connection_(connection), socket_(socket), peer_(connection.Peer()), context_(context) {}

void ControlSession::Run() {
  const unsigned long long number = socket_.Number();
  ControlPlane* plane = context_.control.get();
  if (plane == nullptr) {
    Refuse("service " + context_.service + " offers no control sessions");
    return;
  }
  const uid_t owner = geteuid();
  if (peer_.uid != owner && peer_.uid != 0) {
    Refuse("user " + std::to_string(peer_.uid) + " may not inspect service " + context_.service +
           ": only its own user (" + std::to_string(owner) + ") and root may");
    return;
  }
  Welcome welcome;
  welcome.maxMessageSize = static_cast<uint32_t>(kControlRequestSize);
  welcome.moduleIds.push_back(kControlModuleId);
  std::vector<unsigned char> answer = welcome.Encode();
  if (!socket_.Send({static_cast<uint32_t>(answer.size()), 0, FrameKind::kWelcome, 0}, answer.data())) return;
  KEP2_TRACE("connection %llu: control session for pid %d uid %d", number, static_cast<int>(peer_.pid),
             static_cast<int>(peer_.uid));
  plane->SessionStarted(number);
  const auto take = [this](std::string& ending) { return connection_.TakeLine(ending); };
  for (;;) {
    FrameHeader header{};
    std::shared_ptr<ByteStream> request;
    if (socket_.Read(header, request, kControlRequestSize) != ReadResult::kFrame) break;
    std::vector<unsigned char> reply;
    try {
      if (header.kind != FrameKind::kRequest || (header.flags & kOneWay) != 0) {
        throw ProtocolError("frame of kind " + std::to_string(static_cast<int>(header.kind)) +
                            " where a control request belongs");
      }
      switch (DecodeControlRequest(*request)) {
        case ControlOperation::kReadLedger:
          reply = EncodeLedger(plane->ReadLedger());
          break;
        case ControlOperation::kSubscribe:
          if (!subscription_) subscription_ = plane->Subscribe();
          reply = EncodeSubscribed(static_cast<uint32_t>(ControlPlane::kQueueCapacity));
          break;
        case ControlOperation::kNextEvents:
          if (!subscription_) throw ProtocolError("events asked for before subscribing");
          reply = NextEvents();
          break;
      }
    } catch (const ProtocolError& error) {
      KEP2_LIMITED(kNote, take, "connection %llu closed: %s", number, error.what());
      break;
    }
    if (!Answer(header, reply)) break;
  }
  if (subscription_) plane->Unsubscribe(subscription_);
  plane->SessionEnded(number);
}

bool ControlSession::Refuse(const std::string& reason) {
  const auto take = [this](std::string& ending) { return connection_.TakeLine(ending); };
  KEP2_LIMITED(kNote, take, "connection %llu from pid %d uid %d refused: %s", socket_.Number(),
               static_cast<int>(peer_.pid), static_cast<int>(peer_.uid), reason.c_str());
  socket_.Send({static_cast<uint32_t>(reason.size()), 0, FrameKind::kRefused, 0},
               reinterpret_cast<const unsigned char*>(reason.data()));
  return false;
}

bool ControlSession::Answer(const FrameHeader& request, const std::vector<unsigned char>& reply) {
  return socket_.Send({static_cast<uint32_t>(reply.size()), request.requestId, FrameKind::kReply, 0}, reply.data());
}

std::vector<unsigned char> ControlSession::NextEvents() {
  // The peer sends nothing while it waits: its socket becomes readable only
  // when it goes or the connection is shut down.
  pollfd ready[2] = {{subscription_->Fd(), POLLIN, 0}, {socket_.Fd(), POLLIN, 0}};
  while (::poll(ready, 2, kLongestWaitMs) < 0 && errno == EINTR) {
  }
  return EncodeEvents(subscription_->Take());
}

}  // namespace qor::vorkit::kep2
