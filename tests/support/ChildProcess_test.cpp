#include "ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "TemporaryDirectory.h"

namespace zubi_test {
namespace {

using testing::HasSubstr;

constexpr int kNobody = 65534;

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// A build tree that only its owner may enter (a clone under /root, say) still
// lets a child of another user run the program.
TEST(ChildProcess, RunsAProgramOfAPrivateDirectoryAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
  TemporaryDirectory privateTree;
  std::string program = privateTree.Path() + "/shell";
  {
    std::ifstream from("/bin/sh", std::ios::binary);
    std::ofstream to(program, std::ios::binary);
    to << from.rdbuf();
  }
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);

  auto child = ChildProcess::Exec(program, {"-c", "id -u"}, {}, kNobody);
  child->ReadToEnd();
  EXPECT_TRUE(ExitedWith(child->Wait(), 0)) << child->ErrorOutput();
  EXPECT_EQ(child->Output(), std::to_string(kNobody) + "\n");
}

TEST(ChildProcess, AProgramThatCannotRunSaysWhyInOneLine) {
  auto child = ChildProcess::Exec("/nonexistent/zubi-program", {});
  child->ReadToEnd();
  EXPECT_TRUE(ExitedWith(child->Wait(), 127));
  EXPECT_EQ(child->ErrorOutput(), "cannot run /nonexistent/zubi-program: No such file or directory\n");
}

}  // namespace
}  // namespace zubi_test
