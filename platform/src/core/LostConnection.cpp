/*
 * Holds one atomic choice for the whole process. Once set it overrides the value a caller passes
 * in; negative numbers are reserved for "not set".
 */
#include "kep2/LostConnection.h"

#include <atomic>

namespace qor::vorkit::kep2 {
namespace {
// -1 while no choice is set.
std::atomic<int> chosen{-1};
}  // namespace

void SetLostConnection(LostConnection choice) noexcept { chosen = static_cast<int>(choice); }

LostConnection CurrentLostConnection(LostConnection fromEnvironment) noexcept {
  const int choice = chosen.load();
  return choice < 0 ? fromEnvironment : static_cast<LostConnection>(choice);
}

}  // namespace qor::vorkit::kep2
