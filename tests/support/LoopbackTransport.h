#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RecordingConnection.h"
#include "kep2/Transport.h"

namespace zubi_test {

// A transport inside one process. Connect makes a client and a server
// RecordingConnection wired back to back: every request the client sends is
// copied into a fresh message and served by the listening connector's
// Receive on the server connection, and the reply is copied back, as bytes
// would cross a socket. Records what the connector asked of it.
class LoopbackTransport : public qor::vorkit::kep2::Transport {
 public:
  struct Connected {
    std::shared_ptr<RecordingConnection> client;
    std::shared_ptr<RecordingConnection> server;
  };
  struct Listened {
    std::string service;
    std::string protocolChecksum;
    std::vector<std::string> modules;
  };
  struct ConnectCall {
    std::string service;
    std::string options;
    std::vector<std::string> modules;
  };

  explicit LoopbackTransport(unsigned char clientModuleId = 0) : clientModuleId_(clientModuleId) {}
  ~LoopbackTransport() override;

  std::shared_ptr<qor::vorkit::kep2::ConnectionHandler> Connect(const std::string& service, const std::string& options,
                                                              const std::vector<std::string>& modules) override;
  void Listen(const std::string& service, const std::string& protocolChecksum, const std::vector<std::string>& modules,
              std::shared_ptr<qor::vorkit::kep2::Connector> connector) override;
  void StopListening() override;

  std::vector<Connected> Connections() const;
  std::vector<Listened> Listens() const;
  std::vector<ConnectCall> ConnectCalls() const;
  int StopCount() const;
  // Ends every connection as the runtime does when a peer goes away.
  void DisconnectAll();

 private:
  const unsigned char clientModuleId_;
  mutable std::mutex mutex_;
  std::weak_ptr<qor::vorkit::kep2::Connector> connector_;
  std::vector<Connected> connections_;
  std::vector<Listened> listens_;
  std::vector<ConnectCall> connectCalls_;
  int stops_ = 0;
};

}  // namespace zubi_test
