#include "unix/UnixSocketServerConnection.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "control/RequestWatch.h"
#include "core/RuntimeLog.h"
#include "kep2/ByteStream.h"
#include "kep2/Connector.h"
#include "kep2/Errors.h"
#include "kep2/IStub.h"
#include "unix/ServerSetup.h"
#include "wire/RequestTarget.h"
#include "wire/SetupMessages.h"
#include "zdl/FatalScope.h"

namespace qor::vorkit::kep2 {
namespace {

// A request served at least this long may have let clients give up the ones behind it.
constexpr std::chrono::milliseconds kReadAheadAfter(1);
// Frames read ahead at most, each at most the maximum message size.
constexpr size_t kMostReadAhead = 64;

// Runs one stage of a connection with its peer as the caller; what the stage
// throws closes the connection, with a line.
template <class Stage>
bool Guarded(UnixSocketServerConnection& connection, Stage stage) {
  const auto take = [&connection](std::string& ending) { return connection.TakeLine(ending); };
  try {
    CallerScope caller(connection.Peer());
    return stage();
  } catch (const std::exception& error) {
    KEP2_LIMITED(kError, take, "connection %llu closed: %s", connection.Number(), error.what());
  } catch (...) {
    KEP2_LIMITED(kError, take, "connection %llu closed: unknown exception", connection.Number());
  }
  return false;
}

// Whether an exception escaping an implementation is a fault rather than a
// refusal it means.
bool IsFault(const std::exception& error) {
  return dynamic_cast<const std::bad_alloc*>(&error) != nullptr ||
         dynamic_cast<const ReadPastEnd*>(&error) != nullptr || dynamic_cast<const WritePastEnd*>(&error) != nullptr ||
         dynamic_cast<const ConnectError*>(&error) != nullptr || dynamic_cast<const ListenError*>(&error) != nullptr ||
         dynamic_cast<const ProtocolError*>(&error) != nullptr || dynamic_cast<const RemoteError*>(&error) != nullptr;
}

}  // namespace

// What serving one request gave: a reply (possibly none built), or the
// service's error.
struct UnixSocketServerConnection::Served {
  std::shared_ptr<ByteStream> reply;
  std::optional<ErrorReply> error;
};

UnixSocketServerConnection::UnixSocketServerConnection(std::unique_ptr<FrameSocket> socket, const PeerCredentials& peer,
                                                       std::shared_ptr<const ServerContext> context)
    : socket_(std::move(socket)), peer_(peer), context_(std::move(context)) {}

bool UnixSocketServerConnection::SetUp(const std::shared_ptr<UnixSocketServerConnection>& connection) {
  if (Guarded(*connection, [&] { return ServerSetup(connection).Answer(); })) return true;
  End(connection);
  return false;
}

void UnixSocketServerConnection::ServeUntilEnd(const std::shared_ptr<UnixSocketServerConnection>& connection) {
  Guarded(*connection, [&] {
    connection->Serve(connection);
    return true;
  });
  End(connection);
}

void UnixSocketServerConnection::End(const std::shared_ptr<UnixSocketServerConnection>& connection) {
  const unsigned long long number = connection->Number();
  try {
    // The client sees the end at once, before the stubs (and what they serve)
    // are released.
    connection->socket_->Shutdown();
    if (std::shared_ptr<Connector> connector = connection->context_->connector.lock()) {
      connector->Disconnected(connection);
    }
    // Without a connector (it is being destroyed) the stubs go here.
    connection->Objects().TakeAllStubs();
    // The lines its own budget left out are told now, or with the service's next line.
    const unsigned long long untold = connection->lines_.TakeLeftOut();
    if (untold != 0 && !connection->ShuttingDown()) {
      LineBudget& service = *connection->context_->peerLines;
      std::string ending;
      if (service.Take(ending)) {
        KEP2_NOTE("connection %llu ended: %llu %s about it left out%s", number, untold,
                  untold == 1 ? "line" : "lines", ending.c_str());
      } else {
        service.LeaveOut(untold);
      }
    }
  } catch (const std::exception& error) {
    KEP2_ERROR("connection %llu: releasing its objects failed: %s", number, error.what());
  } catch (...) {
    KEP2_ERROR("connection %llu: releasing its objects failed: unknown exception", number);
  }
}

void UnixSocketServerConnection::Shutdown() {
  shutDown_ = true;
  socket_->Shutdown();
}

PeerLines UnixSocketServerConnection::Lines() { return {lines_, *context_->peerLines}; }

bool UnixSocketServerConnection::TakeLine(std::string& ending) { return Lines().Take(ending); }

void UnixSocketServerConnection::Refuse(const std::string& reason) {
  PeerLines lines = Lines();
  kep2::Refuse(*socket_, peer_, reason, ShuttingDown() ? nullptr : &lines);
}

void UnixSocketServerConnection::Serve(const std::shared_ptr<UnixSocketServerConnection>& self) {
  const unsigned long long number = Number();
  bool readAhead = false;
  const auto take = [this](std::string& ending) { return TakeLine(ending); };
  for (;;) {
    FrameHeader header{};
    std::shared_ptr<ByteStream> request;
    bool cancelled = false;
    int error = 0;
    switch (NextFrame(header, request, cancelled, error)) {
      case ReadResult::kFrame:
        break;
      case ReadResult::kClosed:
        if (!ShuttingDown()) KEP2_TRACE("connection %llu closed", number);
        return;
      case ReadResult::kFailed:
      case ReadResult::kTimedOut:
      case ReadResult::kStalled:
        if (!ShuttingDown()) {
          KEP2_LIMITED(kError, take, "connection %llu closed: reading failed: %s", number, std::strerror(error));
        }
        return;
      case ReadResult::kTooLarge:
        KEP2_LIMITED(kError, take, "connection %llu closed: request of %u bytes exceeds the maximum message size %u",
                     number, header.length, context_->maxMessageSize);
        return;
      case ReadResult::kBadKind:
        KEP2_LIMITED(kError, take, "connection %llu closed: frame of unknown kind", number);
        return;
    }
    if (header.kind == FrameKind::kCancel) {
      // Its request has been served already, or is marked among those read ahead.
      socket_->Recycle(std::move(request));
      continue;
    }
    if (header.kind != FrameKind::kRequest) {
      KEP2_LIMITED(kError, take, "connection %llu closed: frame of kind %d where a request belongs", number,
                   static_cast<int>(header.kind));
      return;
    }
    if (readAhead) ReadAhead(header.requestId, cancelled);
    if (cancelled) {
      KEP2_TRACE("connection %llu: request %u not served, its client gave up", number, header.requestId);
      socket_->Recycle(std::move(request));
      if ((header.flags & kOneWay) == 0 && !socket_->Send({0, header.requestId, FrameKind::kNoReply, 0}, nullptr)) {
        return;
      }
      continue;
    }
    const auto began = std::chrono::steady_clock::now();
    if (!ServeRequest(header, std::move(request), self)) return;
    readAhead = std::chrono::steady_clock::now() - began >= kReadAheadAfter;
  }
}

ReadResult UnixSocketServerConnection::NextFrame(FrameHeader& header, std::shared_ptr<ByteStream>& payload,
                                                 bool& cancelled, int& error) {
  if (!pending_.empty()) {
    Pending& next = pending_.front();
    header = next.header;
    payload = std::move(next.payload);
    cancelled = next.cancelled;
    pending_.pop_front();
    return ReadResult::kFrame;
  }
  if (endAfterPending_ != ReadResult::kFrame) {
    header = endHeader_;
    error = endError_;
    return endAfterPending_;
  }
  const ReadResult result = socket_->Read(header, payload, context_->maxMessageSize);
  error = errno;
  return result;
}

void UnixSocketServerConnection::ReadAhead(uint32_t current, bool& cancelled) {
  while (endAfterPending_ == ReadResult::kFrame && pending_.size() < kMostReadAhead && socket_->Readable()) {
    Pending frame{{}, nullptr, false};
    const ReadResult result = socket_->Read(frame.header, frame.payload, context_->maxMessageSize);
    if (result != ReadResult::kFrame) {
      // Told when its turn comes, after the requests before it.
      endAfterPending_ = result;
      endError_ = errno;
      endHeader_ = frame.header;
      return;
    }
    if (frame.header.kind == FrameKind::kCancel) {
      if (frame.header.requestId == current) cancelled = true;
      MarkCancelled(frame.header.requestId);
      socket_->Recycle(std::move(frame.payload));
      continue;
    }
    pending_.push_back(std::move(frame));
  }
}

void UnixSocketServerConnection::MarkCancelled(uint32_t id) {
  for (Pending& frame : pending_) {
    if (frame.header.kind == FrameKind::kRequest && frame.header.requestId == id) frame.cancelled = true;
  }
}

bool UnixSocketServerConnection::ServeRequest(const FrameHeader& header, std::shared_ptr<ByteStream> request,
                                              const std::shared_ptr<UnixSocketServerConnection>& self) {
  const unsigned long long number = Number();
  const auto take = [this](std::string& ending) { return TakeLine(ending); };
  const uint32_t size = request->Size();
  // For the lines and the monitors only: the connector's Receive dispatches.
  const RequestTarget target = RequestTarget::Of(*request);
  if (size < kRequestHeaderSize) {
    KEP2_LIMITED(kError, take, "connection %llu closed: request of %u bytes is shorter than its header", number, size);
    return false;
  }
  // Without its connector the service is shutting down: its connections close.
  std::shared_ptr<Connector> connector = context_->connector.lock();
  if (!connector) return false;
  // Descriptions are made only for a line: serving a request allocates nothing of its own.
  const bool tracing = trace_enabled(3) != 0;
  const bool watched = context_->control && context_->control->Monitored();
  // The stub's operation name (static text) for lines, monitors and error
  // replies, looked up only when one of them needs it: the connector's
  // Receive finds the stub that serves.
  const char* name = nullptr;
  bool lookedUp = false;
  bool found = false;
  const auto lookUp = [&] {
    if (lookedUp) return;
    lookedUp = true;
    if (const std::shared_ptr<IStub> stub = Objects().GetStub(target.objectId)) {
      found = true;
      name = stub->OperationName(target.method);
    }
  };
  const auto what = [&] {
    lookUp();
    return target.Describe(name);
  };
  const auto noStub = [&] {
    KEP2_LIMITED(kError, take, "connection %llu closed: request %u for %s failed: object %d has no stub", number,
                 header.requestId, what().c_str(), target.objectId);
    return false;
  };
  if (tracing || watched) {
    lookUp();
    if (!found) return noStub();
  }
  if (tracing) {
    KEP2_TRACE("connection %llu received request %u: %s, %u bytes", number, header.requestId, what().c_str(), size);
  }
  RequestWatch watch(context_->control.get(), number, header, target, *request, name);
  const auto started = tracing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  Served served;
  // An exception of the implementation's own is a refusal it means: answered,
  // and no fault. Running out of memory and the runtime's own errors (from a
  // call the implementation made) are faults.
  bool refusal = true;
  // What the request's serving throws is the peer's fault (a truncated
  // request, a request for no object, a fatal report: the connection closes)
  // or else the service's (an error reply); it never leaves this thread.
  const auto failed = [&](const char* text) {
    lookUp();
    served.error = ErrorReply::Of(name != nullptr ? name : what(), text);
  };
  try {
    zdl::ContainFatalReports contained;
    // The stub, and one its own request released, go inside this scope.
    served.reply = connector->Receive(std::move(request), self);
  } catch (const zdl::ContainedFatalReport& report) {
    KEP2_LIMITED(kError, take, "connection %llu closed: request %u for %s ended in a fatal report: %s", number,
                 header.requestId, what().c_str(), report.text.c_str());
    return false;
  } catch (const ReadPastEnd& error) {
    KEP2_LIMITED(kError, take, "connection %llu closed: request %u for %s failed: %s", number, header.requestId,
                 what().c_str(), error.what());
    return false;
  } catch (const ProtocolError& error) {
    // The connector's answer to a request for an object without a stub.
    lookUp();
    if (!found) return noStub();
    failed(error.what());
    refusal = false;
  } catch (const std::exception& error) {
    failed(error.what());
    refusal = !IsFault(error);
  } catch (...) {
    failed("unknown exception");
  }
  // Let go before answering: a caller that drops the service once it has its
  // answer must not leave this thread to destroy the connector.
  connector.reset();
  const long long micros =
      tracing ? std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count()
              : 0;
  if (served.error && refusal) {
    KEP2_LIMITED(kNote, take, "connection %llu request %u: %s failed in the service: %s", number, header.requestId,
                 served.error->operation.c_str(), served.error->text.c_str());
  } else if (served.error) {
    KEP2_LIMITED(kError, take, "connection %llu request %u: %s failed in the service: %s", number, header.requestId,
                 served.error->operation.c_str(), served.error->text.c_str());
  }
  watch.Finish(served.error ? FrameKind::kError : served.reply ? FrameKind::kReply : FrameKind::kNoReply,
               served.reply.get(), served.error ? served.error->text : std::string());
  if ((header.flags & kOneWay) != 0) return true;
  const uint32_t replySize = served.reply ? served.reply->Size() : 0;
  if (tracing) {
    KEP2_TRACE("connection %llu sends %s %u: %s, %u bytes, served in %lld us", number,
               served.error ? "error reply" : "reply", header.requestId, what().c_str(), replySize, micros);
  }
  const bool answered = Answer(header, served);
  socket_->Recycle(std::move(served.reply));
  return answered;
}

bool UnixSocketServerConnection::Answer(const FrameHeader& header, const Served& served) {
  if (served.error) {
    std::vector<unsigned char> payload = served.error->Encode();
    return socket_->Send({static_cast<uint32_t>(payload.size()), header.requestId, FrameKind::kError, 0},
                         payload.data());
  }
  const std::shared_ptr<ByteStream>& reply = served.reply;
  return socket_->Send({reply ? reply->Size() : 0, header.requestId, reply ? FrameKind::kReply : FrameKind::kNoReply, 0},
                       reply ? reply->Data() : nullptr);
}

std::shared_ptr<ByteStream> UnixSocketServerConnection::Allocate(int n) { return socket_->Allocate(n); }

std::shared_ptr<ByteStream> UnixSocketServerConnection::Send(std::shared_ptr<ByteStream> /*request*/,
                                                             bool /*waitForReply*/) {
  return nullptr;
}

void UnixSocketServerConnection::Free(std::shared_ptr<ByteStream> stream) { socket_->Recycle(std::move(stream)); }

unsigned char UnixSocketServerConnection::GetModuleId(std::string moduleName) {
  const std::vector<std::string>& modules = context_->modules;
  for (size_t i = 0; i < modules.size() && i < 255; ++i) {
    if (modules[i] == moduleName) return static_cast<unsigned char>(i + 1);
  }
  return 0;
}

}  // namespace qor::vorkit::kep2
