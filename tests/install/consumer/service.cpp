// A service built against an installed zubi: answers getRipUnitId with its
// argument, writes "ready", and serves until its standard input closes.
#include <iostream>
#include <memory>
#include <string>

#include "kep2/Errors.h"
#include "zubi/IZub.h"

using namespace qor::iface::zubi;

// Publish calls shared_from_this, so an instance must already be owned by a shared_ptr, as main's
// make_shared arranges.
class NamedZub : public IZub, public std::enable_shared_from_this<NamedZub> {
 public:
  explicit NamedZub(std::string ripUnitId) : ripUnitId_(std::move(ripUnitId)) {}
  void Publish() { RegisterServer(shared_from_this()); }
  static void Withdraw() { UnregisterServer(); }

  std::shared_ptr<IBitmap> attach(int, const std::string&) override { return nullptr; }
  // Makes no bitmap: the caller gets a null pointer and the id 0, with the unit id as the one real
  // result.
  std::shared_ptr<IBitmap> create(const BitmapInfo&, int& bitmapId, std::string& ripUnitId) override {
    bitmapId = 0;
    ripUnitId = ripUnitId_;
    return nullptr;
  }
  std::string getRipUnitId() override { return ripUnitId_; }

 private:
  const std::string ripUnitId_;
};

int main(int argc, char** argv) {
  auto service = std::make_shared<NamedZub>(argc > 1 ? argv[1] : "consumer");
  try {
    service->Publish();
  } catch (const qor::vorkit::kep2::ListenError& error) {
    std::cerr << "consumer service: " << error.what() << '\n';
    return 1;
  }
  // Written only after Publish succeeded, and flushed by endl, so a process waiting on a pipe sees
  // it at once.
  std::cout << "ready" << std::endl;
  std::string line;
  // The lines themselves are ignored; the loop just blocks until end of input.
  while (std::getline(std::cin, line)) {
  }
  NamedZub::Withdraw();
  return 0;
}
