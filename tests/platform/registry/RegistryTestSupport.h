// A temporary XDG_CONFIG_HOME per test, so hives never touch the real home,
// and helpers to run work in a child process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class RegistryHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/regtestXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  std::string HiveFilePath() const { return home_ + "/config/pellgate/hkcu.reg"; }

  // Runs `work` in a forked child; returns its pid. The child's exit code is
  // 0 when `work` returned true.
  static pid_t StartChild(const std::function<bool()>& work) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(work() ? 0 : 1);
    return pid;
  }
  static int WaitChild(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string home_;
};
