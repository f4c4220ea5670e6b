#pragma once

namespace qor::vorkit::kep2 {

// Base of every runtime object that has an identity: stubs, proxies, messages.
class NonCopyable {
 public:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;

 protected:
  NonCopyable() = default;
  ~NonCopyable() = default;
};

}  // namespace qor::vorkit::kep2
