// What a service's own implementation raises while it serves: a fatal
// report ends the service process with its line, as everywhere; the read
// and protocol errors of its own calls are answered with an error reply and
// the connection goes on.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "ChildProcess.h"
#include "TemporaryDirectory.h"
#include "kep2/Errors.h"
#include "kep2/LostConnection.h"
#include "zubi/BitmapType.h"
#include "zubi/IZub.h"
#include "zubi/ToString.h"

namespace zubi_test {
namespace {

using namespace qor::iface::zubi;
using qor::vorkit::kep2::ConnectionLost;
using qor::vorkit::kep2::LostConnection;
using qor::vorkit::kep2::ProtocolError;
using qor::vorkit::kep2::ReadPastEnd;
using qor::vorkit::kep2::RemoteError;
using testing::HasSubstr;

// attach's rip unit says what goes wrong in the implementation.
class FaultyZub : public IZub {
 public:
  // Each text selects one fault. Any text other than the first two goes to FromString, which
  // reports fatally when it names no BitmapType, so the null return is reached only with a valid
  // type name.
  std::shared_ptr<IBitmap> attach(int, const std::string& what) override {
    if (what == "read past the end") throw ReadPastEnd(4, 1);
    if (what == "protocol") throw ProtocolError("another service answered nonsense");
    (void)FromString<BitmapType>(what);  // the implementation's own fault
    return nullptr;
  }
  std::shared_ptr<IBitmap> create(const BitmapInfo&, int& bitmapId, std::string& ripUnitId) override {
    bitmapId = 0;
    ripUnitId = "rip-1";
    return nullptr;
  }
  std::string getRipUnitId() override { return "rip-1"; }
  // RegisterServer is open only to classes derived from IZub, so the forked process registers
  // through this member.
  static void Publish(std::shared_ptr<IZub> service) { RegisterServer(std::move(service)); }
};

class ImplementationFaults : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KEP2_RUNTIME_DIR", directory_.Path().c_str(), 1);
    // Worked out before the fork and captured by value, so the child has its own copy of the path.
    const std::string errors = ErrorsPath();
    service_ = ChildProcess::ForkService([errors] {
      // The child's standard error goes to a file, which can still be read after the process has
      // aborted. The redirection comes before Publish so that reports made while serving land
      // there. The copy made by dup2 does not inherit O_CLOEXEC.
      const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ::dup2(fd, STDERR_FILENO);
      FaultyZub::Publish(std::make_shared<FaultyZub>());
    });
    ASSERT_TRUE(service_->WaitForLine("ready"));
    zub = IZub::Connect();
  }
  void TearDown() override {
    // The setting holds for the whole process and one test changes it, so it is put back for the
    // tests that follow.
    qor::vorkit::kep2::SetLostConnection(LostConnection::kFatalReport);
    zub.reset();
    service_->Kill(SIGKILL);
    service_->Wait();
    ::unsetenv("KEP2_RUNTIME_DIR");
  }
  std::string ErrorsPath() const { return directory_.Path() + "/service-errors"; }
  // Returns the whole file, or an empty string if it cannot be opened.
  std::string ServiceErrors() const {
    std::ifstream file(ErrorsPath());
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  std::shared_ptr<IZub> zub;
  std::unique_ptr<ChildProcess> service_;

 private:
  TemporaryDirectory directory_;
};

TEST_F(ImplementationFaults, ReadAndProtocolErrorsOfTheImplementationAreAnsweredWithAnErrorReply) {
  // The first text ends after the colon because the wording of ReadPastEnd itself is not checked
  // here.
  const struct {
    const char* what;
    const char* text;
  } cases[] = {
      {"read past the end", "ZUBI: Zub.attach failed in the service: "},
      {"protocol", "ZUBI: Zub.attach failed in the service: another service answered nonsense"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      zub->attach(1, c.what);
      // Records the failure without leaving the loop, so the other case still runs.
      ADD_FAILURE() << "attach returned";
    } catch (const RemoteError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.text));
    }
    // Both cases use one connection, so the second also depends on the first having left it
    // usable.
    EXPECT_EQ(zub->getRipUnitId(), "rip-1") << "the connection goes on";
  }
}

TEST_F(ImplementationFaults, AFatalReportOfTheImplementationEndsTheServiceWithItsLine) {
  // The call below waits for a result. Without this setting, losing the service would end the test
  // process with a fatal report of its own.
  qor::vorkit::kep2::SetLostConnection(LostConnection::kThrow);
  EXPECT_THROW(zub->attach(1, "NOT_A_TYPE"), ConnectionLost);
  // Waiting for the end of the process first means the error file is complete when it is read.
  const int status = service_->Wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_THAT(ServiceErrors(), HasSubstr("ZUBI FATAL severity=1 code=11504 src\\zubi_toString:231 "
                                         "qor::iface::zubi::FromString: Value is not a BitmapType: NOT_A_TYPE"));
}

}  // namespace
}  // namespace zubi_test
