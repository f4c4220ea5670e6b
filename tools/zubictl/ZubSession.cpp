/*
 * Opens a connection, exchanges the handshake byte by byte, then gives access to the root object
 * and keeps a table of held bitmaps. The constructor either ends with a root number and a server
 * version or throws CallFailed; it does not compare versions, so a caller can still report the
 * server's. Root() makes that comparison.
 */
#include "ZubSession.h"

#include <cstdint>
#include <vector>

#include "kep2/ByteStream.h"
#include "kep2/Errors.h"
#include "kep2/UnixSocketTransport.h"
#include "zubi/ZubMarshaller.h"

namespace zubictl {

using qor::vorkit::kep2::ByteStream;

namespace {

// The service's module, and the handshake: a request for object 0, module
// 0, method 0, answered by the root's reference and the server's version.
constexpr char kModule[] = "zubi";
constexpr unsigned int kHandshakeSize = 9;

// Least significant byte first: 0x01020304 goes out as 04 03 02 01. Take32 reads the same order.
void Put32(std::vector<unsigned char>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Each byte is widened to unsigned before the shift, since b[3] << 24 on a plain int could reach
// the sign bit.
uint32_t Take32(ByteStream& in) {
  const unsigned char* b = in.Read(4);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

ZubSession::ZubSession(const qor::vorkit::kep2::UnixSocketSettings& settings, const std::string& service)
    : service_(service) {
  try {
    connection_ = qor::vorkit::kep2::UnixSocketTransport(settings).Connect(service, std::string(), {kModule});
  } catch (const qor::vorkit::kep2::ConnectError& error) {
    throw CallFailed(error.what());
  }
  // Object, module and method take 4 + 1 + 4 bytes, which must add up to kHandshakeSize.
  std::vector<unsigned char> request;
  Put32(request, 0);
  request.push_back(0);
  Put32(request, 0);
  std::shared_ptr<ByteStream> handshake = connection_->Allocate(kHandshakeSize);
  handshake->Write(request.data(), kHandshakeSize);
  std::shared_ptr<ByteStream> reply = connection_->Send(std::move(handshake), true);
  if (!reply) throw CallFailed("service " + service + " closed the connection before answering the handshake");
  try {
    rootObject_ = static_cast<int32_t>(Take32(*reply));
    const uint32_t length = Take32(*reply);
    const unsigned char* version = reply->Read(length);
    serverVersion_.assign(reinterpret_cast<const char*>(version), length);
  } catch (const qor::vorkit::kep2::ReadPastEnd&) {
    throw CallFailed("service " + service + " answered the handshake with a malformed reply");
  }
  // The number is read unsigned and then converted: ff ff ff ff becomes -1 and is refused here.
  if (rootObject_ < 0) throw CallFailed("service " + service + " answered the handshake without a root object");
}

// Members go in reverse order of declaration: the held bitmaps, then the root, and the session's
// share of the connection after them.
ZubSession::~ZubSession() = default;

qor::iface::zubi::IZub& ZubSession::Root() {
  if (!VersionMatches()) {
    throw CallFailed("service " + service_ + " speaks interface version " + serverVersion_ + ", this tool " +
                     kInterfaceVersion);
  }
  // Built on the first call and kept for later ones. Decode takes a byte stream, so the number is
  // put back into its wire form.
  if (!root_) {
    std::vector<unsigned char> reference;
    Put32(reference, static_cast<uint32_t>(rootObject_));
    root_ = qor::iface::zubi::ZubMarshaller::Decode(ByteStream::FromBytes(reference), connection_);
  }
  return *root_;
}

// Holding an identifier again replaces the earlier pointer.
void ZubSession::Hold(int bitmapId, std::shared_ptr<qor::iface::zubi::IBitmap> bitmap) {
  held_[bitmapId] = std::move(bitmap);
}

// Drops the session's pointer; false when the identifier was not held. Another owner of the
// pointer still keeps the bitmap object alive.
bool ZubSession::Release(int bitmapId) { return held_.erase(bitmapId) != 0; }

}  // namespace zubictl
