#pragma once

// The Echo interface served over real sockets: a steerable implementation,
// a connector that records what its transport tells it, and registration
// helpers, for the transport's tests.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EchoInterface.h"
#include "RecordingConnection.h"
#include "kep2/ByteStream.h"
#include "kep2/Connector.h"
#include "kep2/IStub.h"
#include "kep2/UnixSocketTransport.h"

namespace zubi_test {

using qor::vorkit::kep2::Connector;
using qor::vorkit::kep2::IStub;
using qor::vorkit::kep2::RegistrationFactory;
using qor::vorkit::kep2::UnixSocketSettings;
using qor::vorkit::kep2::UnixSocketTransport;

inline constexpr const char* kEchoService = "ECHO";
// Echo.ping on object 0, module 1: 9 bytes in, 0 bytes out.
inline const Bytes kPingRequest = {0, 0, 0, 0, 1, 9, 0, 0, 0};

class TestEcho : public IEcho {
 public:
  ~TestEcho() override {
    if (onDestroyed) onDestroyed();
  }
  std::string echo(const std::string& text) override { return onEcho ? onEcho(text) : text; }
  void ping() override {
    if (onPing) onPing();
  }
  bool split(const std::string& text, int& length) override {
    length = static_cast<int>(text.size());
    return !text.empty();
  }

  std::function<std::string(const std::string&)> onEcho;
  std::function<void()> onPing;
  std::function<void()> onDestroyed;
};

// A root stub that answers every request with `serve`.
class FunctionStub : public IStub {
 public:
  using Serve = std::function<std::shared_ptr<ByteStream>(std::shared_ptr<ByteStream>)>;
  explicit FunctionStub(Serve serve) : serve_(std::move(serve)) {}
  int GetObjectId() override { return 0; }
  void* GetObject() override { return this; }
  std::shared_ptr<ByteStream> Receive(std::shared_ptr<ByteStream> request,
                                      std::shared_ptr<ConnectionHandler>) override {
    return serve_(std::move(request));
  }
  void IncreaseReferenceCount() override {}
  int DecreaseReferenceCount(int) override { return 1; }
  bool IsValid() override { return true; }

 private:
  Serve serve_;
};

class RecordingConnector : public Connector {
 public:
  void Disconnected(std::shared_ptr<ConnectionHandler> connection) override {
    ++connectionsEnded;
    Connector::Disconnected(std::move(connection));
  }
  void Disconnected() override { ++listeningStopped; }
  std::atomic<int> connectionsEnded{0};
  std::atomic<int> listeningStopped{0};
};

inline std::shared_ptr<RecordingConnector> MakeConnector(const UnixSocketSettings& settings) {
  auto connector = std::make_shared<RecordingConnector>();
  connector->SetTransport(std::make_shared<UnixSocketTransport>(settings));
  return connector;
}

inline std::shared_ptr<UnixSocketTransport> TransportOf(const std::shared_ptr<Connector>& connector) {
  return std::dynamic_pointer_cast<UnixSocketTransport>(connector->GetTransport());
}

// Every connection's root stub serves `echo`.
inline RegistrationFactory SharedEcho(std::shared_ptr<IEcho> echo) {
  return [echo](unsigned int id, std::shared_ptr<ConnectionHandler> connection) -> std::shared_ptr<IStub> {
    return std::make_shared<EchoStub>(echo, static_cast<int>(id), std::move(connection));
  };
}

// Each connection's root stub serves an implementation of its own, made by `make`.
inline RegistrationFactory EchoPerConnection(std::function<std::shared_ptr<TestEcho>()> make) {
  return [make](unsigned int id, std::shared_ptr<ConnectionHandler> connection) -> std::shared_ptr<IStub> {
    return std::make_shared<EchoStub>(make(), static_cast<int>(id), std::move(connection));
  };
}

inline void ServeEcho(Connector& connector, RegistrationFactory factory, void* key,
                      std::vector<std::string> modules = {"zubi"}) {
  connector.RegisterServerImpl(kEchoService, false, "Echo", key, std::move(factory), std::move(modules));
}

// The proxy of object 0 on a client connection.
inline std::shared_ptr<EchoProxy> RootProxy(const std::shared_ptr<ConnectionHandler>& connection) {
  return std::dynamic_pointer_cast<EchoProxy>(
      connection->GetOrCreateProxy(0, [connection] { return std::make_shared<EchoProxy>(0, connection); }));
}

// A request of the call frame, for sending without a proxy.
inline std::shared_ptr<ByteStream> Request(ConnectionHandler& connection, const Bytes& bytes) {
  auto request = connection.Allocate(static_cast<int>(bytes.size()));
  request->Write(bytes.data(), static_cast<unsigned int>(bytes.size()));
  return request;
}

}  // namespace zubi_test
