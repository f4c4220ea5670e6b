// A service whose implementation throws, in a process of its own: the client
// catches the service's error and goes on calling on the same connection.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#include "ChildProcess.h"
#include "TemporaryDirectory.h"
#include "kep2/Errors.h"
#include "zubi/IZub.h"

namespace zubi_test {
namespace {

using namespace qor::iface::zubi;
using qor::vorkit::kep2::RemoteError;

// Everything except submitThumbnailInfo succeeds with fixed values, so a test can make one call
// fail and then use the same bitmap for one that works.
class FailingBitmap : public IBitmap {
 public:
  BitmapInfo getInfo() override { return BitmapInfo(); }
  BitmapInfo getCompressedInfo() override { return BitmapInfo(); }
  bool available() override { return true; }
  BitmapData open(OpenMode) override { return BitmapData(); }
  FileInfo openFile(OpenMode) override { return FileInfo(); }
  int createThumbnail() override { return 0; }
  void submitThumbnailInfo(const ThumbnailInfo&) override { throw std::runtime_error("no such rip unit"); }
  void notify() override {}
};

// attach fails; create hands out a bitmap whose submitThumbnailInfo fails.
class FailingZub : public IZub {
 public:
  // Throws a plain standard exception, not a kep2 error, to show that its text also reaches the
  // client.
  std::shared_ptr<IBitmap> attach(int, const std::string&) override { throw std::runtime_error("no such rip unit"); }
  std::shared_ptr<IBitmap> create(const BitmapInfo&, int& bitmapId, std::string& ripUnitId) override {
    bitmapId = 1;
    ripUnitId = "rip-1";
    return bitmap;
  }
  std::string getRipUnitId() override { return "rip-1"; }
  static void Publish(std::shared_ptr<IZub> service) { RegisterServer(std::move(service)); }

  // Every create hands out this one object, and the service keeps it alive whatever clients
  // release.
  std::shared_ptr<IBitmap> bitmap = std::make_shared<FailingBitmap>();
};

class RemoteErrors : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KEP2_RUNTIME_DIR", directory_.Path().c_str(), 1);
    // Forked while this process has no threads.
    service_ = ChildProcess::ForkService([] { FailingZub::Publish(std::make_shared<FailingZub>()); });
    ASSERT_TRUE(service_->WaitForLine("ready"));
    // Connecting comes after the fork, so the child inherits no connection, and after "ready", so
    // there is a service to answer.
    zub = IZub::Connect();
  }
  void TearDown() override {
    // The proxy goes while the service can still answer. After that nothing is left to shut down
    // in order, so SIGKILL is enough.
    zub.reset();
    service_->Kill(SIGKILL);
    service_->Wait();
    ::unsetenv("KEP2_RUNTIME_DIR");
  }

  std::shared_ptr<IZub> zub;

 private:
  TemporaryDirectory directory_;
  std::unique_ptr<ChildProcess> service_;
};

TEST_F(RemoteErrors, AFailedOperationWithAResultRaisesTheServicesErrorAndTheConnectionGoesOn) {
  try {
    zub->attach(1, "rip-1");
    FAIL() << "attach did not raise";
  } catch (const RemoteError& error) {
    // The text is built from the service name, the interface and method, and the what() of the
    // exception thrown in the service.
    EXPECT_STREQ(error.what(), "ZUBI: Zub.attach failed in the service: no such rip unit");
  }
  // A correct answer here shows that the error reply belonged to the failed request alone and left
  // the connection open.
  EXPECT_EQ(zub->getRipUnitId(), "rip-1");
}

TEST_F(RemoteErrors, AFailedOperationWithoutResultsRaisesTheServicesErrorAndTheConnectionGoesOn) {
  int bitmapId = 0;
  std::string ripUnitId;
  // This is a proxy, so the calls below travel to the FailingBitmap in the service process.
  std::shared_ptr<IBitmap> bitmap = zub->create(BitmapInfo(), bitmapId, ripUnitId);
  try {
    bitmap->submitThumbnailInfo(ThumbnailInfo());
    FAIL() << "submitThumbnailInfo did not raise";
  } catch (const RemoteError& error) {
    // The method returns void, yet the error comes out of this very call. The client therefore
    // waits for the service's reply even when there is no result to bring back.
    EXPECT_STREQ(error.what(), "ZUBI: Bitmap.submitThumbnailInfo failed in the service: no such rip unit");
  }
  EXPECT_TRUE(bitmap->available());
}

}  // namespace
}  // namespace zubi_test
