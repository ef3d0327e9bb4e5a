// A temporary HOME per test (registry hives and stores live below it) and a
// fresh store in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/mapi/MessageStore.h"

class MapiStoreHome : public ::testing::Test {
 protected:
  // The environment points at the temporary directory so registry hives and stores are made there;
  // path_ names the store file, which only NewStore creates.
  void SetUp() override {
    char pattern[] = "/tmp/mapitestXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    path_ = home_ + "/test.store";
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // Creates the store at path_ and then opens it with best access; a failure is recorded with its
  // reason but does not end the test.
  mapi::IMsgStore* NewStore() {
    std::string problem;
    EXPECT_EQ(mapi::S_OK, mapi::CreateMessageStore(path_, "Test Store", problem)) << problem;
    mapi::IMsgStore* store = nullptr;
    EXPECT_EQ(mapi::S_OK, mapi::OpenMessageStore(path_, mapi::MAPI_BEST_ACCESS, &store, problem)) << problem;
    return store;
  }

  std::string home_;
  std::string path_;
};
