#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "BitmapStub.h"
#include "StubFixture.h"
#include "ZubStub.h"
#include "zdl/FatalScope.h"
#include "zdl/zdl_testing.h"

namespace zubi_test {
namespace {

// One stub with its release number and where its count report is made.
struct ZubCase {
  using Stub = ZubStub;
  using Mock = MockZub;
  static constexpr int kRelease = 1;
  static constexpr const char* kFile = "src\\ZubStub";
  static constexpr int kLine = 174;
  static constexpr const char* kFunction = "qor::iface::zubi::ZubStub::DecreaseReferenceCount";
};
struct BitmapCase {
  using Stub = BitmapStub;
  using Mock = MockBitmap;
  static constexpr int kRelease = 6;
  static constexpr const char* kFile = "src\\BitmapStub";
  static constexpr int kLine = 233;
  static constexpr const char* kFunction = "qor::iface::zubi::BitmapStub::DecreaseReferenceCount";
};

// A peer's release requests, as they reach the stub after the object
// identifier. The stub starts with one reference held by the peer.
template <class Case>
class PeerCounts : public StubFixture<typename Case::Stub, typename Case::Mock> {
 protected:
  int HeldCount() {
    auto stubs = this->connection->Objects().ListStubs();
    return stubs.empty() ? 0 : stubs.at(0).referenceCount;
  }
  // A reference handed out again, as an attach or a handshake answer does.
  void HandOutAgain() {
    this->connection->GetOrCreateStub(this->implementation.get(), "again",
                                      [](int) -> std::shared_ptr<qor::vorkit::kep2::IStub> { return nullptr; });
  }
  void ExpectCountReport(int count) {
    EXPECT_FATAL(this->Receive(Case::kRelease, Int32Bytes(count), 1), "Negative reference count", Case::kFile,
                 Case::kLine, Case::kFunction);
  }
};

using Cases = testing::Types<ZubCase, BitmapCase>;
TYPED_TEST_SUITE(PeerCounts, Cases, testing::internal::DefaultNameGenerator);

TYPED_TEST(PeerCounts, AReleaseOfNoneOfANegativeCountOrOfMoreThanHeldIsReportedAndChangesNothing) {
  this->HandOutAgain();
  ASSERT_EQ(this->HeldCount(), 2);
  for (int count : {INT_MIN, -1, 0, 3, INT_MAX}) {
    SCOPED_TRACE(count);
    this->ExpectCountReport(count);
    EXPECT_EQ(this->HeldCount(), 2) << "table and stub keep the count";
  }
  this->Receive(TypeParam::kRelease, Int32Bytes(2), 1);
  EXPECT_EQ(this->HeldCount(), 0) << "the references really held still release the stub";
}

// The faults found: release INT_MIN, then a handshake or an attach, then
// releases of what is held. The count used to saturate and overflow.
TYPED_TEST(PeerCounts, ReleasingTheSmallestCountThenHandingOutAgainNeitherOverflowsNorStrandsTheStub) {
  this->ExpectCountReport(INT_MIN);
  this->HandOutAgain();
  EXPECT_EQ(this->HeldCount(), 2);
  this->Receive(TypeParam::kRelease, Int32Bytes(1), 1);
  EXPECT_EQ(this->HeldCount(), 1);
  this->Receive(TypeParam::kRelease, Int32Bytes(1), 1);
  EXPECT_EQ(this->HeldCount(), 0);
}

// Where the runtime contains a serving thread's reports, the report unwinds
// out of the table's count operation: no lock is left held, nothing changed.
TYPED_TEST(PeerCounts, AContainedReportUnwindsThroughTheTableAndLeavesItUsable) {
  zdl::SetSink(nullptr);
  zdl::ContainFatalReports contained;
  EXPECT_THROW(this->Receive(TypeParam::kRelease, Int32Bytes(2), 1), zdl::ContainedFatalReport);
  EXPECT_EQ(this->HeldCount(), 1);
  this->HandOutAgain();
  EXPECT_EQ(this->HeldCount(), 2);
}

}  // namespace
}  // namespace zubi_test
