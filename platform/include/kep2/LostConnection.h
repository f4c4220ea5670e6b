#pragma once

namespace qor::vorkit::kep2 {

// What a call on a connection that has ended does, for the whole process.
//
// kFatalReport (the default): an operation with results ends the process
// with the lost-connection fatal report; one without returns quietly.
// kThrow: every call that waits for a reply throws ConnectionLost, so that
// the process can connect again (IZub::Connect) once the service is back.
// A proxy's release in its destructor drops it.
//
// KEP2_LOST_CONNECTION=throw (or =fatal) chooses it at connect time for a
// process that has not called SetLostConnection; another value makes
// connecting fail, naming the variable.
enum class LostConnection { kFatalReport, kThrow };

// Overrides the variable from now on, for connections made before too.
void SetLostConnection(LostConnection choice) noexcept;

// What a call on a lost connection does now: the choice set, else `fromEnvironment`.
LostConnection CurrentLostConnection(LostConnection fromEnvironment) noexcept;

}  // namespace qor::vorkit::kep2
