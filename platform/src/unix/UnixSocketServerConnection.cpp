#include "unix/UnixSocketServerConnection.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "control/ControlSession.h"
#include "control/RequestWatch.h"
#include "core/PeerPolicy.h"
#include "core/RuntimeLog.h"
#include "kep2/ByteStream.h"
#include "kep2/Connector.h"
#include "kep2/Errors.h"
#include "kep2/IStub.h"
#include "wire/RequestTarget.h"
#include "wire/SetupMessages.h"
#include "zdl/FatalScope.h"

namespace qor::vorkit::kep2 {
namespace {

// Runs one stage of a connection with its peer as the caller; what the stage
// throws closes the connection, with a line.
template <class Stage>
bool Guarded(unsigned long long number, const PeerCredentials& peer, Stage stage) {
  try {
    CallerScope caller(peer);
    return stage();
  } catch (const std::exception& error) {
    KEP2_ERROR("connection %llu closed: %s", number, error.what());
  } catch (...) {
    KEP2_ERROR("connection %llu closed: unknown exception", number);
  }
  return false;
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
  if (Guarded(connection->Number(), connection->peer_, [&] { return connection->Accept(connection); })) return true;
  End(connection);
  return false;
}

void UnixSocketServerConnection::ServeUntilEnd(const std::shared_ptr<UnixSocketServerConnection>& connection) {
  Guarded(connection->Number(), connection->peer_, [&] {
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

bool UnixSocketServerConnection::Accept(const std::shared_ptr<UnixSocketServerConnection>& self) {
  const int timeout = context_->setupTimeoutSeconds;
  FrameHeader header{};
  std::shared_ptr<ByteStream> payload;
  const SetupRead result =
      ReadSetupFrame(socket_->Fd(), SetupDeadline::clock::now() + std::chrono::seconds(timeout), header, payload);
  if (result == SetupRead::kClosed) return false;
  std::string ending;
  if (result == SetupRead::kTimedOut) {
    if (Unexpected() && context_->setupLines->Take(ending)) {
      KEP2_NOTE("connection %llu closed: its setup was not complete within %d s%s", Number(), timeout, ending.c_str());
    }
    return false;
  }
  if (result != SetupRead::kFrame || header.kind != FrameKind::kHello) {
    if (Unexpected() && context_->setupLines->Take(ending)) {
      KEP2_ERROR("connection %llu closed: the peer did not open with a hello%s", Number(), ending.c_str());
    }
    return false;
  }
  Hello hello;
  try {
    hello = Hello::Decode(*payload);
  } catch (const ProtocolError& error) {
    if (context_->setupLines->Take(ending)) {
      KEP2_ERROR("connection %llu closed: %s%s", Number(), error.what(), ending.c_str());
    }
    return false;
  }
  const auto refuse = [this](const std::string& reason) {
    Refuse(reason);
    return false;
  };
  if (hello.version != kFramingVersion) {
    return refuse("framing version " + std::to_string(hello.version) + " is not " + std::to_string(kFramingVersion));
  }
  if (IsControlHello(hello)) {
    ControlSession(*socket_, peer_, context_->service, context_->control.get(), *context_->setupLines).Run();
    return false;
  }
  if (!Allowed()) return refuse("user " + std::to_string(peer_.uid) + " is not allowed to connect");
  Welcome welcome;
  welcome.maxMessageSize = context_->maxMessageSize;
  welcome.protocolChecksum = context_->protocolChecksum;
  for (const std::string& module : hello.modules) {
    unsigned char id = GetModuleId(module);
    if (id == 0) return refuse("service " + context_->service + " does not serve module " + module);
    welcome.moduleIds.push_back(id);
  }
  std::shared_ptr<Connector> connector = context_->connector.lock();
  if (!connector) return refuse("service " + context_->service + " is shutting down");
  try {
    connector->ClientConnected(self);
  } catch (const std::exception& error) {
    return refuse(error.what());
  }
  // Made here, so that the serving thread reads the first request and makes
  // its reply without allocating: glibc gives a thread that allocates a malloc
  // arena of its own, which a connection that stays idle would keep.
  socket_->PrepareMessages(2);
  std::vector<unsigned char> answer = welcome.Encode();
  KEP2_TRACE("connection %llu accepted from pid %d uid %d gid %d", Number(), static_cast<int>(peer_.pid),
             static_cast<int>(peer_.uid), static_cast<int>(peer_.gid));
  return socket_->Send({static_cast<uint32_t>(answer.size()), 0, FrameKind::kWelcome, 0}, answer.data());
}

void UnixSocketServerConnection::Refuse(const std::string& reason) {
  kep2::Refuse(*socket_, peer_, reason, Unexpected() ? context_->setupLines.get() : nullptr);
}

bool UnixSocketServerConnection::Allowed() const { return MayConnect(peer_, socket_->Fd(), context_->allowedGroup); }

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
        if (Unexpected()) KEP2_ERROR("connection %llu closed: reading failed: %s", number, std::strerror(errno));
        return;
      case ReadResult::kTooLarge:
        KEP2_ERROR("connection %llu closed: request of %u bytes exceeds the maximum message size %u", number,
                   header.length, context_->maxMessageSize);
        return;
      case ReadResult::kBadKind:
        KEP2_ERROR("connection %llu closed: frame of unknown kind", number);
        return;
    }
    if (header.kind != FrameKind::kRequest) {
      KEP2_ERROR("connection %llu closed: frame of kind %d where a request belongs", number,
                 static_cast<int>(header.kind));
      return;
    }
    if (!ServeRequest(header, std::move(request), self)) return;
  }
}

bool UnixSocketServerConnection::ServeRequest(const FrameHeader& header, std::shared_ptr<ByteStream> request,
                                              const std::shared_ptr<UnixSocketServerConnection>& self) {
  const unsigned long long number = Number();
  const uint32_t size = request->Size();
  // For the lines and the monitors only: the connector's Receive dispatches.
  const RequestTarget target = RequestTarget::Of(*request);
  if (size < kRequestHeaderSize) {
    KEP2_ERROR("connection %llu closed: request of %u bytes is shorter than its header", number, size);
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
    KEP2_ERROR("connection %llu closed: request %u for %s failed: object %d has no stub", number, header.requestId,
               what().c_str(), target.objectId);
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
    KEP2_ERROR("connection %llu closed: request %u for %s ended in a fatal report: %s", number, header.requestId,
               what().c_str(), report.text.c_str());
    return false;
  } catch (const ReadPastEnd& error) {
    KEP2_ERROR("connection %llu closed: request %u for %s failed: %s", number, header.requestId, what().c_str(),
               error.what());
    return false;
  } catch (const ProtocolError& error) {
    // The connector's answer to a request for an object without a stub.
    lookUp();
    if (!found) return noStub();
    failed(error.what());
  } catch (const std::exception& error) {
    failed(error.what());
  } catch (...) {
    failed("unknown exception");
  }
  // Let go before answering: a caller that drops the service once it has its
  // answer must not leave this thread to destroy the connector.
  connector.reset();
  const long long micros =
      tracing ? std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count()
              : 0;
  if (served.error) {
    KEP2_ERROR("connection %llu request %u: %s failed in the service: %s", number, header.requestId,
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
