/*
 * Tests the ownership rules of the shared record handle with a small record whose implementation
 * objects can be counted. A handle owns one implementation: copying clones it, moving hands the
 * same object over and leaves the source empty. The fixture clears the static counters before a
 * test and expects no live object after it, so each test must let its records go. Later tests pass
 * records between threads and repeat the copy and move rules on BitmapInfo.
 */
#include "zubi/RecordHandle.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "RecordFields.h"
#include "TypesTesting.h"

namespace zubi_test {

// A record of one text field on the shared scheme, whose implementation
// objects count themselves and carry a serial number that a copy does not
// keep, so that clones and hand-overs can be told apart.
struct ProbeImpl : qor::iface::zubi::detail::RecordImplementation {
  static constexpr const char* kName = "Probe";
  static inline int live = 0;
  static inline int copies = 0;
  // Runs on across tests, since serials are only compared with each other and not with fixed
  // numbers.
  static inline int nextSerial = 0;

  ProbeImpl() { ++live; }
  // The serial is missing from the initializer list, so its default initializer runs and the clone
  // gets a new number. A field added to this struct must be added here as well, or clones would
  // lose its value.
  ProbeImpl(const ProbeImpl& other) : RecordImplementation(other), text(other.text) {
    ++live;
    ++copies;
  }
  ~ProbeImpl() override { --live; }

  int serial = nextSerial++;
  std::string text;

  // Lists what takes part in text and comparison. The serial is left out, so two records with
  // equal texts are equal although their serials differ.
  static constexpr auto Fields() { return std::tuple(qor::iface::zubi::detail::Field("text", &ProbeImpl::text)); }
};

class Probe : public qor::iface::zubi::RecordHandle<Probe, ProbeImpl> {
 public:
  // The base class is constructed before this body runs, so Self() already has an implementation
  // to fill.
  explicit Probe(std::string text = "") { Self().text = std::move(text); }
  // The reference points into the implementation and dangles once that is released, for instance
  // when another record is assigned to this one.
  const std::string& text() const { return Self().text; }
  int serial() const { return Self().serial; }
};

ZUBI_DEFINE_RECORD_OPERATORS(Probe)

}  // namespace zubi_test

// Compiles every member of the handle for this record, even those no test calls. It has to stand
// outside zubi_test, because a template may only be instantiated explicitly from a namespace that
// encloses it.
template class qor::iface::zubi::RecordHandle<zubi_test::Probe, zubi_test::ProbeImpl>;

namespace zubi_test {
namespace {

class RecordHandleRules : public testing::Test {
 protected:
  void SetUp() override {
    ProbeImpl::live = 0;
    ProbeImpl::copies = 0;
  }
  // Runs after the test body has returned and its local records are destroyed, so a count above
  // zero is a leak and one below zero a double release.
  void TearDown() override { EXPECT_EQ(ProbeImpl::live, 0) << "every implementation object is released"; }
};

TEST_F(RecordHandleRules, CopyConstructionClonesTheImplementation) {
  Probe source("a");
  Probe copy(source);
  EXPECT_EQ(ProbeImpl::copies, 1);
  EXPECT_EQ(ProbeImpl::live, 2);
  EXPECT_NE(copy.serial(), source.serial()) << "a clone, not a share";
  EXPECT_EQ(copy.text(), "a");
}

TEST_F(RecordHandleRules, CopyAssignmentClonesAndReleasesTheOldImplementation) {
  Probe source("a");
  Probe target("b");
  target = source;
  EXPECT_EQ(ProbeImpl::copies, 1);
  EXPECT_EQ(ProbeImpl::live, 2) << "the target's old object is gone";
  EXPECT_NE(target.serial(), source.serial());
  EXPECT_EQ(target.text(), "a");
}

TEST_F(RecordHandleRules, SelfAssignmentChangesNothing) {
  Probe probe("a");
  const int serial = probe.serial();
  // Going through a second name keeps compilers from flagging an obvious self-assignment. An
  // assignment that released the old object first would destroy the very value it is about to
  // take.
  Probe& same = probe;
  probe = same;
  EXPECT_EQ(ProbeImpl::copies, 0);
  EXPECT_EQ(probe.serial(), serial);
  probe = std::move(same);
  EXPECT_EQ(probe.serial(), serial) << "a self-move keeps the implementation";
  EXPECT_EQ(probe.text(), "a");
  EXPECT_EQ(ProbeImpl::live, 1);
}

TEST_F(RecordHandleRules, MoveHandsTheImplementationOverWithoutCopying) {
  Probe source("a");
  const int serial = source.serial();
  Probe moved(std::move(source));
  EXPECT_EQ(moved.serial(), serial);
  EXPECT_EQ(ProbeImpl::copies, 0);
  EXPECT_EQ(ProbeImpl::live, 1) << "the source holds no implementation";

  // Raises the live count to 2 for a moment; the move assignment must bring it back to 1 by
  // releasing "b".
  Probe target("b");
  target = std::move(moved);
  EXPECT_EQ(target.serial(), serial);
  EXPECT_EQ(ProbeImpl::copies, 0);
  EXPECT_EQ(ProbeImpl::live, 1) << "the target's old object is released, the source holds none";
}

// Emptied records are only assigned to, copied or destroyed here; their text is read again after a
// new value is in place.
TEST_F(RecordHandleRules, ARecordLeftEmptyByAMoveTakesANewValue) {
  Probe source("a");
  Probe moved(std::move(source));
  source = Probe("b");
  EXPECT_EQ(source.text(), "b");
  Probe other("c");
  other = std::move(moved);
  moved = other;
  EXPECT_EQ(moved.text(), "a");
  Probe empty(std::move(moved));
  Probe copyOfEmpty(moved);
  copyOfEmpty = Probe("d");
  EXPECT_EQ(copyOfEmpty.text(), "d") << "a copy of an emptied record is itself empty and assignable";
}

TEST_F(RecordHandleRules, ComparisonAndTextComeFromTheFieldList) {
  EXPECT_EQ(Probe("ab").toString(), "Probe; text=ab");
  // The last byte row compares 'a', 97, with 0xe9, 233 as an unsigned value but negative as a
  // signed char.
  ExpectOrders<Probe>({
      {"equal texts", Probe("ab"), Probe("ab"), Order::kEqual},
      {"a proper prefix first", Probe("ab"), Probe("abc"), Order::kLess},
      {"bytes as unsigned values", Probe("a"), Probe("\xe9"), Order::kLess},
      {"first difference decides", Probe("b"), Probe("ab"), Order::kGreater},
  });
}

// A growing vector moves copyable elements only if their move cannot throw and copies them
// otherwise, hence the nothrow checks. The fold joins all records with &&, so a single one that
// fails makes the constant false.
template <class... Records>
constexpr bool kMoveWithoutCopyingAndHaveNoVirtuals =
    ((std::is_nothrow_move_constructible_v<Records> && std::is_nothrow_move_assignable_v<Records> &&
      !std::is_polymorphic_v<Records>) &&
     ...);
// Sequences of records then grow by moves, never by clones.
static_assert(kMoveWithoutCopyingAndHaveNoVirtuals<ThumbnailInfo, ThumbnailFileInfo, BitmapInfo, BitmapData, FileInfo>);

// Implementation blocks that threads release are reused; one in use is never
// handed out again, on its own thread or another, before or after a thread
// ends.
TEST_F(RecordHandleRules, RecordsPassedBetweenThreadsKeepTheirOwnValues) {
  const auto make = [](const char* prefix, int count) {
    std::vector<Probe> made;
    for (int i = 0; i < count; ++i) made.emplace_back(prefix + std::to_string(i));
    return made;
  };
  // Record i is expected to carry the number i * step: with every second record kept, step is 2
  // and kept[3] must read "worker 6".
  const auto expectIntact = [](const std::vector<Probe>& records, const char* prefix, int step) {
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].text(), prefix + std::to_string(i * step)) << "record " << i;
    }
  };
  std::vector<Probe> fromWorker;
  // Joined at once, so the threads take turns and do not overlap. The vectors have no lock and the
  // probe's counters are plain ints, so running them side by side would be a data race.
  std::thread([&] { fromWorker = make("worker ", 64); }).join();
  std::vector<Probe> kept;
  // Moves out the 32 even-numbered records. The odd ones are released by the clear below, on a
  // thread other than the one that made them.
  for (size_t i = 0; i < fromWorker.size(); i += 2) kept.push_back(std::move(fromWorker[i]));
  fromWorker.clear();  // this thread keeps some of the worker's blocks
  // Needs 64 implementations, more than were just released. If a block still in use were handed
  // out, one of the kept texts would be overwritten.
  const std::vector<Probe> remade = make("main ", 64);
  expectIntact(kept, "worker ", 2);
  expectIntact(remade, "main ", 1);

  std::vector<Probe> copies;
  std::thread([&] {
    // Takes over the main thread's records, so that the clear releases them on this thread, just
    // before the copies need room.
    std::vector<Probe> handed = std::move(kept);
    handed.clear();
    copies = remade;  // out of the blocks this thread just kept
    Probe spare = copies.front();
  }).join();
  expectIntact(copies, "main ", 1);
  expectIntact(remade, "main ", 1);
}

// The same rules on a record with a text and a sequence field.
TEST(BitmapInfoCopies, CopiesShareNothingWithTheirSource) {
  const BitmapInfo source = FullBitmapInfo();
  BitmapInfo copy(source);
  copy.setRipUnitId("other");
  copy.setThumbnails({});
  EXPECT_EQ(source, FullBitmapInfo());

  BitmapInfo assigned;
  assigned = source;
  auto thumbnails = assigned.getThumbnails();
  // Changes only the copy that the getter returned; the record sees the new width once the
  // sequence is set again.
  thumbnails[0].setWidth(99);
  assigned.setThumbnails(thumbnails);
  EXPECT_EQ(source, FullBitmapInfo());
  EXPECT_EQ(assigned.getThumbnails()[0].getWidth(), 99);
}

TEST(BitmapInfoCopies, SelfAssignmentAndMovesKeepEveryField) {
  BitmapInfo info = FullBitmapInfo();
  BitmapInfo& same = info;
  info = same;
  EXPECT_EQ(info, FullBitmapInfo());
  info = std::move(same);
  EXPECT_EQ(info, FullBitmapInfo());

  BitmapInfo moved(std::move(info));
  EXPECT_EQ(moved, FullBitmapInfo());
  BitmapInfo target;
  target = std::move(moved);
  EXPECT_EQ(target, FullBitmapInfo());
  info = target;
  EXPECT_EQ(info, FullBitmapInfo()) << "a moved-from record takes a new value";
}

TEST(BitmapInfoCopies, AccessorsCopyTextsAndThumbnailsInAndOut) {
  BitmapInfo info;
  std::vector<ThumbnailInfo> given{Thumbnail(1, 2, 3)};
  info.setThumbnails(given);
  given[0].setWidth(7);
  EXPECT_EQ(info.getThumbnails()[0].getWidth(), 1) << "the setter stores clones";
  // Writes to a temporary that is gone at the end of the statement, so the stored width stays 1.
  info.getThumbnails()[0].setWidth(8);
  EXPECT_EQ(info.getThumbnails()[0].getWidth(), 1) << "the getter returns clones";

  info.setRipUnitId("unit");
  info.setRipUnitId(info.getRipUnitId());
  EXPECT_EQ(info.getRipUnitId(), "unit");
}

}  // namespace
}  // namespace zubi_test
