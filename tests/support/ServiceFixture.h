#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "LoopbackTransport.h"
#include "RecordingDiagnostics.h"
#include "zubiConnector.h"

namespace zubi_test {

// Puts a LoopbackTransport behind the process-wide connector for one test,
// and takes it away again, with every connection it made.
class ServiceFixture : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = Connector()->GetTransport();
    Connector()->SetTransport(transport);
  }
  void TearDown() override {
    transport->DisconnectAll();
    Connector()->SetTransport(previous_);
  }
  static const std::shared_ptr<qor::iface::zubi::IZubConnector>& Connector() {
    return qor::iface::zubi::IZubConnector::Instance();
  }

  RecordingDiagnostics diagnostics;
  std::shared_ptr<LoopbackTransport> transport = std::make_shared<LoopbackTransport>(2);

 private:
  std::shared_ptr<qor::vorkit::kep2::Transport> previous_;
};

}  // namespace zubi_test
