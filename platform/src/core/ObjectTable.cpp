#include "kep2/ObjectTable.h"

#include <climits>
#include <stdexcept>
#include <string>

#include "kep2/IProxy.h"
#include "kep2/IStub.h"

namespace qor::vorkit::kep2 {

std::shared_ptr<IStub> ObjectTable::GetStub(int id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = stubs_.find(id);
  return found == stubs_.end() ? nullptr : found->second.stub;
}

int ObjectTable::FreshIdLocked() {
  // 0 is the root and -1 stands for "no object"; neither is ever handed out.
  for (;;) {
    lastId_ = lastId_ == INT_MAX ? 1 : lastId_ + 1;
    if (stubs_.count(lastId_) == 0) return lastId_;
  }
}

std::shared_ptr<IStub> ObjectTable::GetOrCreateStub(void* key, const std::string& name, const StubFactory& factory) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto known = idByKey_.find(key);
  if (known != idByKey_.end()) {
    Stub& entry = stubs_.at(known->second);
    // Checked before the stub counts, so that stub and table agree on a throw.
    if (entry.referenceCount == INT_MAX) {
      throw std::overflow_error(name + " object " + std::to_string(known->second) +
                                " has too many references on one connection");
    }
    entry.stub->IncreaseReferenceCount();
    ++entry.referenceCount;
    return entry.stub;
  }
  int id = FreshIdLocked();
  std::shared_ptr<IStub> stub = factory(id);
  if (!stub) throw std::logic_error("stub factory for " + name + " made no stub");
  stubs_.emplace(id, Stub{stub, key, name, 1});
  idByKey_.emplace(key, id);
  return stub;
}

void ObjectTable::AddStub(std::shared_ptr<IStub> stub, int id, void* key, const std::string& name) {
  std::shared_ptr<IStub> replaced;
  std::lock_guard<std::mutex> lock(mutex_);
  auto& entry = stubs_[id];
  if (entry.stub) {
    idByKey_.erase(entry.key);
    replaced = std::move(entry.stub);
  }
  entry = Stub{std::move(stub), key, name, 1};
  idByKey_[key] = id;
}

void ObjectTable::DecreaseStubReferenceCount(const std::shared_ptr<IStub>& stub, int n) {
  std::shared_ptr<IStub> leaving;  // destroyed after the lock is released
  std::lock_guard<std::mutex> lock(mutex_);
  // May throw (a peer's bad count is a contained fatal report); the table is
  // changed only after it returns.
  int count = stub->DecreaseReferenceCount(n);
  auto found = stubs_.find(stub->GetObjectId());
  if (found == stubs_.end() || found->second.stub != stub) return;
  found->second.referenceCount = count;
  if (count == 0) {
    leaving = std::move(found->second.stub);
    idByKey_.erase(found->second.key);
    stubs_.erase(found);
  }
}

std::vector<std::shared_ptr<IStub>> ObjectTable::TakeAllStubs() {
  std::vector<std::shared_ptr<IStub>> all;
  std::lock_guard<std::mutex> lock(mutex_);
  all.reserve(stubs_.size());
  for (auto& [id, entry] : stubs_) all.push_back(std::move(entry.stub));
  stubs_.clear();
  idByKey_.clear();
  return all;
}

std::vector<StubEntry> ObjectTable::ListStubs() const {
  std::vector<StubEntry> list;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, entry] : stubs_) list.push_back({id, entry.name, entry.referenceCount});
  return list;
}

std::shared_ptr<IProxy> ObjectTable::GetOrCreateProxy(int id, const ProxyFactory& factory) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::weak_ptr<IProxy>& slot = proxies_[id];
  if (std::shared_ptr<IProxy> live = slot.lock()) {
    live->IncreaseReferenceCount();
    return live;
  }
  std::shared_ptr<IProxy> made = factory();
  slot = made;
  return made;
}

void ObjectTable::RemoveProxy(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = proxies_.find(id);
  // A new proxy may have been made for id while the old one was being destroyed.
  if (found != proxies_.end() && found->second.expired()) proxies_.erase(found);
}

size_t ObjectTable::ProxyCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return proxies_.size();
}

}  // namespace qor::vorkit::kep2
