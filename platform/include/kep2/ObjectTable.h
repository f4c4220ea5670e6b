#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kep2/ConnectionHandler.h"

namespace qor::vorkit::kep2 {

// What the stub table holds for one stub, as listed for finding reference leaks.
struct StubEntry {
  int objectId;  // identifier on the connection
  std::string name;  // interface name
  int referenceCount;  // references the client holds
};

// The stub and proxy tables of one connection.
//
// One mutex guards both tables and every count operation on a stub, so a
// stub's IncreaseReferenceCount and DecreaseReferenceCount never overlap.
// Factories run under that mutex and must not call back into the table.
// Stubs leaving the table are destroyed after the mutex is released, so an
// implementation object that goes with them may call into the connection.
// A count operation that throws (a stub's count at its largest, a peer's
// release refused) leaves the table as it was.
class ObjectTable {
 public:
  // The stub with identifier `id`, or empty.
  std::shared_ptr<IStub> GetStub(int id) const;
  // The stub of the object at `key`, made by `factory` under a new identifier
  // when there is none; each call counts one reference more.
  std::shared_ptr<IStub> GetOrCreateStub(void* key, const std::string& name, const StubFactory& factory);
  // Registers a stub under an identifier the caller chose (the root, 0).
  void AddStub(std::shared_ptr<IStub> stub, int id, void* key, const std::string& name);
  // Drops `n` references; a stub left with none leaves the table.
  void DecreaseStubReferenceCount(const std::shared_ptr<IStub>& stub, int n);
  // Empties the stub table; the stubs are returned so that the caller drops
  // them where it chooses.
  std::vector<std::shared_ptr<IStub>> TakeAllStubs();
  // Every stub, for finding reference leaks.
  std::vector<StubEntry> ListStubs() const;

  // The live proxy of identifier `id`, made by `factory` when there is none.
  std::shared_ptr<IProxy> GetOrCreateProxy(int id, const ProxyFactory& factory);
  // Forgets the proxy of identifier `id`.
  void RemoveProxy(int id);
  // How many proxies the table refers to.
  size_t ProxyCount() const;

 private:
  struct Stub {
    std::shared_ptr<IStub> stub;
    void* key;
    std::string name;
    int referenceCount;
  };
  int FreshIdLocked();

  mutable std::mutex mutex_;
  std::map<int, Stub> stubs_;
  std::unordered_map<void*, int> idByKey_;
  std::unordered_map<int, std::weak_ptr<IProxy>> proxies_;
  int lastId_ = 0;
};

}  // namespace qor::vorkit::kep2
