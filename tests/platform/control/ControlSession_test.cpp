/*
 * Runs a real service and its clients in one process over Unix sockets in a temporary directory.
 * Clients send requests through the transport to a small stub, while ServiceControl opens a
 * separate control connection to the same service to read its ledger or receive events. A monitor
 * has to subscribe before it asks for events, and before the traffic it wants to count. The tests
 * also check that a slow or misbehaving control session does not stop ordinary service, and that
 * stopping the service releases a waiting monitor.
 */
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "TemporaryDirectory.h"
#include "control/ControlMessages.h"
#include "control/ControlPlane.h"
#include "kep2/ByteStream.h"
#include "kep2/ConnectionHandler.h"
#include "kep2/Connector.h"
#include "kep2/Errors.h"
#include "kep2/IStub.h"
#include "kep2/ServiceControl.h"
#include "kep2/UnixSocketTransport.h"

namespace qor::vorkit::kep2 {
namespace {

// Answers every request with four bytes.
class PingStub : public IStub {
 public:
  int GetObjectId() override { return 0; }
  void* GetObject() override { return this; }
  // The request is ignored. The fixed four bytes are what the monitor test expects as the reply
  // size.
  std::shared_ptr<ByteStream> Receive(std::shared_ptr<ByteStream>, std::shared_ptr<ConnectionHandler>) override {
    return ByteStream::FromBytes({1, 2, 3, 4});
  }
  void IncreaseReferenceCount() override {}
  // Always reports a remaining reference, whatever is released, since the fixture's shared pointer
  // decides how long the stub lives.
  int DecreaseReferenceCount(int) override { return 1; }
  bool IsValid() override { return true; }
  // Only method 3 has a name. Null for the others makes the service fall back to a text built from
  // the numbers, such as "object 0 method 7".
  const char* OperationName(int method) const override { return method == 3 ? "Svc.ping" : nullptr; }
};

// Nine bytes: object 0, module 1 and the method as a little-endian four-byte number. Only its
// lowest byte is filled, so methods must lie between 0 and 255.
std::shared_ptr<ByteStream> Request(int method) {
  return ByteStream::FromBytes({0, 0, 0, 0, 1, static_cast<unsigned char>(method), 0, 0, 0});
}

// A service served by this process, on a private runtime directory.
class ControlSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    connector->SetTransport(transport);
    connector->RegisterServerImpl(
        "SVC", false, "Svc", stub.get(), [this](unsigned int, std::shared_ptr<ConnectionHandler>) { return stub; },
        {"svc"});
  }
  void TearDown() override { connector->SetTransport(nullptr); }

  std::shared_ptr<ConnectionHandler> Client() { return transport->Connect("SVC", "", {"svc"}); }

  // The order of these members matters: the settings are made from the directory's path and the
  // transport from the settings. Destruction runs in reverse, so the directory object outlasts the
  // transport that uses it.
  zubi_test::TemporaryDirectory directory;
  UnixSocketSettings settings = UnixSocketSettings::InDirectory(directory.Path());
  std::shared_ptr<UnixSocketTransport> transport = std::make_shared<UnixSocketTransport>(settings);
  std::shared_ptr<Connector> connector = std::make_shared<Connector>();
  std::shared_ptr<PingStub> stub = std::make_shared<PingStub>();
};

TEST_F(ControlSessionTest, AMonitorSeesEveryRequestOfConnectionsServedAtOnce) {
  ServiceControl control(settings, "SVC");
  // Subscribing before any client starts is what makes the exact totals below possible; earlier
  // requests would not be delivered.
  control.Subscribe();
  constexpr int kClients = 4;
  constexpr int kRequests = 50;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([this] {
      std::shared_ptr<ConnectionHandler> connection = Client();
      // Even rounds call the named method 3 and odd ones the unnamed 7, so each client produces 25
      // events of either kind.
      for (int r = 0; r < kRequests; ++r) ASSERT_TRUE(connection->Send(Request(r % 2 == 0 ? 3 : 7), true));
    });
  }
  std::map<unsigned long long, int> perConnection;
  int seen = 0;
  // Batches may have any size and mix the clients, so the loop counts events, up to 4 * 50 = 200,
  // rather than batches.
  while (seen < kClients * kRequests) {
    MonitorBatch batch = control.NextEvents();
    EXPECT_EQ(batch.dropped, 0u);
    for (const MonitorEvent& event : batch.events) {
      ++perConnection[event.connection];
      ++seen;
      EXPECT_EQ(event.outcome, MonitorEvent::Outcome::kReply);
      EXPECT_EQ(event.requestSize, 9u);
      EXPECT_EQ(event.replySize, 4u);
      EXPECT_EQ(event.operation, event.method == 3 ? "Svc.ping" : "object 0 method 7");
    }
  }
  for (std::thread& client : clients) client.join();
  // Exactly four numbers also means that the monitor's own control connection does not appear
  // among the events.
  ASSERT_EQ(perConnection.size(), static_cast<size_t>(kClients));
  for (const auto& [connection, count] : perConnection) EXPECT_EQ(count, kRequests) << "connection " << connection;
}

TEST_F(ControlSessionTest, AMonitorThatDoesNotReadLosesEventsButNeverHoldsTheServiceBack) {
  ServiceControl control(settings, "SVC");
  control.Subscribe();
  const size_t total = ControlPlane::kQueueCapacity + 100;
  std::shared_ptr<ConnectionHandler> connection = Client();
  // No event is read during this loop, yet each request must be answered, including the last 100,
  // for which the queue has no room.
  for (size_t r = 0; r < total; ++r) ASSERT_TRUE(connection->Send(Request(3), true)) << "request " << r;

  uint64_t dropped = 0;
  size_t delivered = 0;
  // Stops at the capacity because no more events are to come, and another NextEvents would wait
  // for one.
  while (delivered < ControlPlane::kQueueCapacity) {
    MonitorBatch batch = control.NextEvents();
    dropped += batch.dropped;
    delivered += batch.events.size();
  }
  EXPECT_EQ(delivered, ControlPlane::kQueueCapacity);
  EXPECT_EQ(dropped, 100u);
}

TEST_F(ControlSessionTest, TheLedgerListsEachConnectionWithItsPeerAndItsStubs) {
  std::shared_ptr<ConnectionHandler> first = Client();
  std::shared_ptr<ConnectionHandler> second = Client();
  Ledger ledger = ServiceControl(settings, "SVC").ReadLedger();
  // The third connection is the control session that ReadLedger itself uses. Both clients are held
  // in variables so that they are still connected at this moment.
  ASSERT_EQ(ledger.connections.size(), 3u);
  int controls = 0;
  for (const LedgerConnection& connection : ledger.connections) {
    EXPECT_EQ(connection.peer.pid, getpid());
    EXPECT_EQ(connection.peer.uid, geteuid());
    // The process is its own peer, so this must be the name the test binary runs under and has to
    // change along with it.
    EXPECT_EQ(connection.program, "control_test");
    if (connection.control) {
      ++controls;
      EXPECT_TRUE(connection.stubs.empty());
    } else {
      ASSERT_EQ(connection.stubs.size(), 1u);
      EXPECT_EQ(connection.stubs[0].objectId, 0);
      EXPECT_EQ(connection.stubs[0].interfaceName, "Svc");
    }
  }
  EXPECT_EQ(controls, 1);
}

TEST_F(ControlSessionTest, AControlSessionThatBreaksTheProtocolIsClosedAndTheServiceGoesOn) {
  std::shared_ptr<ConnectionHandler> control = transport->Connect("SVC", "", {kControlModule});
  EXPECT_EQ(control->Send(Request(9), true), nullptr);
  // The first bad request has already ended the session, so nothing sent on it afterwards gets an
  // answer. An ordinary client is still served.
  EXPECT_EQ(control->Send(Request(1), true), nullptr);
  EXPECT_NE(Client()->Send(Request(3), true), nullptr);
  // A new session is needed because the previous one is closed. This request is well formed and
  // refused only for its order.
  std::shared_ptr<ConnectionHandler> early = transport->Connect("SVC", "", {kControlModule});
  EXPECT_EQ(early->Send(ByteStream::FromBytes(EncodeControlRequest(ControlOperation::kNextEvents)), true), nullptr)
      << "events asked for before subscribing";
  ServiceControl fresh(settings, "SVC");
  EXPECT_NO_THROW(fresh.ReadLedger());
}

TEST_F(ControlSessionTest, AMonitorWaitingForEventsIsLetGoWhenTheServiceStops) {
  ServiceControl control(settings, "SVC");
  control.Subscribe();
  std::atomic<bool> ended{false};
  // The loop has no other exit than the ConnectError, so the join below returns only if the stop
  // reaches the waiting call. Any other exception would leave the thread function and terminate
  // the process.
  std::thread monitor([&] {
    try {
      for (;;) control.NextEvents();
    } catch (const ConnectError&) {
      ended = true;
    }
  });
  connector->SetTransport(nullptr);
  // The connector has let go of the transport just before, and this releases the fixture's own
  // reference. The monitor does not hold it up, since ServiceControl was built from the settings
  // and not from this object.
  transport.reset();
  monitor.join();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace qor::vorkit::kep2
