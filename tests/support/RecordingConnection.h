#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kep2/ByteStream.h"
#include "kep2/TableConnection.h"

namespace zubi_test {

using qor::vorkit::kep2::ByteStream;
using Bytes = std::vector<unsigned char>;

// A connection that records what the library does with it and answers Send
// from a queue of scripted replies (an empty entry plays a lost connection),
// or from an `onSend` handler when one is set. Stub and proxy tables are the
// runtime's own.
class RecordingConnection : public qor::vorkit::kep2::TableConnection {
 public:
  enum class Kind { Allocate, Send, Free, RemoveProxy, DecreaseStub, GetModuleId };
  struct Event {
    Kind kind;
    int value;                // Allocate: size; RemoveProxy: id; DecreaseStub: n
    const ByteStream* stream; // Send, Free: the message (nullptr for an empty one)
    std::string name;         // DecreaseStub: interface name; GetModuleId: module
  };

  explicit RecordingConnection(bool isServer = false, unsigned char moduleId = 0)
      : isServer_(isServer), moduleId_(moduleId) {}

  void QueueReply(const Bytes& bytes);
  void QueueLostConnection();
  std::function<std::shared_ptr<ByteStream>(std::shared_ptr<ByteStream>)> onSend;

  // ConnectionHandler ----
  std::shared_ptr<ByteStream> Allocate(int n) override;
  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream> request, bool waitForReply) override;
  void Free(std::shared_ptr<ByteStream> stream) override;
  unsigned char GetModuleId(std::string moduleName) override;
  bool IsServer() const override { return isServer_; }
  void RemoveProxy(int id) override;
  void DecreaseStubReferenceCount(std::shared_ptr<qor::vorkit::kep2::IStub> stub, int n, std::string name) override;

  // What was recorded.
  std::vector<Event> Events() const;
  std::vector<Event> EventsOf(Kind kind) const;
  std::vector<Bytes> SentRequests() const;
  std::vector<int> AllocatedSizes() const;
  std::vector<const ByteStream*> Freed() const;
  // The bytes of the last request sent.
  Bytes LastRequest() const;
  void ClearEvents();

 private:
  void Record(Event event);

  const bool isServer_;
  const unsigned char moduleId_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<Bytes> sent_;
  std::deque<std::shared_ptr<ByteStream>> replies_;
  // Freed and sent messages are kept, so their addresses stay unique.
  std::vector<std::shared_ptr<ByteStream>> kept_;
};

// A request positioned after its object identifier, as the runtime hands it
// to a stub: module byte, method number, then `payload`.
std::shared_ptr<ByteStream> StubRequest(unsigned char module, int method, const Bytes& payload = {});

// Little-endian bytes of a 32-bit integer, and concatenation, for building
// expected messages.
Bytes Int32Bytes(int value);
Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace zubi_test
