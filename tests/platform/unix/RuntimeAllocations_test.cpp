// The memory the runtime takes for calls and frames, counted by the test
// binary's operator new, which also fails allocations on demand to show
// what a failed read leaves behind.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "CountingAllocator.h"
#include "TemporaryDirectory.h"
#include "core/LittleEndian.h"
#include "kep2/ByteStream.h"
#include "kep2/CallDeadline.h"
#include "kep2/UnixSocketTransport.h"
#include "unix/UnixSocketClientConnection.h"
#include "wire/FrameSocket.h"
#include "zubi/IZub.h"
#include "zubiConnector.h"

namespace zubi_test {
namespace {

using namespace qor::vorkit::kep2;
using namespace qor::iface::zubi;
using Bytes = std::vector<unsigned char>;

Bytes Header(uint32_t length, uint32_t requestId, FrameKind kind) {
  Bytes head(kFrameHeaderSize, 0);
  Store32(head.data(), length);
  Store32(head.data() + 4, requestId);
  head[8] = static_cast<unsigned char>(kind);
  return head;
}

struct SocketPair {
  SocketPair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    near = ends[0];
    far = ends[1];
  }
  ~SocketPair() {
    if (far >= 0) ::close(far);
  }
  void Write(const Bytes& bytes) const {
    ASSERT_EQ(::write(far, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseFar() {
    ::close(far);
    far = -1;
  }
  int near;  // owned by the FrameSocket or connection made on it
  int far;
};

constexpr uint32_t kMebibyte = 1u << 20;

// Either side reads its peer's frames with the same code.
TEST(FrameMemory, AHeaderPromisingAMebibyteCostsOnlyWhatHasArrived) {
  for (size_t arrived : {size_t{0}, size_t{100}, size_t{10000}}) {
    SCOPED_TRACE(arrived);
    SocketPair pair;
    FrameSocket socket(pair.near);
    pair.Write(Header(kMebibyte, 0, FrameKind::kRequest));
    pair.Write(Bytes(arrived, 7));
    pair.CloseFar();
    FrameHeader header{};
    std::shared_ptr<ByteStream> payload;
    const AllocationCount count;
    EXPECT_EQ(socket.Read(header, payload, 2 * kMebibyte), ReadResult::kClosed);
    EXPECT_LE(count.Largest(), 2 * arrived + 8192);
  }
}

TEST(FrameMemory, ALargePayloadArrivingInPiecesIsReadWhole) {
  SocketPair pair;
  FrameSocket socket(pair.near);
  Bytes payload(3 * kMebibyte + 5);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i * 7);
  std::thread writer([&] {
    pair.Write(Header(static_cast<uint32_t>(payload.size()), 9, FrameKind::kReply));
    pair.Write(payload);
    pair.Write(Header(1, 10, FrameKind::kReply));
    pair.Write({42});
  });
  FrameHeader header{};
  std::shared_ptr<ByteStream> read;
  ASSERT_EQ(socket.Read(header, read, 4 * kMebibyte), ReadResult::kFrame);
  EXPECT_EQ(header.requestId, 9u);
  EXPECT_EQ(read->Capacity(), payload.size());
  EXPECT_TRUE(read->Bytes() == payload);
  ASSERT_EQ(socket.Read(header, read, 4 * kMebibyte), ReadResult::kFrame);
  EXPECT_EQ(header.requestId, 10u);
  EXPECT_EQ(read->Bytes(), Bytes{42});
  writer.join();
}

std::shared_ptr<UnixSocketClientConnection> ClientOn(int fd) {
  Welcome welcome;
  welcome.maxMessageSize = 4 * kMebibyte;
  return std::make_shared<UnixSocketClientConnection>(std::make_unique<FrameSocket>(fd), "TEST",
                                                      std::vector<std::string>{}, welcome, 4 * kMebibyte);
}

std::shared_ptr<ByteStream> Call(ConnectionHandler& connection) {
  auto request = connection.Allocate(9);
  const Bytes ping = {0, 0, 0, 0, 1, 9, 0, 0, 0};
  request->Write(ping.data(), 9);
  return connection.Send(std::move(request), true);
}

TEST(FrameMemory, AClientPromisedAMebibyteReplyCostsOnlyWhatHasArrived) {
  SocketPair pair;
  auto client = ClientOn(pair.near);
  pair.Write(Header(kMebibyte, 1, FrameKind::kReply));
  pair.Write(Bytes(100, 7));
  pair.CloseFar();
  const AllocationCount count;
  EXPECT_EQ(Call(*client), nullptr);
  EXPECT_LE(count.Largest(), 8192u);
}

// Whichever thread reads meets the failure; the other must not wait for a
// reader that is gone.
TEST(ClientReading, AReadThatThrowsClosesTheConnectionAndReleasesEveryWaiter) {
  SocketPair pair;
  auto client = ClientOn(pair.near);
  FrameSocket server(pair.far);
  pair.far = -1;
  auto first = std::async(std::launch::async, [&] { return Call(*client); });
  auto second = std::async(std::launch::async, [&] { return Call(*client); });
  for (int i = 0; i < 2; ++i) {
    FrameHeader header{};
    std::shared_ptr<ByteStream> request;
    ASSERT_EQ(server.Read(header, request, 1024), ReadResult::kFrame);
  }
  int threw = 0;
  int empty = 0;
  const Bytes large(3000, 1);
  {
    FailedAllocations failing(3000);
    ASSERT_TRUE(server.Send({3000, 1, FrameKind::kReply, 0}, large.data()));
    for (auto* call : {&first, &second}) {
      try {
        if (call->get() == nullptr) ++empty;
      } catch (const std::bad_alloc&) {
        ++threw;
      }
    }
  }
  EXPECT_EQ(threw, 1);
  EXPECT_EQ(empty, 1);
  EXPECT_EQ(Call(*client), nullptr) << "the connection is closed";
}

// A bitmap service whose operations cost nothing but their records, and
// which notes what its serving thread has allocated at each call.
class PlainBitmap : public IBitmap {
 public:
  BitmapInfo getInfo() override {
    Mark();
    return info;
  }
  BitmapInfo getCompressedInfo() override { return info; }
  bool available() override {
    Mark();
    return true;
  }
  BitmapData open(OpenMode) override { return BitmapData(); }
  FileInfo openFile(OpenMode) override { return FileInfo(); }
  int createThumbnail() override { return 0; }
  void submitThumbnailInfo(const ThumbnailInfo&) override { Mark(); }
  void notify() override {}

  BitmapInfo info;
  std::atomic<long> servingThreadAllocations{0};

 private:
  void Mark() { servingThreadAllocations = AllocationsOfThisThread(); }
};

class PlainZub : public IZub {
 public:
  std::shared_ptr<IBitmap> attach(int, const std::string&) override {
    if (firstAttachOfThread.exchange(false)) threadAllocationsAtFirstAttach = AllocationsOfThisThread();
    return bitmap;
  }
  std::shared_ptr<IBitmap> create(const BitmapInfo&, int& bitmapId, std::string& ripUnitId) override {
    bitmapId = 1;
    ripUnitId = "rip";
    return bitmap;
  }
  std::string getRipUnitId() override { return "rip"; }
  static void Publish(std::shared_ptr<IZub> service) { RegisterServer(std::move(service)); }
  static void Withdraw() { UnregisterServer(); }

  std::shared_ptr<PlainBitmap> bitmap = std::make_shared<PlainBitmap>();
  std::atomic<bool> firstAttachOfThread{true};
  long threadAllocationsAtFirstAttach = -1;
};

// Client and service in this process, over a real socket.
class PlainZubService : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KEP2_RUNTIME_DIR", directory.Path().c_str(), 1);
    previous = IZubConnector::Instance()->GetTransport();
    IZubConnector::Instance()->SetTransport(std::make_shared<UnixSocketTransport>());
    PlainZub::Publish(service);
  }
  void TearDown() override {
    PlainZub::Withdraw();
    IZubConnector::Instance()->SetTransport(previous);
    ::unsetenv("KEP2_RUNTIME_DIR");
  }

  TemporaryDirectory directory;
  std::shared_ptr<Transport> previous;
  std::shared_ptr<PlainZub> service = std::make_shared<PlainZub>();
};

// In the steady state neither side allocates for a call, its default records
// and its deadline (the default one, or a scope's) included: from one call's
// mark in the service to the last's, its serving thread sends replies, reads
// requests and runs the operations in between.
TEST_F(PlainZubService, ACallInTheSteadyStateAllocatesNothing) {
  std::shared_ptr<IZub> zub = IZub::Connect();
  std::shared_ptr<IBitmap> bitmap = zub->attach(1, "rip");
  const ThumbnailInfo thumbnail;
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"available", [&] { EXPECT_TRUE(bitmap->available()); }},
      {"getInfo", [&] { EXPECT_EQ(bitmap->getInfo(), service->bitmap->info); }},
      {"submitThumbnailInfo", [&] { bitmap->submitThumbnailInfo(thumbnail); }},
      {"available within a scope's deadline",
       [&] {
         CallDeadline within(std::chrono::seconds(10));
         EXPECT_TRUE(bitmap->available());
       }},
  };
  constexpr int kCalls = 200;
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    for (int warm = 0; warm < 10; ++warm) call();
    // Counted on the two threads of the calls: others of the process (one
    // that set the connection up may still be ending) do not count.
    const long client = AllocationsOfThisThread();
    const long server = service->bitmap->servingThreadAllocations;
    for (int i = 0; i < kCalls; ++i) call();
    EXPECT_EQ(AllocationsOfThisThread() - client, 0) << "client";
    EXPECT_EQ(service->bitmap->servingThreadAllocations - server, 0) << "service";
  }
}

// glibc gives a thread that allocates a malloc arena of its own, which an
// idle connection's thread would keep: the handshake of a client's connect,
// served on that thread, and the next request take nothing from the heap.
TEST_F(PlainZubService, AConnectionsServingThreadAllocatesNothingBeforeTheServiceIsCalled) {
  std::shared_ptr<IZub> zub = IZub::Connect();
  zub->attach(1, "rip");
  EXPECT_EQ(service->threadAllocationsAtFirstAttach, 0);
}

}  // namespace
}  // namespace zubi_test
