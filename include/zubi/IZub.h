#pragma once

#include <memory>
#include <string>

#include "kep2/ConnectionHandler.h"

#include "zubi/BitmapInfo.h"
#include "zubi/IBitmap.h"

namespace qor::iface::zubi {

// The root object of the bitmap manager service.
//
// The order of the operations is part of the wire protocol.
//
// Errors a caller may catch (kep2/Errors.h, included with this header):
// - qor::vorkit::kep2::ConnectError from Connect: the service cannot be
//   reached, refuses this peer, or closed before its handshake answer; the
//   caller may retry.
// - qor::vorkit::kep2::RemoteError from attach, create and getRipUnitId: the
//   service's implementation failed while serving the call and answered
//   with its error; the connection stays usable.
// - qor::vorkit::kep2::CallTimeout from attach, create and getRipUnitId: no
//   reply came within the call's deadline (kep2/CallDeadline.h); the
//   connection stays usable.
// - qor::vorkit::kep2::ConnectionLost from attach, create and getRipUnitId,
//   where the process chose to be told of a lost connection
//   (kep2/LostConnection.h); IZub::Connect reaches a restarted service.
// - qor::vorkit::kep2::ListenError from RegisterServer, in a service: another
//   live server holds the service, its runtime directory is refused, or a
//   setting is malformed.
// - std::invalid_argument from RegisterServer given an empty pointer.
struct IZub {
  // The bitmap `bitmapId` of the service, or an empty pointer when the
  // service has none.
  virtual std::shared_ptr<IBitmap> attach(int bitmapId, const std::string& ripUnitId) = 0;
  // Makes a bitmap described by `info`; the service sets both out-arguments.
  virtual std::shared_ptr<IBitmap> create(const BitmapInfo& info, int& bitmapId, std::string& ripUnitId) = 0;
  // The identifier of the RIP unit the service belongs to.
  virtual std::string getRipUnitId() = 0;
  virtual ~IZub() = default;

  // Opens a connection to the service and returns its root object. The
  // connection lives as long as the returned object and the bitmaps it hands
  // out. Throws qor::vorkit::kep2::ConnectError when the service cannot be
  // reached (absent, refusing this peer) or the connection ends before the
  // handshake is answered; the caller may retry. A server of another
  // interface version, or an answer naming no root object, ends the process
  // with a fatal report, also when called while serving a request.
  static std::shared_ptr<IZub> Connect();

  // The connection of a root object that Connect returned, for watching its
  // end (ConnectionHandler::WatchEnd, EndDescriptor); empty for an object
  // that is no proxy, such as a service's own implementation.
  static std::shared_ptr<qor::vorkit::kep2::ConnectionHandler> ConnectionOf(const std::shared_ptr<IZub>& zub);

 protected:
  // Publishes `implementation` as the service; each client connection gets a
  // root object serving it. Kept until a later registration replaces it.
  // Throws std::invalid_argument for an empty pointer, and keeps what was
  // registered before; throws qor::vorkit::kep2::ListenError when the
  // service cannot be served (another live server holds it, its runtime
  // directory is refused, a setting is malformed).
  static void RegisterServer(std::shared_ptr<IZub> implementation);
  // Stops accepting connections; open connections go on being served.
  static void UnregisterServer();
};

}  // namespace qor::iface::zubi
