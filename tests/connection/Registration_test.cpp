/*
 * Checks what registering and unregistering an implementation does to the connector's current
 * registration and to the transport, which records listens, stops and connections. The tests
 * register through Registrar, then read the registration or call its factory as a new connection
 * would. Unregistering stops the runtime but leaves the registration in the connector, so a test
 * that asks whether an implementation has been let go must replace it with another, not unregister
 * it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "MemoryService.h"
#include "ServiceFixture.h"
#include "ZubStub.h"
#include "zdl/zdl_testing.h"

namespace zubi_test {
namespace {

using namespace qor::iface::zubi;
using testing::ElementsAre;

// Registration is for classes derived from IZub; this one opens it to tests.
struct Registrar : IZub {
  using IZub::RegisterServer;
  using IZub::UnregisterServer;
};

class RegistrationTest : public ServiceFixture {
 protected:
  // The root stub the runtime would make for a new connection now.
  std::shared_ptr<ZubStub> RootStubForNewConnection() {
    auto registration = Connector()->CurrentRegistration();
    auto connection = std::make_shared<RecordingConnection>(true);
    // The cast gives access to ZubStub's GetImplementation and yields null if the factory builds
    // another kind of stub.
    auto root = std::dynamic_pointer_cast<ZubStub>(registration->factory(0, connection));
    EXPECT_NE(root, nullptr);
    EXPECT_EQ(root->GetObjectId(), 0);
    return root;
  }
};

TEST_F(RegistrationTest, RegistersTheServiceUnderItsNamesWithTheImplementationAsKey) {
  auto service = std::make_shared<zubi_example::MemoryZub>("r");
  Registrar::RegisterServer(service);
  auto registration = Connector()->CurrentRegistration();
  ASSERT_NE(registration, nullptr);
  EXPECT_EQ(registration->service, "ZUBI");
  EXPECT_FALSE(registration->flag);
  EXPECT_EQ(registration->name, "Zub");
  // The key is the address of the IZub part, so the pointer becomes an IZub* before it becomes a
  // void*. Going straight from MemoryZub* could give another address if that base did not sit at
  // the start of the object.
  EXPECT_EQ(registration->key, static_cast<void*>(static_cast<IZub*>(service.get())));
  EXPECT_THAT(registration->modules, ElementsAre("zubi"));

  auto listens = transport->Listens();
  ASSERT_EQ(listens.size(), 1u);
  EXPECT_EQ(listens[0].service, "ZUBI");
  const std::string& checksum = listens[0].protocolChecksum;
  EXPECT_EQ(checksum.size(), 32u);
  // isdigit is undefined for a negative char, hence the cast. Lower-case hex letters fail here, so
  // the checksum has one accepted spelling.
  for (char c : checksum) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << c;
  Registrar::UnregisterServer();
}

TEST_F(RegistrationTest, AnEmptyImplementationIsRefusedAndTheRegisteredOneKept) {
  auto service = std::make_shared<zubi_example::MemoryZub>("r");
  Registrar::RegisterServer(service);
  // Counted after the valid registration, so the later comparison shows only what the refused call
  // added.
  const size_t listens = transport->Listens().size();
  EXPECT_THROW(Registrar::RegisterServer(nullptr), std::invalid_argument);
  EXPECT_EQ(Connector()->RegisteredImplementation(), service);
  EXPECT_EQ(transport->Listens().size(), listens) << "nothing reached the runtime";
  Registrar::UnregisterServer();
}

TEST_F(RegistrationTest, RootStubsMadeAfterASecondRegistrationServeTheNewImplementation) {
  auto a = std::make_shared<zubi_example::MemoryZub>("a");
  auto b = std::make_shared<zubi_example::MemoryZub>("b");
  Registrar::RegisterServer(a);
  auto rootOfA = RootStubForNewConnection();
  Registrar::RegisterServer(b);
  EXPECT_EQ(RootStubForNewConnection()->GetImplementation(), b);
  EXPECT_EQ(rootOfA->GetImplementation(), a) << "earlier roots keep what they were made with";
  EXPECT_EQ(transport->Listens().size(), 2u) << "each registration reaches the runtime";

  // The test's pointer and A's root stub each keep A alive, so both must go before an expired
  // weak_ptr says anything about the connector.
  std::weak_ptr<IZub> watchA = a;
  a.reset();
  rootOfA.reset();
  EXPECT_TRUE(watchA.expired()) << "the connector let go of A";
  Registrar::UnregisterServer();
}

// An implementation that asks the connector for the registered one as it goes.
class AskingOnDestruction : public zubi_example::MemoryZub {
 public:
  using MemoryZub::MemoryZub;
  // Runs inside the second RegisterServer, when the connector drops its old reference. If the
  // connector still held its lock at that moment, this call back into it could block the thread on
  // itself.
  ~AskingOnDestruction() override { seen = IZubConnector::Instance()->RegisteredImplementation(); }
  // Static because the object is gone when the test looks at the result.
  static inline std::shared_ptr<IZub> seen;
};

TEST_F(RegistrationTest, AReplacedImplementationGoesOutsideTheConnectorsLock) {
  // The connector gets the only reference, so replacing it destroys the object at once.
  Registrar::RegisterServer(std::make_shared<AskingOnDestruction>("old"));
  auto replacement = std::make_shared<zubi_example::MemoryZub>("new");
  Registrar::RegisterServer(replacement);
  // Seeing the replacement proves the order: the new implementation is stored first and the old
  // one is destroyed afterwards.
  EXPECT_EQ(AskingOnDestruction::seen, replacement);
  // The static would otherwise keep the replacement alive beyond this test.
  AskingOnDestruction::seen.reset();
  Registrar::UnregisterServer();
}

TEST_F(RegistrationTest, UnregisteringStopsTheRuntimeButKeepsTheImplementation) {
  auto service = std::make_shared<zubi_example::MemoryZub>("r");
  Registrar::RegisterServer(service);
  std::weak_ptr<IZub> watch = service;
  // Leaves the connector as the only owner, so a live object after unregistering is one the
  // connector kept.
  service.reset();
  Registrar::UnregisterServer();
  EXPECT_EQ(transport->StopCount(), 1);
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(Connector()->RegisteredImplementation(), watch.lock());
}

TEST_F(RegistrationTest, UnregisteringWithoutRegistrationOnlyStopsTheRuntime) {
  // Compared with whatever was there before, so the test assumes nothing about the connector's
  // starting state.
  auto before = Connector()->CurrentRegistration();
  Registrar::UnregisterServer();
  Registrar::UnregisterServer();
  EXPECT_EQ(transport->StopCount(), 2);
  EXPECT_EQ(Connector()->CurrentRegistration(), before);
  EXPECT_TRUE(transport->Listens().empty());
}

TEST_F(RegistrationTest, UnregisteringTracesOnEntryWhenTheLevelAsksForIt) {
  setenv("ZDL_TRACE_LEVEL", "2", 1);
  zdl::ReloadTraceLevel();
  Registrar::UnregisterServer();
  unsetenv("ZDL_TRACE_LEVEL");
  // The changed variable takes effect on a reload, so the level is reloaded after setting it and
  // again after removing it.
  zdl::ReloadTraceLevel();
  auto traces = diagnostics.Traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].file, "src\\zubiConnector");
  EXPECT_EQ(traces[0].line, 33);
  EXPECT_EQ(traces[0].function, "qor::iface::zubi::IZub::UnregisterServer");
  EXPECT_EQ(traces[0].module, "ZUBI");
  Registrar::UnregisterServer();
  EXPECT_EQ(diagnostics.Traces().size(), 1u) << "no trace below level 2";
}

TEST_F(RegistrationTest, ARegisteredServiceIsReachedThroughConnect) {
  auto service = std::make_shared<zubi_example::MemoryZub>("rip-9");
  Registrar::RegisterServer(service);
  auto zub = IZub::Connect();
  EXPECT_EQ(zub->getRipUnitId(), "rip-9");
  auto stubs = transport->Connections().at(0).server->Objects().ListStubs();
  ASSERT_EQ(stubs.size(), 1u);
  EXPECT_EQ(stubs[0].objectId, 0);
  EXPECT_EQ(stubs[0].referenceCount, 2) << "made by the registration, then sent in the handshake";
  zub.reset();
  Registrar::UnregisterServer();
}

}  // namespace
}  // namespace zubi_test
