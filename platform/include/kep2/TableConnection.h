#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kep2/ConnectionHandler.h"
#include "kep2/ObjectTable.h"

namespace qor::vorkit::kep2 {

// A connection whose stub and proxy operations are those of an ObjectTable.
// Transports (and test doubles) derive from it and supply the messages.
class TableConnection : public ConnectionHandler {
 public:
  std::shared_ptr<IStub> GetStub(int id) override;
  std::shared_ptr<IStub> GetOrCreateStub(void* key, std::string name, StubFactory factory) override;
  std::shared_ptr<IProxy> GetOrCreateProxy(int id, ProxyFactory factory) override;
  void RemoveProxy(int id) override;
  void DecreaseStubReferenceCount(std::shared_ptr<IStub> stub, int n, std::string name) override;

  //@{
  // The connection's stub and proxy tables.
  ObjectTable& Objects() { return objects_; }
  const ObjectTable& Objects() const { return objects_; }
  //@}

 private:
  ObjectTable objects_;
};

}  // namespace qor::vorkit::kep2
