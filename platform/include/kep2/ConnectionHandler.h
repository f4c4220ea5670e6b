#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qor::vorkit::kep2 {

class ByteStream;
class IProxy;
class IStub;

using StubFactory = std::function<std::shared_ptr<IStub>(int objectId)>;
using ProxyFactory = std::function<std::shared_ptr<IProxy>()>;

// One connection between a client and a server, with its tables of stubs and
// proxies. Every operation may be called from any thread.
class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;

  // A new message that takes exactly n bytes (n may be 0). A negative n throws
  // std::length_error.
  virtual std::shared_ptr<ByteStream> Allocate(int n) = 0;

  // Sends a request and, with waitForReply true, blocks until its own reply
  // arrives. Returns the reply, which the caller gives back with Free, or an
  // empty pointer when the connection is lost first (at once when it is lost
  // already). The request belongs to the runtime from the call on.
  virtual std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream> request, bool waitForReply) = 0;

  // Takes back a reply (an empty pointer is accepted) or a consumed request.
  virtual void Free(std::shared_ptr<ByteStream> stream) = 0;

  // The identifier the server gave the module `moduleName` at connect; 0 for a name not given then.
  virtual unsigned char GetModuleId(std::string moduleName) = 0;
  // True on a connection accepted by a registered server.
  virtual bool IsServer() const = 0;

  // The stub registered under id, or empty.
  virtual std::shared_ptr<IStub> GetStub(int id) = 0;
  // The stub registered for key, after its IncreaseReferenceCount; else the
  // factory's stub, registered under a fresh identifier (1 upward, never -1).
  // The factory is called, if at all, before this returns and is not kept, so
  // it may capture by reference what the caller holds.
  virtual std::shared_ptr<IStub> GetOrCreateStub(void* key, std::string name, StubFactory factory) = 0;
  // The live proxy for id, after its IncreaseReferenceCount; else the
  // factory's proxy. The table refers to proxies but does not own them.
  virtual std::shared_ptr<IProxy> GetOrCreateProxy(int id, ProxyFactory factory) = 0;
  // Forgets the proxy of id, unless a live proxy has taken its place.
  virtual void RemoveProxy(int id) = 0;
  // Lowers the stub's count by n through DecreaseReferenceCount; at 0 the stub
  // leaves the table, which drops its share of the stub.
  virtual void DecreaseStubReferenceCount(std::shared_ptr<IStub> stub, int n, std::string name) = 0;

  // The end of a client connection (the service went away, closed it, or it
  // broke), learnt without a call. Nothing of it runs while no one watches;
  // a watch costs one thread of the connection's until the end.
  //
  // Runs `callback` once on that thread, within moments of the end, or at
  // once on the calling thread when the connection has ended already (and
  // returns 0). Returns the number for StopWatchingEnd; 0 from a connection
  // that cannot tell (a server's, a test double).
  virtual int WatchEnd(std::function<void()> callback) {
    (void)callback;
    return 0;
  }
  // Forgets a callback. While it runs on the watch thread, waits for it to
  // return, unless called from the callback itself.
  virtual void StopWatchingEnd(int watch) { (void)watch; }
  // A descriptor for an event loop, readable once the connection has ended;
  // the connection owns it. -1 from a connection that cannot tell.
  virtual int EndDescriptor() { return -1; }
};

}  // namespace qor::vorkit::kep2
