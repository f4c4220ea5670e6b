/*
 * Answers probes and runs control sessions over a framed socket. Run refuses or welcomes the peer,
 * registers the session with the control plane, then handles one request at a time: read a frame,
 * decode it, build the reply, send it. A monitor must subscribe before asking for events, and its
 * queue lasts as long as the session. A failed read or send or a protocol error leaves the loop,
 * after which the subscription and the registration are withdrawn.
 */
#include "control/ControlSession.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "control/ControlMessages.h"
#include "core/PeerPolicy.h"
#include "core/RuntimeLog.h"
#include "kep2/ByteStream.h"
#include "kep2/Errors.h"
#include "wire/FrameSocket.h"
#include "wire/SetupMessages.h"

namespace qor::vorkit::kep2 {
namespace {
// Bounds a wait with no events, after which the monitor gets an empty batch and can ask again.
constexpr int kLongestWaitMs = 1000;
constexpr int kGatheringMs = 5;
}  // namespace

// The control module must stand alone: a Hello that names it beside another module is not a
// control Hello.
bool IsControlHello(const Hello& hello) { return hello.modules.size() == 1 && hello.modules[0] == kControlModule; }

bool IsProbeHello(const Hello& hello) { return hello.modules.size() == 1 && hello.modules[0] == kProbeModule; }

void AnswerProbe(FrameSocket& socket, bool socketHandedOver) {
  ServerIdentity identity;
  // The effective ids, the same kind IsOwnerOrRoot's refusal message names as the service's own
  // user.
  identity.process = {::geteuid(), ::getegid(), ::getpid()};
  identity.socketHandedOver = socketHandedOver;
  identity.program = program_invocation_short_name;
  std::vector<unsigned char> answer = EncodeIdentity(identity);
  // Request id 0, because this answers the Hello and no request frame came before it.
  socket.Send({static_cast<uint32_t>(answer.size()), 0, FrameKind::kReply, 0}, answer.data());
}

ControlSession::ControlSession(FrameSocket& socket, const PeerCredentials& peer, std::string service,
                               ControlPlane* plane, PeerLines lines)
    : socket_(socket), peer_(peer), service_(std::move(service)), plane_(plane), lines_(lines) {}

void ControlSession::Run() {
  const unsigned long long number = socket_.Number();
  ControlPlane* const plane = plane_;
  // Both refusals come before the Welcome, so a peer turned away never appears as a control
  // session and there is nothing to undo.
  if (plane == nullptr) {
    Refuse(socket_, peer_, "service " + service_ + " offers no control sessions", &lines_);
    return;
  }
  if (!IsOwnerOrRoot(peer_.uid)) {
    Refuse(socket_, peer_,
           "user " + std::to_string(peer_.uid) + " may not inspect service " + service_ + ": only its own user (" +
               std::to_string(::geteuid()) + ") and root may",
           &lines_);
    return;
  }
  Welcome welcome;
  // Tells the peer that 9 bytes is the longest message taken here; the reads in the loop apply the
  // same limit.
  welcome.maxMessageSize = static_cast<uint32_t>(kControlRequestSize);
  welcome.moduleIds.push_back(kControlModuleId);
  std::vector<unsigned char> answer = welcome.Encode();
  // A failed send returns before SessionStarted, so no registration is left behind.
  if (!socket_.Send({static_cast<uint32_t>(answer.size()), 0, FrameKind::kWelcome, 0}, answer.data())) return;
  KEP2_TRACE("connection %llu: control session for pid %d uid %d", number, static_cast<int>(peer_.pid),
             static_cast<int>(peer_.uid));
  plane->SessionStarted(number);
  const auto take = [this](std::string& ending) { return lines_.Take(ending); };
  for (;;) {
    FrameHeader header{};
    std::shared_ptr<ByteStream> request;
    // Anything but a whole frame ends the session, whether the peer left or the connection was
    // shut down.
    if (socket_.Read(header, request, kControlRequestSize) != ReadResult::kFrame) break;
    std::vector<unsigned char> reply;
    try {
      // A one-way request is refused as well, since each control operation is answered with a
      // reply.
      if (header.kind != FrameKind::kRequest || (header.flags & kOneWay) != 0) {
        throw ProtocolError("frame of kind " + std::to_string(static_cast<int>(header.kind)) +
                            " where a control request belongs");
      }
      switch (DecodeControlRequest(*request)) {
        case ControlOperation::kReadLedger:
          reply = EncodeLedger(plane->ReadLedger());
          break;
        case ControlOperation::kSubscribe:
          // Subscribing again keeps the existing queue and the events waiting in it, and gets the
          // same answer.
          if (!subscription_) subscription_ = plane->Subscribe();
          reply = EncodeSubscribed(static_cast<uint32_t>(ControlPlane::kQueueCapacity));
          break;
        case ControlOperation::kNextEvents:
          // NextEvents uses subscription_ without a check of its own, so this must come first.
          if (!subscription_) throw ProtocolError("events asked for before subscribing");
          reply = NextEvents();
          break;
      }
    } catch (const ProtocolError& error) {
      KEP2_LIMITED(kNote, take, "connection %llu closed: %s", number, error.what());
      // The peer gets no error frame; the session just ends, passing through the cleanup below.
      break;
    }
    if (!Answer(header, reply)) break;
  }
  // The plane holds its own pointer to the subscription, so without this Publish would go on
  // filling a ring nobody reads.
  if (subscription_) plane->Unsubscribe(subscription_);
  plane->SessionEnded(number);
}

bool ControlSession::Answer(const FrameHeader& request, const std::vector<unsigned char>& reply) {
  // Carries the request's id back, so the peer can match the reply to what it asked.
  return socket_.Send({static_cast<uint32_t>(reply.size()), request.requestId, FrameKind::kReply, 0}, reply.data());
}

std::vector<unsigned char> ControlSession::NextEvents() {
  // The peer sends nothing while it waits: its socket becomes readable only
  // when it goes or the connection is shut down.
  pollfd ready[2] = {{subscription_->Fd(), POLLIN, 0}, {socket_.Fd(), POLLIN, 0}};
  // A signal restarts the wait with its full length. On a timeout neither descriptor is ready, the
  // gathering below is skipped and the batch comes out empty.
  while (::poll(ready, 2, kLongestWaitMs) < 0 && errno == EINTR) {
  }
  // Events came: more gather for a moment, up to a batch, so that a busy
  // service wakes each monitor a few hundred times a second at most, not
  // once per request.
  if ((ready[0].revents & POLLIN) != 0 && subscription_->Waiting() < kMaxEventsPerBatch) {
    // Only the socket is polled here: the event descriptor is already readable and would end the
    // wait at once. This makes it a 5 ms pause that a departing peer cuts short.
    pollfd peer{socket_.Fd(), POLLIN, 0};
    while (::poll(&peer, 1, kGatheringMs) < 0 && errno == EINTR) {
    }
  }
  // Also reached when the peer has gone; Run then notices at its send or its next read.
  return EncodeEvents(subscription_->Take());
}

}  // namespace qor::vorkit::kep2
