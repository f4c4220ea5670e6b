/*
 * Both ends of a connection start here: the client's handshake and the server's registration, each
 * reached through static functions of IZub that forward to one connector per process. Connecting
 * opens a connection, sends a fixed request, decodes the root object and then the server's version
 * from the reply, and returns the root only if the versions are equal. Registering stores the
 * implementation under a mutex and hands the runtime a factory that wraps the stored
 * implementation in a root stub. A connection lost during the handshake is an exception the caller
 * can catch, while a version mismatch ends the process.
 */
#include "zubiConnector.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "ZubStub.h"
#include "kep2/CallingOperation.h"
#include "kep2/Errors.h"
#include "kep2/IProxy.h"
#include "remoting/CallFrame.h"
#include "remoting/OperationNames.h"
#include "remoting/Report.h"
#include "zdl/LineSink.h"
#include "zubi/InterfaceVersion.h"
#include "zubi/ZubMarshaller.h"

namespace qor::iface::zubi {
namespace {

constexpr const char* kServiceName = "ZUBI";
constexpr const char* kInterfaceName = "Zub";
constexpr const char* kModuleName = "zubi";
// Identifies the wire protocol of this interface to the runtime.
constexpr const char* kProtocolChecksum = "9C4E1B7A25D03F86E1A47C0B92D5E3F8";

constexpr const char* kFile = "src\\zubiConnector";
// The numbers in these sites are fixed report text, not positions in the present source, and tests
// compare them, so they stay as they are when code moves.
constexpr remoting::Site kConnectTrace{kFile, 39, "qor::iface::zubi::IZub::Connect"};
constexpr remoting::Site kUnregisterTrace{kFile, 33, "qor::iface::zubi::IZub::UnregisterServer"};
constexpr remoting::Site kVersionMismatch{kFile, 87, "qor::iface::zubi::IZubConnector::Connect"};

// The server's version as the mismatch report shows it: the peer's text,
// bounded and escaped.
std::string Shown(const std::string& version) {
  // The cut comes before the escaping, so 64 counts the peer's own characters and the escaped
  // result can be longer.
  constexpr size_t kLongest = 64;
  return zdl::Escaped(version.size() > kLongest ? version.substr(0, kLongest) + "..." : version);
}

// Makes the connector while the library is loaded, before main.
[[maybe_unused]] const bool kConnectorMade = static_cast<bool>(IZubConnector::Instance());

}  // namespace

IZubConnector::~IZubConnector() = default;

const std::shared_ptr<IZubConnector>& IZubConnector::Instance() {
  static const std::shared_ptr<IZubConnector> connector = std::make_shared<IZubConnector>();
  return connector;
}

std::shared_ptr<IZub> IZubConnector::Connect(std::string options) {
  std::shared_ptr<ConnectionHandler> connection = ConnectImpl(kServiceName, std::move(options), {kModuleName});
  std::shared_ptr<ByteStream> handshake = connection->Allocate(remoting::kHeaderSize);
  // The header is 4 + 1 + 4 = 9 bytes: object identifier, module byte, method number. The
  // handshake is method 0 on object 0.
  Int32Marshaller::Put(*handshake, 0);
  ByteMarshaller::Put(*handshake, 0);
  Int32Marshaller::Put(*handshake, 0);
  std::shared_ptr<ByteStream> reply;
  {
    vorkit::kep2::CallingOperation calling(remoting::OperationName(0));
    reply = connection->Send(std::move(handshake), true);
  }
  if (!reply) {
    throw vorkit::kep2::ConnectError(std::string("service ") + kServiceName +
                                     " closed the connection before answering the handshake");
  }
  // The reply is read in wire order, root first and version second, so these two decodes cannot be
  // swapped.
  std::shared_ptr<IZub> root = ZubMarshaller::Decode(reply, connection);
  const std::string serverVersion = StringMarshaller::Decode(reply, connection);
  connection->Free(std::move(reply));
  if (serverVersion != kInterfaceVersion) {
    ZUBI_CLIENT_FATAL(kVersionMismatch, "Server version differs from client version (%s != %s)",
                      Shown(serverVersion).c_str(), kInterfaceVersion);
  }
  return root;
}

void IZubConnector::RegisterServer(std::shared_ptr<IZub> implementation, bool flag) {
  if (!implementation) throw std::invalid_argument("IZub::RegisterServer needs an implementation, not an empty pointer");
  // Taken before the exchange below moves the pointer out of the parameter.
  void* key = implementation.get();
  // The implementation replaced goes after the lock is released: its
  // destruction may reach back into the connector.
  std::shared_ptr<IZub> replaced;
  {
    std::lock_guard<std::mutex> lock(implementationMutex_);
    replaced = std::exchange(this->implementation, std::move(implementation));
  }
  SetProtocolChecksum(kProtocolChecksum);
  // The connector owns the registration that holds this factory, so a plain
  // pointer back to it stays valid as long as the factory can run.
  IZubConnector* connector = this;
  vorkit::kep2::RegistrationFactory factory =
      [connector](unsigned int objectId,
                  std::shared_ptr<ConnectionHandler> connection) -> std::shared_ptr<vorkit::kep2::IStub> {
    // The implementation is looked up when a connection arrives, so a later RegisterServer affects
    // stubs made after it, while earlier stubs were given the older one.
    return std::make_shared<ZubStub>(connector->RegisteredImplementation(), static_cast<int>(objectId),
                                     std::move(connection));
  };
  RegisterServerImpl(kServiceName, flag, kInterfaceName, key, std::move(factory), {kModuleName});
}

void IZubConnector::UnregisterServer() { UnregisterServerImpl(); }

std::shared_ptr<IZub> IZubConnector::RegisteredImplementation() const {
  // The returned copy is made while the lock is held and shares ownership, so the caller's object
  // survives a replacement.
  std::lock_guard<std::mutex> lock(implementationMutex_);
  return implementation;
}

std::shared_ptr<IZub> IZub::Connect() {
  remoting::TraceEntry(kConnectTrace);
  return IZubConnector::Instance()->Connect(std::string());
}

std::shared_ptr<qor::vorkit::kep2::ConnectionHandler> IZub::ConnectionOf(const std::shared_ptr<IZub>& zub) {
  // An empty pointer, or an implementation that is not a proxy, fails the cast and gives null.
  auto proxy = std::dynamic_pointer_cast<qor::vorkit::kep2::IProxy>(zub);
  return proxy ? proxy->GetConnection() : nullptr;
}

void IZub::RegisterServer(std::shared_ptr<IZub> implementation) {
  IZubConnector::Instance()->RegisterServer(std::move(implementation), false);
}

void IZub::UnregisterServer() {
  remoting::TraceEntry(kUnregisterTrace);
  IZubConnector::Instance()->UnregisterServer();
}

}  // namespace qor::iface::zubi
