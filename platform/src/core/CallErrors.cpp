/*
 * Builds the exceptions for a call that timed out or lost its connection. Service and operation go
 * into the message and are also kept as fields, so that a handler need not parse the text.
 */
#include <cstdio>

#include "kep2/Errors.h"

namespace qor::vorkit::kep2 {
namespace {

// Seconds with three decimals: 1500 ms becomes "1.500".
std::string Seconds(std::chrono::steady_clock::duration waited) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(waited).count());
  return text;
}

}  // namespace

CallTimeout::CallTimeout(const std::string& service, const std::string& operation,
                         std::chrono::steady_clock::duration waited)
    : std::runtime_error(service + ": " + operation + " got no reply within " + Seconds(waited) + " s"),
      service_(service),
      operation_(operation),
      waited_(waited) {}

ConnectionLost::ConnectionLost(const std::string& service, const std::string& operation)
    : std::runtime_error(service + ": " + operation + ": the connection to the service was lost"),
      service_(service),
      operation_(operation) {}

}  // namespace qor::vorkit::kep2
