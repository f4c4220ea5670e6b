// A real service process that stops answering (SIGSTOP) while this process
// calls it: calls end at their deadline, the connection stays usable once
// the service goes on, and nothing the service made for a caller that gave
// up stays behind.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "RecordingDiagnostics.h"
#include "TemporaryDirectory.h"
#include "kep2/CallDeadline.h"
#include "kep2/Errors.h"
#include "kep2/ServiceControl.h"
#include "zdl/zdl_testing.h"
#include "zubi/IZub.h"

namespace zubi_test {
namespace {

using namespace qor::iface::zubi;
using namespace std::chrono_literals;
using qor::vorkit::kep2::CallDeadline;
using qor::vorkit::kep2::CallTimeout;
using qor::vorkit::kep2::ServiceControl;
using qor::vorkit::kep2::UnixSocketSettings;
using testing::HasSubstr;

class StoppedService : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KEP2_RUNTIME_DIR", directory.Path().c_str(), 1);
    service = ChildProcess::Exec(ZUBI_EXAMPLE_SERVICE, {"rip-stop"});
    ASSERT_TRUE(service->WaitForLine("ready")) << service->Output();
    // This process's lines only: the service's standard error is not read.
    ::setenv("ZDL_TRACE_LEVEL", "3", 1);
    zdl::ReloadTraceLevel();
    zub = IZub::Connect();
  }
  void TearDown() override {
    // A stopped process does not act on SIGTERM until it continues, and releasing the proxy needs
    // a service that answers. SIGCONT therefore comes first, and it does no harm to a running
    // process.
    service->Kill(SIGCONT);
    zub.reset();
    service->Kill(SIGTERM);
    service->Wait();
    ::unsetenv("ZDL_TRACE_LEVEL");
    zdl::ReloadTraceLevel();
    ::unsetenv("KEP2_RUNTIME_DIR");
  }
  // References the service holds for bitmaps, over all its connections.
  int BitmapReferences() {
    // Reading the ledger needs a service that answers, so the tests call this only while the
    // service is not stopped.
    ServiceControl control(UnixSocketSettings::FromEnvironment(), "ZUBI");
    int count = 0;
    for (const auto& connection : control.ReadLedger().connections) {
      for (const auto& stub : connection.stubs) {
        // Adds references, not stubs: two bitmap stubs with counts of 2 and 1 give 3.
        if (stub.interfaceName == "Bitmap") count += stub.referenceCount;
      }
    }
    return count;
  }
  int Traced(const std::string& text) const {
    int count = 0;
    // Adds 1 for each line that contains the text, however often it occurs in that line.
    for (const zdl::Line& line : diagnostics.Traces()) count += line.text.find(text) != std::string::npos;
    return count;
  }

  RecordingDiagnostics diagnostics;
  TemporaryDirectory directory;
  std::unique_ptr<ChildProcess> service;
  std::shared_ptr<IZub> zub;
};

TEST_F(StoppedService, ACallThrowsAtItsDeadlineAndAfterTheServiceGoesOnTheNextCallSucceeds) {
  ASSERT_EQ(zub->getRipUnitId(), "rip-stop");
  ASSERT_TRUE(service->Stop());
  try {
    // The deadline applies while this object lives. It ends with the try block, so the call after
    // SIGCONT is not held to 300 ms.
    CallDeadline quick(300ms);
    zub->getRipUnitId();
    ADD_FAILURE() << "the call returned";
  } catch (const CallTimeout& timeout) {
    EXPECT_THAT(timeout.what(), HasSubstr("ZUBI: Zub.getRipUnitId got no reply within 0.3"));
  }
  service->Kill(SIGCONT);
  EXPECT_EQ(zub->getRipUnitId(), "rip-stop");
  // The service still answers the request that timed out. The client must recognise that late
  // answer and drop it, or the next call could take it for its own.
  EXPECT_EQ(Traced("dropped the answer to request"), 1);
}

TEST_F(StoppedService, ManyTimedOutCreatesLeaveTheServiceHoldingNothingForThem) {
  const int baseline = BitmapReferences();
  ASSERT_TRUE(service->Stop());
  {
    CallDeadline quick(100ms);
    for (int i = 0; i < 20; ++i) {
      int bitmapId = 0;
      std::string ripUnitId;
      EXPECT_THROW(zub->create(BitmapInfo(), bitmapId, ripUnitId), CallTimeout);
    }
  }
  service->Kill(SIGCONT);
  EXPECT_EQ(zub->getRipUnitId(), "rip-stop");
  // No sum of references is -1, so the loop reads the ledger at least once.
  int references = -1;
  // The service may give the references back some time after the call above has returned, so the
  // count is polled, with pauses of at most 200 * 20 ms = 4 seconds in all.
  for (int i = 0; i < 200 && references != baseline; ++i) {
    references = BitmapReferences();
    if (references != baseline) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(references, baseline);
}

TEST_F(StoppedService, AHundredProxiesOfAStoppedServiceGoWithOneTimeoutInAll) {
  std::vector<std::shared_ptr<IBitmap>> bitmaps;
  for (int i = 0; i < 100; ++i) {
    int bitmapId = 0;
    std::string ripUnitId;
    bitmaps.push_back(zub->create(BitmapInfo(), bitmapId, ripUnitId));
    ASSERT_NE(bitmaps.back(), nullptr);
  }
  ASSERT_TRUE(service->Stop());
  {
    // If every release waited for its own deadline, clearing 100 proxies would take 100 * 300 ms =
    // 30 seconds. After the first timeout the others must go without waiting.
    CallDeadline quick(300ms);
    bitmaps.clear();
  }
  EXPECT_EQ(Traced("gave up request"), 1) << "only the first release waited";
  service->Kill(SIGCONT);
  EXPECT_EQ(zub->getRipUnitId(), "rip-stop");
  // The releases sent while the service was stopped are handled only once it runs again, so the
  // count may take a while to reach 0.
  for (int i = 0; i < 200 && BitmapReferences() != 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(BitmapReferences(), 0) << "every release reached the service";
}

}  // namespace
}  // namespace zubi_test
