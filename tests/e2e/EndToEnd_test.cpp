/*
 * Starts the example service as a real process and calls it from this process and from client
 * processes. The processes keep in step through their output: a test waits for a line such as
 * "ready" or "attached" before its next step, and closes a client's standard input to let it
 * finish. Each test has its own service and runtime directory, so it can expect the first bitmap
 * to have identifier 1. The tests also cover a service that dies during calls: a call that needs a
 * result ends the client, while notify carries on.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "ChildProcess.h"
#include "TemporaryDirectory.h"
#include "zubi/IZub.h"

namespace zubi_test {
namespace {

using namespace qor::iface::zubi;
using testing::HasSubstr;

// Names a private runtime directory in KEP2_RUNTIME_DIR for this process
// and the processes it starts.
class PrivateRuntimeDirectory {
 public:
  // Members are built before this body runs, so the directory already has its path. setenv copies
  // the text and replaces an earlier value.
  PrivateRuntimeDirectory() { ::setenv("KEP2_RUNTIME_DIR", directory_.Path().c_str(), 1); }
  ~PrivateRuntimeDirectory() { ::unsetenv("KEP2_RUNTIME_DIR"); }

 private:
  TemporaryDirectory directory_;
};

// A real service process on a private runtime directory, and real client
// processes; this test process is a client too.
class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    service = ChildProcess::Exec(ZUBI_EXAMPLE_SERVICE, {"rip-e2e"});
    // A client that connects before the service listens would be refused, so each test starts only
    // after this line.
    ASSERT_TRUE(service->WaitForLine("ready")) << service->Output();
  }
  void TearDown() override {
    // Dropped first, so that the release normally still finds a running service. Tests that killed
    // the service themselves also pass through here, so Kill and Wait must cope with a process
    // that is already gone.
    zub.reset();
    service->Kill(SIGTERM);
    service->Wait();
  }
  std::unique_ptr<ChildProcess> Client(std::vector<std::string> arguments, int runAsUid = -1) {
    return ChildProcess::Exec(ZUBI_E2E_CLIENT, arguments, {}, runAsUid);
  }
  // Creates a bitmap from this process and returns it, with its identifier.
  std::shared_ptr<IBitmap> CreateBitmap(int& bitmapId) {
    // Connects on first use, so tests that need no client in this process open no connection from
    // it.
    if (!zub) zub = IZub::Connect();
    std::string ripUnitId;
    return zub->create(BitmapInfo(), bitmapId, ripUnitId);
  }
  // WEXITSTATUS has a meaning only after a normal exit, so a process ended by a signal matches no
  // code.
  static bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

  // Declared first, so the variable is set before SetUp starts the service and is removed after
  // the other members are gone.
  PrivateRuntimeDirectory runtime;
  std::unique_ptr<ChildProcess> service;
  std::shared_ptr<IZub> zub;
};

TEST_F(EndToEnd, TheExampleClientCallsEveryOperationAcrossProcesses) {
  auto client = ChildProcess::Exec(ZUBI_EXAMPLE_CLIENT, {});
  ASSERT_TRUE(client->WaitForLine("notify: returned")) << client->Output() << client->ErrorOutput();
  EXPECT_TRUE(ExitedWith(client->Wait(), 0));
  const std::string& output = client->Output();
  // The newline closes each expected text, so "createThumbnail: 2" is not satisfied by a result of
  // 20.
  for (const char* line : {"getRipUnitId: rip-e2e\n", "create: a bitmap proxy, bitmapId 1, ripUnitId rip-e2e\n",
                           "attach 1: a bitmap proxy, the same one create gave\n",
                           "attach 1001 (no such bitmap): an empty pointer\n", "createThumbnail: 2\n",
                           "available: 1\n", "open: BitmapData; size=17399680; offset=0\n"}) {
    EXPECT_THAT(output, HasSubstr(line));
  }
  EXPECT_THAT(output, HasSubstr("getInfo: BitmapInfo; type=BITMAPTYPE_CMYK; pixel_width=4960;"));
  // The first size fits its sides at four bytes a pixel: 64 * 90 * 4 = 23040.
  EXPECT_THAT(output, HasSubstr("thumbnails=[ThumbnailInfo; width=64; height=90; size=23040, ThumbnailInfo; width=128"));
  EXPECT_THAT(output, HasSubstr("openFile: FileInfo; file_name=bitmap-1.raw;"));
}

TEST_F(EndToEnd, TwoClientsAttachedToOneBitmapSeeEachOthersChanges) {
  int bitmapId = 0;
  auto bitmap = CreateBitmap(bitmapId);
  auto holder = Client({"hold", std::to_string(bitmapId)});
  ASSERT_TRUE(holder->WaitForLine("attached"));
  auto submitter = Client({"submit", std::to_string(bitmapId), "77"});
  ASSERT_TRUE(submitter->WaitForLine("submitted"));
  EXPECT_TRUE(ExitedWith(submitter->Wait(), 0));
  // Asks the service again, so the 77 given on the submitter's command line comes back here
  // although that process has already exited.
  auto thumbnails = bitmap->getInfo().getThumbnails();
  ASSERT_EQ(thumbnails.size(), 1u);
  EXPECT_EQ(thumbnails[0].getWidth(), 77);

  bitmap.reset();  // the holder still has it
  EXPECT_NE(zub->attach(bitmapId, ""), nullptr);
  // End of input lets the holder leave its read and release the bitmap normally. The reference
  // from the attach above ended with its statement, so the holder's is the last one.
  holder->CloseInput();
  EXPECT_TRUE(ExitedWith(holder->Wait(), 0));
  EXPECT_TRUE(service->WaitForLine("released " + std::to_string(bitmapId)));
}

TEST_F(EndToEnd, AClientThatExitsWithoutReleasingLetsItsBitmapsGo) {
  // This client leaves through _exit, which runs no destructor and sends no release. The
  // "released" line can therefore come only from the service noticing the end of the connection.
  auto client = Client({"create-and-exit"});
  ASSERT_TRUE(client->WaitForLine("created 1")) << client->ErrorOutput();
  EXPECT_TRUE(ExitedWith(client->Wait(), 0));
  EXPECT_TRUE(service->WaitForLine("released 1")) << "the connection's stubs were dropped with it";
}

TEST_F(EndToEnd, AClientWaitingForAResultWhenTheServiceDiesEndsInTheLostConnectionReport) {
  int bitmapId = 0;
  auto bitmap = CreateBitmap(bitmapId);
  auto client = Client({"get-info-loop", std::to_string(bitmapId)});
  ASSERT_TRUE(client->WaitForLine("attached"));
  service->Kill(SIGKILL);
  int status = client->Wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_THAT(client->ErrorOutput(),
              HasSubstr("ZUBI FATAL severity=1 code=11504 src\\BitmapProxy:87 qor::iface::zubi::BitmapProxy::getInfo: "
                        "The connection was lost unexpectedly during method call but 'Bitmap.getInfo' has a return "
                        "value or out params!"));
}

TEST_F(EndToEnd, AClientNotifyingWhenTheServiceDiesCarriesOn) {
  int bitmapId = 0;
  auto bitmap = CreateBitmap(bitmapId);
  auto client = Client({"notify-loop", std::to_string(bitmapId)});
  ASSERT_TRUE(client->WaitForLine("attached"));
  service->Kill(SIGKILL);
  // The service is gone before the client is told to stop, so the client's loop is still running
  // when the connection breaks.
  service->Wait();
  client->CloseInput();
  EXPECT_TRUE(client->WaitForLine("returned"));
  EXPECT_TRUE(ExitedWith(client->Wait(), 0)) << client->ErrorOutput();
}

TEST_F(EndToEnd, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  auto client = Client({"connect"}, 65534);
  // On a refused connection the client prints the reason and returns 1, which differs from 0 after
  // a successful command and 64 for wrong arguments.
  client->ReadToEnd();
  EXPECT_TRUE(ExitedWith(client->Wait(), 1)) << client->Output() << client->ErrorOutput();
  EXPECT_THAT(client->Output(), HasSubstr("refused: "));
  EXPECT_THAT(client->Output(), HasSubstr("ZUBI"));
}

}  // namespace
}  // namespace zubi_test
