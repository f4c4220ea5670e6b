/*
 * Checks a lock file that lets one holder at a time serve a service and lets others ask for the
 * holder's pid. The lock lives as long as its object: a second attempt fails with the holder's pid
 * in the message, and destroying the first object frees the path.
 */
#include "host/ServiceLock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "TemporaryDirectory.h"

namespace qor::vorkit::kep2 {
namespace {

TEST(ServiceLock, IsHeldOnceNamesItsHolderAndIsFreeAgainWhenItGoes) {
  zubi_test::TemporaryDirectory directory;
  const std::string path = directory.Path() + "/SVC.lock";
  EXPECT_EQ(ServiceLock::HolderOf(path), std::nullopt) << "no file yet";
  auto lock = std::make_unique<ServiceLock>(path);
  EXPECT_EQ(ServiceLock::HolderOf(path), getpid());
  try {
    ServiceLock second(path);
    ADD_FAILURE() << "locked twice";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), testing::HasSubstr("already served by pid " + std::to_string(getpid())));
  }
  EXPECT_EQ(ServiceLock::HolderOf(path), getpid()) << "the refused second lock left the first alone";
  lock.reset();
  EXPECT_EQ(ServiceLock::HolderOf(path), std::nullopt);
  EXPECT_NO_THROW(ServiceLock again(path));
}

TEST(ServiceLock, ALockThatCannotBeOpenedSaysWhyAndLeavesThePathFree) {
  zubi_test::TemporaryDirectory directory;
  const std::string path = directory.Path() + "/missing/SVC.lock";
  EXPECT_THROW(ServiceLock lock(path), std::runtime_error);
  // The same path is tried a second time in the same process: had the first failure left a mark
  // behind, this attempt would report a holder instead of the failed open.
  try {
    ServiceLock lock(path);
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), testing::HasSubstr("cannot open lock file " + path)) << "not taken for held";
  }
}

}  // namespace
}  // namespace qor::vorkit::kep2
