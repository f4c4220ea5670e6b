/*
 * Round-trip tests for the byte formats that carry ledgers, event batches, server identities and
 * control requests. Sample values go through an Encode function into bytes, then through a
 * ByteStream into the matching Decode function, and the result is compared field by field. Other
 * tests damage the encoded bytes by cutting, lengthening or overwriting them and expect a
 * ProtocolError. Several of these write at fixed offsets, so a change to the field order or widths
 * must be carried into them. Limits on size and content are covered on the sending side, which
 * shortens or replaces, and on the receiving side, which refuses.
 */
#include "control/ControlMessages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kep2/ByteStream.h"
#include "kep2/Errors.h"

namespace qor::vorkit::kep2 {
namespace {

using testing::HasSubstr;

// The peer triple is uid, gid, pid. One connection has two stubs and the other has none and is
// marked as control, so filled and empty stub lists and both flag values pass through the encoder.
Ledger TwoConnections() {
  Ledger ledger;
  ledger.connections.push_back({7, {1000, 100, 4242}, "printer-ui", false, {{0, "Zub", 2}, {3, "Bitmap", 1}}});
  ledger.connections.push_back({9, {0, 0, 17}, "zubictl", true, {}});
  return ledger;
}

// The two events complement each other: the first has results but no arguments, the second
// arguments but no results, so a decoder that mixed up the two byte fields would be noticed.
MonitorBatch TwoEvents() {
  MonitorBatch batch;
  batch.dropped = 5;
  MonitorEvent first;
  first.timeNs = 1700000000123456789;
  first.connection = 7;
  first.requestId = 12;
  first.objectId = 3;
  first.method = 0;
  first.operation = "Bitmap.getInfo";
  first.requestSize = 9;
  first.replySize = 80;
  first.durationNs = 41000;
  first.results = {0, 1, 2, 0xff};
  // Copied only once the first event is complete, so fields not changed below, such as the time
  // and the operation, are equal in both.
  MonitorEvent second = first;
  second.arguments = {7, 0, 0, 0};
  second.results.clear();
  second.requestId = 13;
  second.outcome = MonitorEvent::Outcome::kError;
  second.error = "no such bitmap";
  batch.events = {first, second};
  return batch;
}

// Tries each proper prefix, from zero bytes up to one byte short, and then the whole message with
// a zero appended. The last step passes only if the decoder checks that nothing is left over after
// its final field. The intact message is not decoded here; the round-trip tests do that.
template <class Decoder>
void ExpectEveryShortenedFormRefused(const std::vector<unsigned char>& whole, Decoder decode) {
  for (size_t length = 0; length < whole.size(); ++length) {
    auto stream = ByteStream::FromBytes({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)});
    EXPECT_THROW(decode(*stream), ProtocolError) << "first " << length << " of " << whole.size() << " bytes";
  }
  std::vector<unsigned char> longer = whole;
  longer.push_back(0);
  EXPECT_THROW(decode(*ByteStream::FromBytes(longer)), ProtocolError) << "one byte too many";
}

TEST(ControlMessages, ALedgerComesBackAsItWasSent) {
  // The temporary stream is gone after this statement, so the decoded ledger must not refer into
  // it.
  Ledger decoded = DecodeLedger(*ByteStream::FromBytes(EncodeLedger(TwoConnections())));
  ASSERT_EQ(decoded.connections.size(), 2u);
  const LedgerConnection& first = decoded.connections[0];
  EXPECT_EQ(first.number, 7u);
  EXPECT_EQ(first.peer.uid, 1000u);
  EXPECT_EQ(first.peer.gid, 100u);
  EXPECT_EQ(first.peer.pid, 4242);
  EXPECT_EQ(first.program, "printer-ui");
  EXPECT_FALSE(first.control);
  ASSERT_EQ(first.stubs.size(), 2u);
  EXPECT_EQ(first.stubs[1].objectId, 3);
  EXPECT_EQ(first.stubs[1].interfaceName, "Bitmap");
  EXPECT_EQ(first.stubs[1].referenceCount, 1);
  EXPECT_TRUE(decoded.connections[1].control);
  EXPECT_FALSE(decoded.truncated);
}

TEST(ControlMessages, EventsComeBackAsTheyWereSent) {
  MonitorBatch decoded = DecodeEvents(*ByteStream::FromBytes(EncodeEvents(TwoEvents())));
  EXPECT_EQ(decoded.dropped, 5u);
  ASSERT_EQ(decoded.events.size(), 2u);
  // This time needs 64 bits and has more digits than a double holds exactly, so any detour through
  // a narrower or floating type would show.
  EXPECT_EQ(decoded.events[0].timeNs, 1700000000123456789);
  EXPECT_EQ(decoded.events[0].operation, "Bitmap.getInfo");
  EXPECT_EQ(decoded.events[0].replySize, 80u);
  EXPECT_EQ(decoded.events[0].durationNs, 41000u);
  EXPECT_EQ(decoded.events[1].outcome, MonitorEvent::Outcome::kError);
  EXPECT_EQ(decoded.events[1].error, "no such bitmap");
  EXPECT_TRUE(decoded.events[0].arguments.empty());
  EXPECT_EQ(decoded.events[0].results, (std::vector<unsigned char>{0, 1, 2, 0xff}));
  EXPECT_EQ(decoded.events[1].arguments, (std::vector<unsigned char>{7, 0, 0, 0}));
  EXPECT_TRUE(decoded.events[1].results.empty());
}

TEST(ControlMessages, AnEventCarriesAtMostTheFirstBytesOfItsMessages) {
  MonitorBatch batch;
  batch.events.resize(1);
  // The two fields exceed the limit by different amounts, 10 and 1, so the smallest excess is
  // covered as well. Encoding cuts them without an error and keeps the front part.
  batch.events[0].arguments.assign(kMonitoredBytes + 10, 'a');
  batch.events[0].results.assign(kMonitoredBytes + 1, 'r');
  std::vector<unsigned char> bytes = EncodeEvents(batch);
  MonitorBatch decoded = DecodeEvents(*ByteStream::FromBytes(bytes));
  EXPECT_EQ(decoded.events[0].arguments, std::vector<unsigned char>(kMonitoredBytes, 'a'));
  EXPECT_EQ(decoded.events[0].results, std::vector<unsigned char>(kMonitoredBytes, 'r'));

  // A peer claiming more is refused: the results' length is the last field but its bytes.
  const size_t resultsLengthAt = bytes.size() - kMonitoredBytes - 4;
  // Lengths are little-endian. Only the two low bytes are rewritten, which suffices while the
  // limit plus one fits in 16 bits: a limit of 256 would give 257, written as 1, 1.
  bytes[resultsLengthAt] = static_cast<unsigned char>(kMonitoredBytes + 1);
  bytes[resultsLengthAt + 1] = static_cast<unsigned char>((kMonitoredBytes + 1) >> 8);
  // Supplies the extra byte that the new length claims. Without it the message would be refused as
  // too short and the limit itself would go untested.
  bytes.push_back('r');
  EXPECT_THROW(DecodeEvents(*ByteStream::FromBytes(bytes)), ProtocolError);
}

TEST(ControlMessages, AServersIdentityComesBackAsItWasSentAndUnknownFlagsAreRefused) {
  ServerIdentity identity;
  identity.process = {999, 998, 4242};
  identity.socketHandedOver = true;
  identity.program = "bitmap-service";
  const std::vector<unsigned char> bytes = EncodeIdentity(identity);
  ServerIdentity decoded = DecodeIdentity(*ByteStream::FromBytes(bytes));
  EXPECT_EQ(decoded.process.pid, 4242);
  EXPECT_EQ(decoded.process.uid, 999u);
  EXPECT_EQ(decoded.process.gid, 998u);
  EXPECT_TRUE(decoded.socketHandedOver);
  EXPECT_EQ(decoded.program, "bitmap-service");
  ExpectEveryShortenedFormRefused(bytes, [](ByteStream& in) { DecodeIdentity(in); });

  std::vector<unsigned char> flagged = bytes;
  // Offset 12 is three fields of four bytes each. The value 3 sets two bits while the identity has
  // a single flag, so at least one of them is unknown.
  flagged[12] = 3;  // the flags follow pid, uid and gid
  EXPECT_THROW(DecodeIdentity(*ByteStream::FromBytes(flagged)), ProtocolError);
}

TEST(ControlMessages, EveryShortenedOrLengthenedMessageIsRefused) {
  ExpectEveryShortenedFormRefused(EncodeLedger(TwoConnections()), [](ByteStream& in) { DecodeLedger(in); });
  ExpectEveryShortenedFormRefused(EncodeEvents(TwoEvents()), [](ByteStream& in) { DecodeEvents(in); });
  ExpectEveryShortenedFormRefused(EncodeSubscribed(4096), [](ByteStream& in) { DecodeSubscribed(in); });
  ExpectEveryShortenedFormRefused(EncodeControlRequest(ControlOperation::kNextEvents),
                                  [](ByteStream& in) { DecodeControlRequest(in); });
}

TEST(ControlMessages, CountsAndLengthsBeyondTheMessageAreRefusedBeforeAnythingIsMade) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  // Counts are little-endian. In the first case four flag bytes precede the count, in the third an
  // eight-byte dropped counter does.
  const Case cases[] = {
      {"a ledger claiming 2^32-1 connections", {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
      {"unknown ledger flags", {2, 0, 0, 0, 0, 0, 0, 0}},
      {"an event batch claiming 2^32-1 events", {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const Case& c : cases) {
    // Each input is given to both decoders, and the one it was not written for must refuse it too.
    // The third case read as a ledger has flags 0 and count 0, then four bytes too many; the first
    // two read as events end before the count.
    EXPECT_THROW(DecodeLedger(*ByteStream::FromBytes(c.bytes)), ProtocolError) << c.what;
    EXPECT_THROW(DecodeEvents(*ByteStream::FromBytes(c.bytes)), ProtocolError) << c.what;
  }
}

TEST(ControlMessages, TextsThatAreNotPrintableAreRefusedAndNeverSent) {
  Ledger ledger = TwoConnections();
  ledger.connections[0].program = "evil\x1b[2J";
  // Encoding does not fail on the escape byte but puts one question mark in its place, so the
  // length stays the same and the printable rest, "[2J", survives.
  Ledger decoded = DecodeLedger(*ByteStream::FromBytes(EncodeLedger(ledger)));
  EXPECT_EQ(decoded.connections[0].program, "evil?[2J");

  std::vector<unsigned char> bytes = EncodeLedger(TwoConnections());
  // The program name's first byte follows flags, count, number, uid, gid, pid, control flag and length.
  const size_t programAt = 4 + 4 + 8 + 4 + 4 + 4 + 1 + 4;
  // The offsets add up to 33. The length before it is untouched, so the message stays well formed
  // and only the character can be the reason for refusal. Bytes are patched here because the
  // encoder would have replaced the line end.
  bytes[programAt] = '\n';
  // A plain EXPECT_THROW would also accept a ProtocolError raised for another reason, so the text
  // of the error is checked too.
  try {
    DecodeLedger(*ByteStream::FromBytes(bytes));
    ADD_FAILURE() << "a program name with a line end was taken";
  } catch (const ProtocolError& error) {
    EXPECT_THAT(error.what(), HasSubstr("not printable"));
  }
}

TEST(ControlMessages, ALedgerTooLargeForOneAnswerIsCutAndSaysSo) {
  Ledger ledger;
  LedgerConnection connection{1, {0, 0, 1}, "busy", false, {}};
  // A thousand names of 100 characters make each connection at least 100,000 bytes, and twenty of
  // them over 2,000,000, which is meant to exceed kMaxLedgerBytes while one connection still fits.
  for (int i = 0; i < 1000; ++i) connection.stubs.push_back({i, std::string(100, 'B'), 1});
  for (int i = 0; i < 20; ++i) ledger.connections.push_back(connection);
  std::vector<unsigned char> bytes = EncodeLedger(ledger);
  EXPECT_LE(bytes.size(), kMaxLedgerBytes);
  // Decoding without an error shows that the cut leaves a consistent message, whose count matches
  // the connections actually in it.
  Ledger decoded = DecodeLedger(*ByteStream::FromBytes(bytes));
  EXPECT_TRUE(decoded.truncated);
  EXPECT_LT(decoded.connections.size(), ledger.connections.size());
  EXPECT_GT(decoded.connections.size(), 0u);
}

TEST(ControlMessages, OnlyWellFormedControlRequestsAreServed) {
  for (ControlOperation operation :
       {ControlOperation::kReadLedger, ControlOperation::kSubscribe, ControlOperation::kNextEvents}) {
    EXPECT_EQ(DecodeControlRequest(*ByteStream::FromBytes(EncodeControlRequest(operation))), operation);
  }
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  // A request is nine bytes: a four-byte object id, one module byte and a four-byte operation,
  // little-endian. Each case departs from a valid request in one field only.
  const Case cases[] = {
      {"another object", {1, 0, 0, 0, kControlModuleId, 1, 0, 0, 0}},
      {"another module", {0, 0, 0, 0, 2, 1, 0, 0, 0}},
      {"operation 0", {0, 0, 0, 0, kControlModuleId, 0, 0, 0, 0}},
      {"operation 4", {0, 0, 0, 0, kControlModuleId, 4, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_THROW(DecodeControlRequest(*ByteStream::FromBytes(c.bytes)), ProtocolError) << c.what;
}

}  // namespace
}  // namespace qor::vorkit::kep2
