#include "kep2/CallingOperation.h"

namespace qor::vorkit::kep2 {
namespace {
thread_local const char* current = nullptr;
}  // namespace

CallingOperation::CallingOperation(const char* name) noexcept : saved_(current) { current = name; }

CallingOperation::~CallingOperation() { current = saved_; }

const char* CallingOperation::Current() noexcept { return current; }

}  // namespace qor::vorkit::kep2
