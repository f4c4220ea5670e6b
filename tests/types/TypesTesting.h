/*
 * Gives the type tests one include for the record builders and marshaller helpers, and adds a
 * table-driven check of ordering. A test lists pairs of records with the expected relation of the
 * first to the second, and ExpectOrders derives the result of each comparison from that one value.
 */
#pragma once

// Builders and checks shared by the tests of the interface data types.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "MarshallerTesting.h"
#include "RecordBuilders.h"
#include "RecordingConnection.h"
#include "zubi/BitmapData.h"
#include "zubi/BitmapInfo.h"
#include "zubi/FileInfo.h"
#include "zubi/ThumbnailFileInfo.h"
#include "zubi/ThumbnailInfo.h"

namespace zubi_test {

using namespace qor::iface::zubi;

enum class Order { kLess, kEqual, kGreater };

template <class Record>
struct OrderCase {
  const char* name;
  Record a;
  Record b;
  Order order;
};

// Checks equals, lessThan and all six operators, both ways round.
template <class Record>
void ExpectOrders(std::initializer_list<OrderCase<Record>> cases) {
  for (const OrderCase<Record>& c : cases) {
    SCOPED_TRACE(c.name);
    const bool less = c.order == Order::kLess;
    const bool equal = c.order == Order::kEqual;
    const bool greater = c.order == Order::kGreater;
    EXPECT_EQ(c.a.equals(c.b), equal);
    EXPECT_EQ(c.a.lessThan(c.b), less);
    // Asked in reverse, lessThan must be true only for kGreater; for an equal pair both directions
    // are false.
    EXPECT_EQ(c.b.lessThan(c.a), greater);
    EXPECT_EQ(c.a == c.b, equal);
    EXPECT_EQ(c.b == c.a, equal);
    EXPECT_EQ(c.a != c.b, !equal);
    EXPECT_EQ(c.a < c.b, less);
    // Not greater means less or equal, so an equal pair expects true here and from >= below.
    EXPECT_EQ(c.a <= c.b, !greater);
    EXPECT_EQ(c.a > c.b, greater);
    EXPECT_EQ(c.a >= c.b, !less);
  }
}

}  // namespace zubi_test
