/*
 * Hands stub and proxy lookup, creation and release over to objects_. No state is kept and no lock
 * is taken at this level, and the name given when a stub's count is decreased is not used.
 */
#include "kep2/TableConnection.h"

#include "kep2/IStub.h"

namespace qor::vorkit::kep2 {

std::shared_ptr<IStub> TableConnection::GetStub(int id) { return objects_.GetStub(id); }

std::shared_ptr<IStub> TableConnection::GetOrCreateStub(void* key, std::string name, StubFactory factory) {
  return objects_.GetOrCreateStub(key, name, factory);
}

std::shared_ptr<IProxy> TableConnection::GetOrCreateProxy(int id, ProxyFactory factory) {
  return objects_.GetOrCreateProxy(id, factory);
}

void TableConnection::RemoveProxy(int id) { objects_.RemoveProxy(id); }

void TableConnection::DecreaseStubReferenceCount(std::shared_ptr<IStub> stub, int n, std::string /*name*/) {
  objects_.DecreaseStubReferenceCount(stub, n);
}

}  // namespace qor::vorkit::kep2
