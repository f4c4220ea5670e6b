/*
 * Tests of the in-process side of monitoring, without sockets. Published events go into a bounded
 * queue for each subscription, whose descriptor is readable while events wait and whose Take hands
 * them out in batches. When a queue is full, later events are counted instead of stored, and the
 * next batch reports that count. The ledger is built on request from what a ServedConnections
 * object reports, combined with the session numbers the plane has been told are control sessions.
 */
#include "control/ControlPlane.h"

#include <poll.h>

#include <gtest/gtest.h>

#include "control/ControlMessages.h"
#include "control/ServedConnections.h"

namespace qor::vorkit::kep2 {
namespace {

// The zero timeout makes this a check of the present state that never waits. A failed poll returns
// -1 and so counts as not readable.
bool Readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, 0) == 1;
}

// Only the request id is set, as the mark by which the tests recognise an event and its place in
// the order.
MonitorEvent Event(uint32_t requestId) {
  MonitorEvent event;
  event.requestId = requestId;
  return event;
}

std::shared_ptr<const MonitorEvent> Shared(uint32_t requestId) {
  return std::make_shared<const MonitorEvent>(Event(requestId));
}

TEST(ControlPlane, NobodyMonitorsUntilAMonitorSubscribesAndAfterItLeaves) {
  ControlPlane plane{std::weak_ptr<const ServedConnections>()};
  EXPECT_FALSE(plane.Monitored());
  std::shared_ptr<ControlPlane::Subscription> subscription = plane.Subscribe();
  EXPECT_TRUE(plane.Monitored());
  plane.Publish(Event(1));
  plane.Unsubscribe(subscription);
  EXPECT_FALSE(plane.Monitored());
  plane.Publish(Event(2));
  // The subscription outlives its removal because the test still holds it. Event 1, queued before
  // Unsubscribe, can still be taken; event 2 came afterwards and is not there.
  MonitorBatch batch = subscription->Take();
  ASSERT_EQ(batch.events.size(), 1u);
  EXPECT_EQ(batch.events[0].requestId, 1u);
}

// Connections as a serving side reports them.
class FixedConnections : public ServedConnections {
 public:
  std::vector<Connection> Served() const override { return connections; }
  std::vector<Connection> connections;
};

TEST(ControlPlane, TheLedgerIsWhatTheServingSideReportsWithControlSessionsMarked) {
  auto served = std::make_shared<FixedConnections>();
  served->connections = {{3, {1000, 100, 41}, {{0, "Zub", 1}, {2, "Bitmap", 4}}}, {5, {0, 0, 42}, {}}};
  ControlPlane plane{served};
  // The serving side knows nothing of control sessions. The plane matches this number against the
  // reported connection numbers, so it must be the same 5 as above.
  plane.SessionStarted(5);
  Ledger ledger = plane.ReadLedger();
  ASSERT_EQ(ledger.connections.size(), 2u);
  EXPECT_EQ(ledger.connections[0].number, 3u);
  EXPECT_EQ(ledger.connections[0].peer.pid, 41);
  EXPECT_FALSE(ledger.connections[0].control);
  ASSERT_EQ(ledger.connections[0].stubs.size(), 2u);
  EXPECT_EQ(ledger.connections[0].stubs[1].objectId, 2);
  EXPECT_EQ(ledger.connections[0].stubs[1].interfaceName, "Bitmap");
  EXPECT_EQ(ledger.connections[0].stubs[1].referenceCount, 4);
  EXPECT_TRUE(ledger.connections[1].control);
  plane.SessionEnded(5);
  EXPECT_FALSE(plane.ReadLedger().connections[1].control);

  // Drops the only owner. The plane must not keep the serving side alive, and then answers with an
  // empty ledger instead of failing.
  served.reset();
  EXPECT_TRUE(plane.ReadLedger().connections.empty()) << "a server gone has no connections";
}

TEST(ControlPlane, ASubscriptionIsReadableExactlyWhileEventsWait) {
  ControlPlane::Subscription subscription;
  EXPECT_FALSE(Readable(subscription.Fd()));
  subscription.Push(Shared(1));
  subscription.Push(Shared(2));
  EXPECT_TRUE(Readable(subscription.Fd()));
  // Two pushes need only one Take: readiness tells whether events wait, not how many, and is
  // cleared once the queue is empty.
  EXPECT_EQ(subscription.Take().events.size(), 2u);
  EXPECT_FALSE(Readable(subscription.Fd()));
  subscription.Push(Shared(3));
  EXPECT_TRUE(Readable(subscription.Fd()));
}

TEST(ControlPlane, AMonitorThatFallsBehindLosesEventsAndIsToldHowMany) {
  ControlPlane::Subscription subscription;
  const size_t pushed = ControlPlane::kQueueCapacity + 10;
  for (size_t i = 0; i < pushed; ++i) subscription.Push(Shared(static_cast<uint32_t>(i)));

  // The oldest events are kept and the newest lost: ids from 0 up to the capacity stay, the ten
  // after them are only counted. One Take returns at most kMaxEventsPerBatch, so the descriptor
  // must stay readable for the rest.
  MonitorBatch first = subscription.Take();
  EXPECT_EQ(first.dropped, 10u);
  ASSERT_EQ(first.events.size(), kMaxEventsPerBatch);
  EXPECT_EQ(first.events.front().requestId, 0u);
  EXPECT_TRUE(Readable(subscription.Fd()));

  size_t taken = first.events.size();
  while (Readable(subscription.Fd())) {
    MonitorBatch next = subscription.Take();
    // The count of ten was handed over with the first batch and starts again from zero, so adding
    // up the batches counts no loss twice.
    EXPECT_EQ(next.dropped, 0u);
    taken += next.events.size();
  }
  EXPECT_EQ(taken, ControlPlane::kQueueCapacity);
}

TEST(ControlPlane, EveryMonitorGetsEachEventAndOneThatFallsBehindCostsTheOthersNothing) {
  ControlPlane plane{std::weak_ptr<const ServedConnections>()};
  std::shared_ptr<ControlPlane::Subscription> reading = plane.Subscribe();
  std::shared_ptr<ControlPlane::Subscription> idle = plane.Subscribe();
  const size_t published = ControlPlane::kQueueCapacity + 3;
  size_t read = 0;
  for (size_t i = 0; i < published; ++i) {
    MonitorEvent event = Event(static_cast<uint32_t>(i));
    event.operation = "Bitmap.getInfo";
    event.error = std::string(40, 'x');
    plane.Publish(std::move(event));
    // Taking after each publish keeps this queue at one event at most, while the idle one fills up
    // and overflows by three. The last three rounds show that a full queue beside it does not cost
    // the reader an event or its texts.
    MonitorBatch batch = reading->Take();
    ASSERT_EQ(batch.events.size(), 1u);
    EXPECT_EQ(batch.events[0].requestId, i);
    EXPECT_EQ(batch.events[0].operation, "Bitmap.getInfo");
    EXPECT_EQ(batch.events[0].error, std::string(40, 'x'));
    EXPECT_EQ(batch.dropped, 0u);
    ++read;
  }
  EXPECT_EQ(read, published);
  MonitorBatch first = idle->Take();
  EXPECT_EQ(first.dropped, 3u);
  EXPECT_EQ(first.events.front().requestId, 0u);
}

}  // namespace
}  // namespace qor::vorkit::kep2
