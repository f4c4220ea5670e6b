#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "kep2/ConnectionHandler.h"
#include "kep2/UnixSocketSettings.h"
#include "zubi/IBitmap.h"
#include "zubi/IZub.h"
#include "zubi/InterfaceVersion.h"

namespace zubictl {

using qor::iface::zubi::kInterfaceVersion;

// The service could not be reached or a call failed: exit status 1.
class CallFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One connection to a bitmap service with the handshake made by hand, so
// that a server of another version is reported rather than ending the
// process, and the bitmaps a shell session holds.
class ZubSession {
 public:
  // Throws CallFailed when the service cannot be reached or breaks off the handshake.
  ZubSession(const qor::vorkit::kep2::UnixSocketSettings& settings, const std::string& service);
  ~ZubSession();
  ZubSession(const ZubSession&) = delete;
  ZubSession& operator=(const ZubSession&) = delete;

  const std::string& Service() const { return service_; }
  const std::string& ServerVersion() const { return serverVersion_; }
  bool VersionMatches() const { return serverVersion_ == kInterfaceVersion; }
  int RootObject() const { return rootObject_; }
  // The service's root object; CallFailed when the versions differ.
  qor::iface::zubi::IZub& Root();

  // Bitmaps kept alive by this session, by identifier.
  void Hold(int bitmapId, std::shared_ptr<qor::iface::zubi::IBitmap> bitmap);
  bool Release(int bitmapId);
  const std::map<int, std::shared_ptr<qor::iface::zubi::IBitmap>>& Held() const { return held_; }

 private:
  const std::string service_;
  std::shared_ptr<qor::vorkit::kep2::ConnectionHandler> connection_;
  std::string serverVersion_;
  int rootObject_ = -1;
  std::shared_ptr<qor::iface::zubi::IZub> root_;
  std::map<int, std::shared_ptr<qor::iface::zubi::IBitmap>> held_;
};

}  // namespace zubictl
