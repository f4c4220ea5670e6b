#include "remoting/RemoteProxy.h"

#include <climits>
#include <stdexcept>
#include <string>

#include "remoting/OperationNames.h"

namespace qor::iface::zubi::remoting {
namespace {
constexpr const char* kModuleName = "zubi";
constexpr int kReleaseRequestSize = kHeaderSize + 4;
}  // namespace

RemoteProxy::RemoteProxy(int objectId, std::shared_ptr<ConnectionHandler> connection, int releaseMethod)
    : objectId(objectId),
      connection(std::move(connection)),
      moduleId(this->connection->GetModuleId(kModuleName)),
      releaseMethod(releaseMethod) {}

RemoteProxy::~RemoteProxy() {
  try {
    RemoteProxy::Release();
  } catch (...) {
    // Nothing is left to tell: the proxy is going away either way.
  }
}

std::shared_ptr<ConnectionHandler> RemoteProxy::GetConnection() { return connection; }

void RemoteProxy::IncreaseReferenceCount() {
  std::lock_guard<std::mutex> lock(referenceCountMutex);
  // A server that names one object again and again cannot make it overflow.
  if (referenceCount == INT_MAX) {
    throw std::overflow_error("object " + std::to_string(objectId) + " has too many references on one connection");
  }
  ++referenceCount;
}

void RemoteProxy::Release() {
  std::shared_ptr<ByteStream> request = NewRequest(kReleaseRequestSize, releaseMethod);
  // Read without the mutex: Release runs from the destructor, when no one
  // else holds the proxy.
  Int32Marshaller::Put(*request, referenceCount);
  vorkit::kep2::CallingOperation calling(OperationName(releaseMethod), nullptr,
                                         vorkit::kep2::CallingOperation::Kind::kRelease);
  std::shared_ptr<ByteStream> reply;
  try {
    reply = connection->Send(std::move(request), true);
  } catch (...) {
    connection->RemoveProxy(objectId);
    throw;
  }
  connection->Free(std::move(reply));
  connection->RemoveProxy(objectId);
}

std::shared_ptr<ByteStream> RemoteProxy::NewRequest(int size, int method) {
  std::shared_ptr<ByteStream> request = connection->Allocate(size);
  Int32Marshaller::Put(*request, objectId);
  ByteMarshaller::Put(*request, moduleId);
  Int32Marshaller::Put(*request, method);
  return request;
}

void RemoteProxy::ReportLostConnection(const Operation& operation) {
  // A client's own call, even one made while serving a request.
  ZUBI_CLIENT_FATAL(
      operation.site,
      "The connection was lost unexpectedly during method call but '%s' has a return value or out params!",
      operation.name);
}

}  // namespace qor::iface::zubi::remoting
