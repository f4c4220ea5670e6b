#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "control/ControlPlane.h"
#include "kep2/ByteStream.h"
#include "wire/FrameSocket.h"
#include "wire/RequestTarget.h"

namespace qor::vorkit::kep2 {

// The monitors' view of one request being served. While nobody monitors the
// service it is one atomic load and nothing else. Finish tells how the
// request ended; a watch that goes without it (the connection was closed
// while serving) reports the request as closed.
class RequestWatch {
 public:
  // `request` is the whole request, `operation` the stub's name of the
  // operation, or null.
  RequestWatch(ControlPlane* plane, unsigned long long number, const FrameHeader& header, const RequestTarget& target,
               const ByteStream& request, const char* operation)
      : plane_(plane != nullptr && plane->Monitored() ? plane : nullptr) {
    if (plane_ != nullptr) Start(number, header, target, request, operation);
  }
  ~RequestWatch() {
    if (plane_ != nullptr) Publish(MonitorEvent::Outcome::kClosed, nullptr, "the connection was closed");
  }
  RequestWatch(const RequestWatch&) = delete;
  RequestWatch& operator=(const RequestWatch&) = delete;

  // `kind` is the frame answering the request (kReply, kNoReply, kError),
  // unused for a one-way request; `reply` the reply, if any; `error` the
  // text of an error frame.
  void Finish(FrameKind kind, const ByteStream* reply, const std::string& error = std::string()) {
    if (plane_ != nullptr) Publish(OutcomeOf(kind), reply, error);
  }

 private:
  void Start(unsigned long long number, const FrameHeader& header, const RequestTarget& target,
             const ByteStream& request, const char* operation);
  MonitorEvent::Outcome OutcomeOf(FrameKind kind) const;
  // Never throws: a monitor that cannot be told loses the event.
  void Publish(MonitorEvent::Outcome outcome, const ByteStream* reply, const std::string& error) noexcept;

  ControlPlane* plane_;
  bool oneWay_ = false;
  std::chrono::steady_clock::time_point started_;
  MonitorEvent event_;
};

}  // namespace qor::vorkit::kep2
