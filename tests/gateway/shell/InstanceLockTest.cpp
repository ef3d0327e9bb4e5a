// The instance lock: the first holder wins, a second one is told who holds
// it, and the lock is free again once the holder lets go.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "gateway/shell/InstanceLock.h"
#include "support/TempDir.h"

namespace {

using shell::InstanceLock;

TEST(InstanceLock, SecondHolderIsToldWhoHoldsIt) {
  testing_support::TempDir dir;
  const std::string path = dir / "run/pellgate/pellgate.lock";  // directories made on the way
  InstanceLock first;
  ASSERT_EQ("", first.Acquire(path));
  EXPECT_TRUE(first.Held());

  InstanceLock second;  // a separate open file: flock refuses it even in this process
  EXPECT_EQ("another gateway runs already (process " + std::to_string(getpid()) + ", lock " + path + ")",
            second.Acquire(path));
  EXPECT_FALSE(second.Held());
}

TEST(InstanceLock, FreeAgainAfterTheHolderEnds) {
  testing_support::TempDir dir;
  const std::string path = dir / "pellgate.lock";
  {
    InstanceLock holder;
    ASSERT_EQ("", holder.Acquire(path));
  }
  InstanceLock next;
  EXPECT_EQ("", next.Acquire(path));
}

TEST(InstanceLock, UnusablePlacesAreNamed) {
  testing_support::TempDir dir;
  ASSERT_EQ(0, ::mkdir((dir / "file-not-dir").c_str(), 0700));
  struct Case {
    const char* name;
    std::string path;
    const char* startsWith;
  } cases[] = {
      {"lock path is a directory", dir / "file-not-dir", "cannot open the lock file "},
      {"parent cannot be made", "/proc/pellgate-test/pellgate.lock", "cannot create the runtime directory /proc/pellgate-test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstanceLock lock;
    std::string error = lock.Acquire(c.path);
    EXPECT_EQ(0u, error.rfind(c.startsWith, 0)) << error;
    EXPECT_FALSE(lock.Held());
  }
}

}  // namespace
