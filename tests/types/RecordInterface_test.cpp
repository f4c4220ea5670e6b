/*
 * Runs the same two tests on five record types. A small case struct for each type names the record
 * and builds a value that orders after the default one; the typed suite hands that struct to the
 * tests, which compare the two values. A new record type joins by adding such a struct and listing
 * it in the suite's types.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <type_traits>

#include "TypesTesting.h"

namespace zubi_test {
namespace {

// Each record with a record that orders after its default.
struct ThumbnailInfoCase {
  using Record = ThumbnailInfo;
  static Record Larger() { return Thumbnail(1, 0, 0); }
};
struct ThumbnailFileInfoCase {
  using Record = ThumbnailFileInfo;
  // Only the offset, the third field, differs from the default, so the comparison must get past
  // two equal fields.
  static Record Larger() { return FileThumbnail(0, 0, 1, 0); }
};
struct BitmapInfoCase {
  using Record = BitmapInfo;
  static Record Larger() { return FullBitmapInfo(); }
};
struct BitmapDataCase {
  using Record = BitmapData;
  static Record Larger() { return Data(1, 0); }
};
struct FileInfoCase {
  using Record = FileInfo;
  static Record Larger() { return File("f", 0, 0); }
};

template <class Case>
class RecordInterface : public testing::Test {};

using Cases = testing::Types<ThumbnailInfoCase, ThumbnailFileInfoCase, BitmapInfoCase, BitmapDataCase, FileInfoCase>;
// Naming the default generator gives the macro's variable argument a value, which pedantic
// compilers want.
TYPED_TEST_SUITE(RecordInterface, Cases, testing::internal::DefaultNameGenerator);

// Returning empty braces compiles only while the default constructor is not explicit.
template <class Record>
Record ReturnedFromBraces() {
  return {};
}

template <class Record>
std::string TextOfArgument(const Record& record) {
  return record.toString();
}

TYPED_TEST(RecordInterface, IsNoAggregateAndEmptyBracesMakeADefaultRecord) {
  using Record = typename TypeParam::Record;
  // Braces on an aggregate would fill its members directly, without going through a constructor.
  static_assert(!std::is_aggregate_v<Record>);
  const Record braced{};
  const Record made;
  EXPECT_EQ(braced.toString(), made.toString());
  EXPECT_EQ(ReturnedFromBraces<Record>().toString(), made.toString());
  // The record type must be spelled out, since nothing can be deduced from empty braces.
  EXPECT_EQ(TextOfArgument<Record>({}), made.toString());
}

TYPED_TEST(RecordInterface, OperatorsAreFreeFunctionsOfTheNamespace) {
  using Record = typename TypeParam::Record;
  using Comparison = bool (*)(const Record&, const Record&);
  using Insertion = std::ostream& (*)(std::ostream&, const Record&);
  // The pointer type picks the right overload from the set. A member operator, or a friend
  // declared only inside its class, could not be named in this way, so these lines fail to compile
  // if an operator moves there.
  const Comparison eq = &qor::iface::zubi::operator==;
  const Comparison ne = &qor::iface::zubi::operator!=;
  const Comparison lt = &qor::iface::zubi::operator<;
  const Comparison le = &qor::iface::zubi::operator<=;
  const Comparison gt = &qor::iface::zubi::operator>;
  const Comparison ge = &qor::iface::zubi::operator>=;
  const Insertion insert = &qor::iface::zubi::operator<<;

  const Record small;
  const Record large = TypeParam::Larger();
  EXPECT_TRUE(eq(small, Record()));
  EXPECT_FALSE(eq(small, large));
  EXPECT_TRUE(ne(small, large));
  EXPECT_TRUE(lt(small, large));
  // Equal arguments check the "or equal" half, which a plain less-than would fail.
  EXPECT_TRUE(le(small, small));
  EXPECT_FALSE(gt(small, large));
  EXPECT_TRUE(ge(large, small));
  std::ostringstream out;
  insert(out, large);
  EXPECT_EQ(out.str(), large.toString());
}

}  // namespace
}  // namespace zubi_test
