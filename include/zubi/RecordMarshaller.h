#pragma once

// The wire forms shared by the records and their sequences.
//
//   record                                sequence
//   offset  bytes  field                  offset  bytes         field
//   0       ...    each field in field    0       4             count n, signed
//                  order, in its own      4       the elements  each record in
//                  encoding                                     index order
//
// Nothing is tagged, padded or aligned. SizeOf and Encode read the record's
// fields in place and allocate nothing.

#include <vector>

#include "zubi/Platform.h"

namespace qor::iface::zubi {

template <class Record>
class RecordMarshaller : public ValueMarshaller<RecordMarshaller<Record>, Record, const Record&> {
 public:
  // The sum of the fields' sizes; std::length_error beyond INT_MAX.
  static int SizeOf(const Record& value);
  static void Put(ByteStream& stream, const Record& value);
  // A default record whose fields are then read in order. A message that ends
  // early ends in kep2::ReadPastEnd.
  static Record Take(ByteStream& stream);
};

template <class Element>
class SequenceMarshaller
    : public ValueMarshaller<SequenceMarshaller<Element>, std::vector<Element>, const std::vector<Element>&> {
 public:
  // 4 plus the elements' sizes; std::length_error beyond INT_MAX.
  static int SizeOf(const std::vector<Element>& values);
  static void Put(ByteStream& stream, const std::vector<Element>& values);
  // A count of zero or less is the empty sequence. The count is a peer's
  // claim: room is reserved only for as many elements as the message still
  // has bytes for, so a false count ends in kep2::ReadPastEnd and never in a
  // large allocation.
  static std::vector<Element> Take(ByteStream& stream);
};

}  // namespace qor::iface::zubi
