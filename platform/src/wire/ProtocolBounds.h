#pragma once

#include <cstddef>
#include <cstdint>

namespace qor::vorkit::kep2 {

// What one peer can make the other take, hold or print, in one place.
inline constexpr uint32_t kMaxSetupLength = 64 * 1024;  // a setup frame's payload
inline constexpr size_t kMaxOperationLength = 128;  // an operation's name, in an error reply or an event
inline constexpr size_t kMaxErrorTextLength = 1024;  // what failed, in an error reply or an event
inline constexpr size_t kMaxReasonLength = 1024;  // a refusal's reason, as a client passes it on
inline constexpr size_t kMaxChecksumLength = 128;  // the protocol checksum of a welcome
inline constexpr size_t kMaxProgramLength = 64;  // a peer's program name in the ledger
inline constexpr size_t kMaxInterfaceNameLength = 128;  // a stub's interface name in the ledger
inline constexpr size_t kMaxLedgerBytes = 1u << 20;  // one ledger answer
inline constexpr size_t kMaxEventsPerBatch = 512;  // one batch of monitor events
// The message bytes in one monitor event: kMonitoredBytes, public in
// kep2/ServiceControl.h, since monitors decode them.

}  // namespace qor::vorkit::kep2
