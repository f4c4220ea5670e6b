/*
 * Hosts the example service inside the fuzzing process and supplies the framing and sending
 * helpers shared with the fake service. The first call of Instance publishes the service and
 * records the thread count; later inputs reuse both. WaitUntilNoConnections compares against that
 * count, so a target joins its own threads before calling it.
 */
#include "FuzzService.h"

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "MemoryService.h"
#include "kep2/ByteStream.h"
#include "wire/SetupMessages.h"
#include "zubiConnector.h"

namespace zubi_fuzz {
namespace {

// Linux lists each thread of the process as a numbered entry here; the dot entries are skipped.
size_t ThreadCount() {
  size_t count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(tasks);
  }
  return count;
}

}  // namespace

qor::vorkit::kep2::UnixSocketSettings Settings(const std::string& directory) {
  auto settings = qor::vorkit::kep2::UnixSocketSettings::InDirectory(directory);
  settings.maxMessageSize = kMaxMessageSize;
  settings.setupTimeoutSeconds = 10;
  return settings;
}

FuzzService& FuzzService::Instance() {
  static FuzzService service;
  return service;
}

FuzzService::FuzzService() {
  transport_ = std::make_shared<qor::vorkit::kep2::UnixSocketTransport>(Settings(directory_.Path()));
  previous_ = qor::iface::zubi::IZubConnector::Instance()->GetTransport();
  qor::iface::zubi::IZubConnector::Instance()->SetTransport(transport_);
  // Publishing comes after the swap, so that the service goes onto the private transport.
  std::make_shared<zubi_example::MemoryZub>("rip-7")->Publish();
  socketPath_ = transport_->SocketPath("ZUBI");
  // Taken last, so that threads still running after publishing belong to the baseline and are not
  // waited for.
  idleThreads_ = ThreadCount();
}

FuzzService::~FuzzService() {
  // Undoes the constructor in reverse: the service is withdrawn while its own transport is still
  // installed.
  zubi_example::MemoryZub::Withdraw();
  qor::iface::zubi::IZubConnector::Instance()->SetTransport(previous_);
}

bool FuzzService::WaitUntilNoConnections(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The deadline is checked only when something is still left, so a state reached late still
  // counts as success.
  while (!transport_->ServerConnections().empty() || ThreadCount() > idleThreads_) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

Bytes Frame(uint32_t length, uint32_t requestId, uint8_t kind, uint8_t flags, const Bytes& payload) {
  Bytes frame;
  for (uint32_t field : {length, requestId}) {
    // Lowest byte first: a length of 0x00010002 goes out as 02 00 01 00. With the four bytes added
    // below, the header takes 12.
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<unsigned char>(field >> shift));
  }
  frame.insert(frame.end(), {kind, flags, 0, 0});
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

bool SendAll(int fd, const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; SIGPIPE would by default end the
    // process. A partial send continues from where it stopped.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void SetUp(qor::vorkit::kep2::FrameSocket& socket, const std::string& module) {
  using namespace qor::vorkit::kep2;
  Hello hello;
  hello.modules = {module};
  const std::vector<unsigned char> payload = hello.Encode();
  // The setup uses request id 0; the targets number their own frames from 1.
  FUZZ_CHECK(socket.Send({static_cast<uint32_t>(payload.size()), 0, FrameKind::kHello, 0}, payload.data()));
  FrameHeader header{};
  std::shared_ptr<ByteStream> answer;
  FUZZ_CHECK(socket.Read(header, answer, kMaxSetupLength) == ReadResult::kFrame);
  FUZZ_CHECK(header.kind == FrameKind::kWelcome);
}

}  // namespace zubi_fuzz
