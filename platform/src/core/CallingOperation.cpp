/*
 * Notes per thread which operation is being called, with its reply discard and kind, for code
 * further down the call to read. Scopes nest: each destructor restores what its constructor saved,
 * so they must end in reverse order on the same thread.
 */
#include "kep2/CallingOperation.h"

namespace qor::vorkit::kep2 {
namespace {
thread_local const char* currentName = nullptr;
thread_local CallingOperation::ReplyDiscard currentDiscard = nullptr;
thread_local CallingOperation::Kind currentKind = CallingOperation::Kind::kCall;
}  // namespace

CallingOperation::CallingOperation(const char* name, ReplyDiscard discard, Kind kind) noexcept
    : saved_{currentName, currentDiscard, currentKind} {
  // Only the pointer is kept, so the name must outlive the scope.
  currentName = name;
  currentDiscard = discard;
  currentKind = kind;
}

CallingOperation::~CallingOperation() {
  currentName = saved_.name;
  currentDiscard = saved_.discard;
  currentKind = saved_.kind;
}

const char* CallingOperation::Current() noexcept { return currentName; }

CallingOperation::ReplyDiscard CallingOperation::CurrentDiscard() noexcept { return currentDiscard; }

bool CallingOperation::CurrentIsRelease() noexcept { return currentKind == Kind::kRelease; }

}  // namespace qor::vorkit::kep2
