#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace qor::vorkit::kep2 {

// A read past the end of a message. Every decoder relies on it: a truncated or
// hostile message ends in this exception, never in a read out of bounds.
class ReadPastEnd : public std::out_of_range {
 public:
  // `requested` bytes were asked for where `remaining` were left.
  ReadPastEnd(unsigned int requested, unsigned int remaining);
  unsigned int requested() const noexcept { return requested_; }  // bytes asked for
  unsigned int remaining() const noexcept { return remaining_; }  // bytes there were

 private:
  unsigned int requested_;
  unsigned int remaining_;
};

// A write past the size a message was allocated with: the writer computed the
// size wrongly. Messages never grow.
class WritePastEnd : public std::length_error {
 public:
  // `requested` bytes were written where `remaining` were left.
  WritePastEnd(unsigned int requested, unsigned int remaining);
};

// The runtime could not give a connection to a service (absent, refused, not
// listening). The message names the service; the caller may retry.
class ConnectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The runtime could not start serving a service: another live server holds
// it, its runtime directory is refused, or a setting is malformed. The
// message names the service and the path concerned.
class ListenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A peer broke the runtime's protocol (unknown object, oversized frame, ...).
// The runtime closes that one connection.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The service's implementation failed while serving a request and the service
// answered with its error in place of a reply. what() reads
// "<service>: <operation> failed in the service: <text>". The connection
// stays usable.
class RemoteError : public std::runtime_error {
 public:
  // The error `text` of `operation` (such as "Bitmap.getInfo") in `service`.
  RemoteError(const std::string& service, const std::string& operation, const std::string& text);
  const std::string& service() const noexcept { return service_; }  // the service that answered
  const std::string& operation() const noexcept { return operation_; }  // the operation that failed
  const std::string& text() const noexcept { return text_; }  // the service's text

 private:
  std::string service_;
  std::string operation_;
  std::string text_;
};

// A call's deadline passed before its reply came. what() reads
// "<service>: <operation> got no reply within <seconds> s". The connection
// stays usable: the reply that comes later is dropped.
class CallTimeout : public std::runtime_error {
 public:
  // `operation` of `service` gave up after waiting `waited`.
  CallTimeout(const std::string& service, const std::string& operation, std::chrono::steady_clock::duration waited);
  const std::string& service() const noexcept { return service_; }  // the service called
  const std::string& operation() const noexcept { return operation_; }  // the operation that got no reply
  std::chrono::steady_clock::duration waited() const noexcept { return waited_; }  // how long the call waited

 private:
  std::string service_;
  std::string operation_;
  std::chrono::steady_clock::duration waited_;
};

// A call on a connection that has ended, where the process chose to be told
// (LostConnection.h) rather than ended. what() reads
// "<service>: <operation>: the connection to the service was lost".
class ConnectionLost : public std::runtime_error {
 public:
  // `operation` of `service` was called on a connection that has ended.
  ConnectionLost(const std::string& service, const std::string& operation);
  const std::string& service() const noexcept { return service_; }  // the service the connection went to
  const std::string& operation() const noexcept { return operation_; }  // the operation called

 private:
  std::string service_;
  std::string operation_;
};

}  // namespace qor::vorkit::kep2
