#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Mocks.h"
#include "RecordingConnection.h"
#include "RecordingDiagnostics.h"

namespace zubi_test {

// A stub of `Stub` for a strict mock implementation, registered on a server
// connection the way the reference marshaller registers it.
template <class Stub, class Mock>
class StubFixture : public testing::Test {
 protected:
  void SetUp() override {
    stub = std::static_pointer_cast<Stub>(connection->GetOrCreateStub(implementation.get(), "test", [this](int id) {
      return std::make_shared<Stub>(implementation, id, connection);
    }));
  }
  // The stub holds the connection and the connection's table holds the stub.
  void TearDown() override { connection->Objects().TakeAllStubs(); }

  std::shared_ptr<ByteStream> Receive(int method, const Bytes& payload = {}, unsigned char module = 0) {
    connection->ClearEvents();
    request = StubRequest(module, method, payload);
    return stub->Receive(request, connection);
  }

  // The request was given back exactly once, before the reply was allocated.
  void ExpectFreedBeforeReply() {
    auto events = connection->Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].kind, RecordingConnection::Kind::Free);
    EXPECT_EQ(events[0].stream, request.get());
    EXPECT_EQ(connection->Freed().size(), 1u);
  }

  RecordingDiagnostics diagnostics;
  std::shared_ptr<testing::StrictMock<Mock>> implementation = std::make_shared<testing::StrictMock<Mock>>();
  std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>(true);
  std::shared_ptr<Stub> stub;
  std::shared_ptr<ByteStream> request;
};

}  // namespace zubi_test
