/*
 * Tracks the caller per thread. CallerScope keeps a pointer, so the credentials must outlive it,
 * while CurrentCaller hands out a copy.
 */
#include "kep2/PeerCredentials.h"

namespace qor::vorkit::kep2 {
namespace {
thread_local const PeerCredentials* currentCaller = nullptr;
}  // namespace

std::optional<PeerCredentials> CurrentCaller() {
  if (currentCaller == nullptr) return std::nullopt;
  return *currentCaller;
}

CallerScope::CallerScope(const PeerCredentials& caller) : previous_(currentCaller) { currentCaller = &caller; }

CallerScope::~CallerScope() { currentCaller = previous_; }

}  // namespace qor::vorkit::kep2
