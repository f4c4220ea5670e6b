#pragma once

#include <memory>

namespace qor::vorkit::kep2 {

class ByteStream;
class ConnectionHandler;

// The operation ("Bitmap.getInfo") whose request the calling thread is
// sending, for the runtime's lines about it and for what the runtime does
// with its reply when the caller has stopped waiting for it. A proxy names it
// around its Send; the name must outlive the scope (a literal). Scopes nest
// per thread.
class CallingOperation {
 public:
  // Decodes and drops what a reply holds, so that the references in a reply
  // that came after its caller gave up are released.
  using ReplyDiscard = void (*)(std::shared_ptr<ByteStream> reply, const std::shared_ptr<ConnectionHandler>& connection);

  // A release must reach the service whatever its caller does: it is never
  // withdrawn, and goes without waiting on a connection whose service has
  // stopped answering.
  enum class Kind { kCall, kRelease };

  // Names `name` (null: none) until the scope ends. `discard` (null: the
  // reply holds no references) is what a late reply goes through.
  explicit CallingOperation(const char* name, ReplyDiscard discard = nullptr, Kind kind = Kind::kCall) noexcept;
  // Names the enclosing scope's operation again.
  ~CallingOperation();
  CallingOperation(const CallingOperation&) = delete;
  CallingOperation& operator=(const CallingOperation&) = delete;

  // The innermost scope's name on this thread, or null.
  static const char* Current() noexcept;
  // The innermost scope's discard, or null.
  static ReplyDiscard CurrentDiscard() noexcept;
  // Whether the innermost scope is a release.
  static bool CurrentIsRelease() noexcept;

 private:
  struct State {
    const char* name;
    ReplyDiscard discard;
    Kind kind;
  };
  const State saved_;
};

}  // namespace qor::vorkit::kep2
