#pragma once

namespace qor::vorkit::kep2 {

// The operation ("Bitmap.getInfo") whose request the calling thread is
// sending, for the runtime's lines about it. A proxy names it around its Send;
// the name must outlive the scope (a literal). Scopes nest per thread.
class CallingOperation {
 public:
  // Names `name` (null: none) until the scope ends.
  explicit CallingOperation(const char* name) noexcept;
  // Names the enclosing scope's operation again.
  ~CallingOperation();
  CallingOperation(const CallingOperation&) = delete;
  CallingOperation& operator=(const CallingOperation&) = delete;

  // The innermost scope's name on this thread, or null.
  static const char* Current() noexcept;

 private:
  const char* const saved_;
};

}  // namespace qor::vorkit::kep2
