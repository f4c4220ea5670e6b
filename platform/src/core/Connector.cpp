/*
 * Opens client connections and routes a server's requests to stubs, both over an exchangeable
 * transport. A registration is stored before listening starts; each accepted connection then gets
 * a root stub from its factory as object 0, requests find their stub by the identifier they open
 * with, and a disconnect drops the connection's stubs. mutex_ guards the registration, the
 * transport and the checksum, which are copied out under it so that factories and transports are
 * called without the lock.
 */
#include "kep2/Connector.h"

#include <utility>

#include "core/LittleEndian.h"
#include "kep2/ByteStream.h"
#include "kep2/Errors.h"
#include "kep2/IStub.h"
#include "kep2/TableConnection.h"
#include "kep2/Transport.h"

namespace qor::vorkit::kep2 {
namespace {

// The unsigned field is taken as a signed identifier: 0xFFFFFFFF becomes -1.
int ReadObjectId(ByteStream& request) { return static_cast<int>(Load32(request.Read(4))); }

}  // namespace

Connector::Connector() : transport_(DefaultTransport()) {}

Connector::~Connector() = default;

std::shared_ptr<ConnectionHandler> Connector::ConnectImpl(std::string service, std::string options,
                                                          std::vector<std::string> modules) {
  std::shared_ptr<ConnectionHandler> connection = GetTransport()->Connect(service, options, modules);
  if (!connection) throw ConnectError("no connection to service " + service);
  return connection;
}

void Connector::RegisterServerImpl(std::string service, bool flag, std::string name, void* key,
                                   RegistrationFactory factory, std::vector<std::string> modules) {
  // service and modules are copied, not moved, because Listen below still needs them.
  auto registration =
      std::make_shared<Registration>(Registration{service, flag, std::move(name), key, std::move(factory), modules});
  std::shared_ptr<const Registration> previous;  // goes after the lock, with what its factory held
  std::shared_ptr<Transport> transport;
  std::string checksum;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::exchange(registration_, std::move(registration));
    transport = transport_;
    checksum = protocolChecksum_;
  }
  // Comes after registration_ is set, because ClientConnected throws without one, and outside the
  // lock, because ClientConnected takes mutex_ as well. shared_from_this needs this Connector to
  // be owned by a shared_ptr.
  transport->Listen(service, checksum, modules, shared_from_this());
}

// registration_ stays set, and with it whatever its factory holds, until another registration
// replaces it.
void Connector::UnregisterServerImpl() { GetTransport()->StopListening(); }

// Must come before RegisterServerImpl, which passes a copy to Listen; a later change does not
// reach that call.
void Connector::SetProtocolChecksum(const std::string& checksum) {
  std::lock_guard<std::mutex> lock(mutex_);
  protocolChecksum_ = checksum;
}

// The transport traces every message itself, with its sizes.
void Connector::LogCall(unsigned int /*objectId*/, unsigned int /*method*/,
                        std::shared_ptr<ConnectionHandler> /*connection*/) {}

std::shared_ptr<ByteStream> Connector::Receive(std::shared_ptr<ByteStream> request,
                                               std::shared_ptr<ConnectionHandler> connection) {
  int objectId = ReadObjectId(*request);
  // This reference keeps the stub alive through the call, even if the table drops it meanwhile.
  std::shared_ptr<IStub> stub = connection->GetStub(objectId);
  if (!stub) throw ProtocolError("request for object " + std::to_string(objectId) + ", which has no stub");
  return stub->Receive(std::move(request), std::move(connection));
}

void Connector::Disconnected(std::shared_ptr<ConnectionHandler> connection) {
  if (auto table = std::dynamic_pointer_cast<TableConnection>(connection)) {
    // The stubs go here, outside the table's lock, and with them the
    // implementation objects they alone kept alive.
    table->Objects().TakeAllStubs();
  }
}

void Connector::ClientConnected(Kep::DataConnection connection) {
  std::shared_ptr<const Registration> registration;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sharing the registration keeps its factory and key valid here when another thread registers
    // anew.
    registration = registration_;
  }
  if (!registration) throw ProtocolError("connection accepted without a registered server");
  std::shared_ptr<IStub> root = registration->factory(0, connection);
  connection->Objects().AddStub(std::move(root), 0, registration->key, registration->name);
}

void Connector::Disconnected() {}

std::shared_ptr<const Connector::Registration> Connector::CurrentRegistration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registration_;
}

void Connector::SetTransport(std::shared_ptr<Transport> transport) {
  // Goes after the lock: its end waits for serving threads, which may call here.
  std::shared_ptr<Transport> previous;
  std::lock_guard<std::mutex> lock(mutex_);
  previous = std::exchange(transport_, std::move(transport));
}

// Returns a shared reference, so a transport in use survives a SetTransport on another thread
// until the caller lets go.
std::shared_ptr<Transport> Connector::GetTransport() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transport_;
}

}  // namespace qor::vorkit::kep2
