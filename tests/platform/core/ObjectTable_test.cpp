/*
 * Checks the table that maps local objects to stubs and remote identifiers to proxies. Stubs are
 * owned by the table and leave it when their reference count reaches zero, while proxies are only
 * referred to and live as long as their users hold them. The fakes below count references,
 * constructions and destructions, so that each test can tell a repeated lookup from a new entry
 * and see when an object really goes.
 */
#include "kep2/ObjectTable.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "kep2/IProxy.h"
#include "kep2/IStub.h"

namespace {

using namespace qor::vorkit::kep2;

// Keeps its count in the open and starts it at 1, the reference its creation stands for. The
// destructor reports through a pointer to the fixture, since the stub itself is gone when the test
// looks.
class CountingStub : public IStub {
 public:
  CountingStub(int id, int* destroyed) : id_(id), destroyed_(destroyed) {}
  ~CountingStub() override { ++*destroyed_; }
  int GetObjectId() override { return id_; }
  void* GetObject() override { return nullptr; }
  std::shared_ptr<ByteStream> Receive(std::shared_ptr<ByteStream>, std::shared_ptr<ConnectionHandler>) override {
    return nullptr;
  }
  void IncreaseReferenceCount() override {
    // Throws before the count is touched, so any change seen after a refusal would come from the
    // table.
    if (refuse) throw std::overflow_error("count at its largest");
    ++count;
  }
  int DecreaseReferenceCount(int n) override {
    if (refuse) throw std::invalid_argument("a peer's bad count");
    return count -= n;
  }
  bool IsValid() override { return true; }
  int count = 1;
  bool refuse = false;

 private:
  int id_;
  int* destroyed_;
};

class CountingProxy : public IProxy {
 public:
  std::shared_ptr<ConnectionHandler> GetConnection() override { return nullptr; }
  void IncreaseReferenceCount() override { ++count; }
  void Release() override {}
  int count = 1;
};

class ObjectTableTest : public testing::Test {
 protected:
  // The factory takes the identifier the table chose. It raises `made` on each run, which shows
  // whether a lookup built a stub or found one.
  StubFactory MakeStub() {
    return [this](int id) {
      ++made;
      return std::make_shared<CountingStub>(id, &destroyed);
    };
  }
  ObjectTable table;
  int made = 0;
  int destroyed = 0;
  int objectA = 0, objectB = 0;
};

TEST_F(ObjectTableTest, GivesOneStubPerObjectUnderFreshIdentifiersFromOne) {
  auto a = table.GetOrCreateStub(&objectA, "Bitmap", MakeStub());
  auto b = table.GetOrCreateStub(&objectB, "Bitmap", MakeStub());
  auto again = table.GetOrCreateStub(&objectA, "Bitmap", MakeStub());
  EXPECT_EQ(made, 2);
  EXPECT_EQ(a->GetObjectId(), 1);
  EXPECT_EQ(b->GetObjectId(), 2);
  EXPECT_EQ(again, a);
  EXPECT_EQ(std::static_pointer_cast<CountingStub>(a)->count, 2) << "a repeated lookup raises the count";
  EXPECT_EQ(table.GetStub(2), b);
  EXPECT_EQ(table.GetStub(3), nullptr);
}

TEST_F(ObjectTableTest, DropsAStubWhenItsCountReachesZeroAndNotBefore) {
  auto stub = table.GetOrCreateStub(&objectA, "Bitmap", MakeStub());
  table.GetOrCreateStub(&objectA, "Bitmap", MakeStub());
  // Creation and the repeated lookup make a count of 2: this release leaves 1 and the stub stays,
  // the next one leaves 0 and the entry goes.
  table.DecreaseStubReferenceCount(stub, 1);
  EXPECT_EQ(table.GetStub(1), stub);
  EXPECT_EQ(table.ListStubs().at(0).referenceCount, 1);
  table.DecreaseStubReferenceCount(stub, 1);
  EXPECT_EQ(table.GetStub(1), nullptr);
  EXPECT_TRUE(table.ListStubs().empty());
  // The test's own pointer has kept the stub alive after the table let go of it; only now can its
  // destructor run.
  stub.reset();
  EXPECT_EQ(destroyed, 1);
  // The object is met again: a new stub under a new identifier.
  EXPECT_EQ(table.GetOrCreateStub(&objectA, "Bitmap", MakeStub())->GetObjectId(), 2);
}

// A stub refusing a count (a peer's bad release, a count at its largest)
// throws out of the table, which stays as it was and usable.
TEST_F(ObjectTableTest, ACountOperationThatThrowsLeavesTheTableAsItWas) {
  auto stub = std::static_pointer_cast<CountingStub>(table.GetOrCreateStub(&objectA, "Bitmap", MakeStub()));
  stub->refuse = true;
  EXPECT_THROW(table.DecreaseStubReferenceCount(stub, 1), std::invalid_argument);
  EXPECT_THROW(table.GetOrCreateStub(&objectA, "Bitmap", MakeStub()), std::overflow_error);
  ASSERT_EQ(table.ListStubs().size(), 1u);
  EXPECT_EQ(table.ListStubs()[0].referenceCount, 1);
  EXPECT_EQ(table.GetStub(stub->GetObjectId()), stub);
  stub->refuse = false;
  table.DecreaseStubReferenceCount(stub, 1);
  EXPECT_TRUE(table.ListStubs().empty());
  // The lookup that threw had found the existing entry, so the factory did not run a second time.
  EXPECT_EQ(made, 1);
}

TEST_F(ObjectTableTest, ListsStubsWithNamesAndCountsAndHandsThemAllOver) {
  // The root gets its identifier 0 from the caller rather than from the table's own numbering, and
  // starts with a count of 1 that the lookup below raises to 2.
  table.AddStub(std::make_shared<CountingStub>(0, &destroyed), 0, &objectA, "Zub");
  table.GetOrCreateStub(&objectB, "Bitmap", MakeStub());
  table.GetOrCreateStub(&objectA, "Zub", MakeStub());  // finds the root under its key
  auto list = table.ListStubs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].objectId, 0);
  EXPECT_EQ(list[0].name, "Zub");
  EXPECT_EQ(list[0].referenceCount, 2);
  EXPECT_EQ(list[1].name, "Bitmap");
  EXPECT_EQ(made, 1);
  // The returned collection is a temporary holding the last references, so both stubs are
  // destroyed by the end of this statement.
  EXPECT_EQ(table.TakeAllStubs().size(), 2u);
  EXPECT_EQ(destroyed, 2);
  EXPECT_TRUE(table.ListStubs().empty());
}

TEST_F(ObjectTableTest, ProxyTableRefersToProxiesWithoutOwningThem) {
  int factoryRuns = 0;
  auto factory = [&] {
    ++factoryRuns;
    return std::make_shared<CountingProxy>();
  };
  auto proxy = table.GetOrCreateProxy(5, factory);
  auto same = table.GetOrCreateProxy(5, factory);
  EXPECT_EQ(same, proxy);
  EXPECT_EQ(factoryRuns, 1);
  EXPECT_EQ(std::static_pointer_cast<CountingProxy>(proxy)->count, 2);

  // A weak pointer watches the proxy without keeping it alive. Once both strong pointers are reset
  // it is expired, and the next lookup of 5 has to run the factory again.
  std::weak_ptr<IProxy> watch = proxy;
  proxy.reset();
  same.reset();
  EXPECT_TRUE(watch.expired()) << "the table must not keep a proxy alive";
  EXPECT_NE(table.GetOrCreateProxy(5, factory), nullptr);
  EXPECT_EQ(factoryRuns, 2);
}

TEST_F(ObjectTableTest, RemoveProxyKeepsALiveProxyMadeWhileTheOldOneWasGoing) {
  auto factory = [] { return std::make_shared<CountingProxy>(); };
  auto old = table.GetOrCreateProxy(5, factory);
  old.reset();
  auto replacement = table.GetOrCreateProxy(5, factory);
  // Identifier 5 already belongs to the replacement, so the removal must look at whether the
  // entry's proxy is still alive and not at the identifier alone. Dropping the entry here would
  // give the next lookup a second proxy for the same remote object.
  table.RemoveProxy(5);  // the old proxy's destructor comes late
  EXPECT_EQ(table.ProxyCount(), 1u);
  EXPECT_EQ(table.GetOrCreateProxy(5, factory), replacement);
  replacement.reset();
  // With the replacement gone the same call does remove the entry.
  table.RemoveProxy(5);
  EXPECT_EQ(table.ProxyCount(), 0u);
}

}  // namespace
