/*
 * Logs each overridden call that does work as an event, then carries it out, passing stub and
 * proxy changes on to TableConnection. Send takes its answer from onSend or else from the front of
 * the reply queue, so replies must be queued before the request that needs them. One mutex guards
 * the log, the queue and the kept messages, and readers get copies. The free functions at the end
 * build messages byte by byte.
 */
#include "RecordingConnection.h"

namespace zubi_test {

void RecordingConnection::QueueReply(const Bytes& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_.push_back(ByteStream::FromBytes(bytes));
}

void RecordingConnection::QueueLostConnection() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The null entry takes its turn in the queue, so a test can place the loss between two good
  // replies.
  replies_.push_back(nullptr);
}

std::shared_ptr<ByteStream> RecordingConnection::Allocate(int n) {
  auto stream = ByteStream::Make(n);
  Record({Kind::Allocate, n, stream.get(), {}});
  return stream;
}

std::shared_ptr<ByteStream> RecordingConnection::Send(std::shared_ptr<ByteStream> request, bool /*waitForReply*/) {
  Record({Kind::Send, 0, request.get(), {}});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The bytes are copied now, so later changes to the message do not alter the record.
    sent_.push_back(request->Bytes());
    kept_.push_back(request);
  }
  // Runs without the lock, since a handler may send on this connection again or read its records,
  // and the mutex is not recursive. The queue is left untouched.
  if (onSend) return onSend(std::move(request));
  std::lock_guard<std::mutex> lock(mutex_);
  // An exhausted queue looks like a lost connection; Send does not wait for a reply to be queued.
  if (replies_.empty()) return nullptr;
  auto reply = replies_.front();
  replies_.pop_front();
  return reply;
}

void RecordingConnection::Free(std::shared_ptr<ByteStream> stream) {
  // Record takes the mutex itself, so it has to finish before the lock below, and `stream` must be
  // read before it is moved.
  Record({Kind::Free, 0, stream.get(), {}});
  std::lock_guard<std::mutex> lock(mutex_);
  kept_.push_back(std::move(stream));
}

unsigned char RecordingConnection::GetModuleId(std::string moduleName) {
  Record({Kind::GetModuleId, moduleId_, nullptr, moduleName});
  return moduleId_;
}

void RecordingConnection::RemoveProxy(int id) {
  Record({Kind::RemoveProxy, id, nullptr, {}});
  TableConnection::RemoveProxy(id);
}

void RecordingConnection::DecreaseStubReferenceCount(std::shared_ptr<qor::vorkit::kep2::IStub> stub, int n,
                                                     std::string name) {
  Record({Kind::DecreaseStub, n, nullptr, name});
  TableConnection::DecreaseStubReferenceCount(std::move(stub), n, std::move(name));
}

void RecordingConnection::Record(Event event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<RecordingConnection::Event> RecordingConnection::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<RecordingConnection::Event> RecordingConnection::EventsOf(Kind kind) const {
  std::vector<Event> matching;
  // Events returns a copy, so the loop needs no lock and calls made meanwhile do not disturb it.
  for (const Event& event : Events()) {
    if (event.kind == kind) matching.push_back(event);
  }
  return matching;
}

std::vector<Bytes> RecordingConnection::SentRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

std::vector<int> RecordingConnection::AllocatedSizes() const {
  std::vector<int> sizes;
  for (const Event& event : EventsOf(Kind::Allocate)) sizes.push_back(event.value);
  return sizes;
}

// The pointers stay valid while this connection lives, even after ClearEvents, because `kept_`
// owns the messages. Freeing an empty pointer adds a null entry.
std::vector<const ByteStream*> RecordingConnection::Freed() const {
  std::vector<const ByteStream*> freed;
  for (const Event& event : EventsOf(Kind::Free)) freed.push_back(event.stream);
  return freed;
}

Bytes RecordingConnection::LastRequest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Empty both when nothing was sent and when the last request had no bytes.
  return sent_.empty() ? Bytes{} : sent_.back();
}

void RecordingConnection::ClearEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Queued replies and kept messages stay, so a script goes on across the call.
  events_.clear();
  sent_.clear();
}

std::shared_ptr<ByteStream> StubRequest(unsigned char module, int method, const Bytes& payload) {
  // Module 2 and method 5 with no payload give 02 05 00 00 00.
  return ByteStream::FromBytes(Concat({{module}, Int32Bytes(method), payload}));
}

Bytes Int32Bytes(int value) {
  // Unsigned shifts bring in zeros and each cast keeps the low byte: -2 becomes FE FF FF FF.
  auto u = static_cast<unsigned int>(value);
  return {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u >> 16),
          static_cast<unsigned char>(u >> 24)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace zubi_test
