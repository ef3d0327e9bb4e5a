// The start-up sweep: which names count as leftovers, and that it removes
// exactly those (and, in shared places, only the old ones).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "gateway/shell/CrashLeftovers.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using shell::IsCrashLeftoverName;
using shell::SweepCrashLeftovers;
using shell::SweepPlace;
using namespace std::chrono_literals;

// The cases pin down two patterns. The first is "fax_" plus at least four upper-case hex digits
// and ".tmp". The second is a non-empty name followed by ".tmp" and exactly six letters or digits.
TEST(CrashLeftovers, Names) {
  struct Case {
    const char* name;
    bool leftover;
  } cases[] = {
      {"fax_1A2B.tmp", true},           // a reservation
      {"fax_0001F.tmp", true},          // more than four digits
      {"fax_1A2B.eml.tmpAb12Cd", true}, // an atomic write that was never renamed
      {"sequence.tmpXXXXXX", true},
      {"fax_1A2B.eml", false},          // the mail itself
      {"fax_1a2b.tmp", false},          // not our upper-case digits
      {"fax_1A2.tmp", false},           // too short
      {"fax_1A2G.tmp", false},
      {"notes.tmp", false},
      {"smtp_0001.msg.mime", false},
      {"x.tmpAb12C", false},            // five characters after .tmp
      {"x.tmpAb12C-", false},
      {".tmp123456", false},            // nothing before the suffix
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.leftover, IsCrashLeftoverName(c.name));
  }
}

// Creates a one-byte file, with its parent directories, and backdates its modification time by
// age. This lets the sweep's age limit be tested without waiting.
void Touch(const std::string& path, fs::file_time_type::duration age = 0s) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "x";
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Each place is a path, a recursive flag and a minimum age. The own spool is swept recursively
// with no age limit, while the printer queue gives up only leftovers older than 300 seconds.
TEST(CrashLeftovers, SweepsOwnSpoolsWhollyAndSharedPlacesByAge) {
  testing_support::TempDir dir;
  const std::string spool = dir / "Spool", queue = dir / "printers";
  Touch(spool + "/Incomming/fax_00A1.tmp");
  Touch(spool + "/Incomming/fax_00A2.eml.tmpQw3rTy");
  Touch(spool + "/Incomming/fax_00A3.eml");
  Touch(spool + "/Outgoing/localuser/fax_00B1.tmp");
  Touch(spool + "/Outgoing/localuser/fax_00B2.eml");
  Touch(queue + "/FRITZfax/jobs/00000007.ticket.tmpAAAAAA", 1h);
  Touch(queue + "/FRITZfax/jobs/00000008.ticket.tmpBBBBBB", 10s);  // may be in the making
  Touch(queue + "/FRITZfax/jobs/00000006.ticket", 1h);

  // The third place does not exist; the sweep skips it without failing and without counting
  // anything.
  int swept = SweepCrashLeftovers({{spool, true, 0s}, {queue, true, 300s}, {dir / "missing", false, 0s}});

  // Four files are removed: the two leftovers in Incomming, the one in Outgoing and the hour-old
  // ticket. The 10-second ticket is younger than 300 seconds.
  EXPECT_EQ(4, swept);
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
    if (entry.is_regular_file()) left.push_back(fs::relative(entry.path(), dir.Path()).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"Spool/Incomming/fax_00A3.eml", "Spool/Outgoing/localuser/fax_00B2.eml",
                                      "printers/FRITZfax/jobs/00000006.ticket",
                                      "printers/FRITZfax/jobs/00000008.ticket.tmpBBBBBB"}),
            left);
}

// With recursion off, only the top directory is swept, so the leftover in sub survives.
TEST(CrashLeftovers, NotRecursiveLeavesSubdirectories) {
  testing_support::TempDir dir;
  Touch(dir / "a.spool.tmp123456");
  Touch(dir / "sub/b.spool.tmp123456");
  EXPECT_EQ(1, SweepCrashLeftovers({{dir.Path(), false, 0s}}));
  EXPECT_TRUE(fs::exists(dir / "sub/b.spool.tmp123456"));
}

// A fourth member is a callback offered each leftover. When it returns true the file is kept and
// not counted, so the count is 1.
TEST(CrashLeftovers, WhatThePlaceRescuesIsNotRemoved) {
  testing_support::TempDir dir;
  Touch(dir / "fax_00C1.tmp");
  Touch(dir / "fax_00C2.tmp");
  std::vector<std::string> offered;
  auto rescue = [&](const std::string& path) {
    offered.push_back(fs::path(path).filename().string());
    return fs::path(path).filename() == "fax_00C1.tmp";
  };
  EXPECT_EQ(1, SweepCrashLeftovers({{dir.Path(), false, 0s, rescue}}));
  // Sorted, because the order in which files are offered follows the directory listing and is not
  // fixed.
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, (std::vector<std::string>{"fax_00C1.tmp", "fax_00C2.tmp"}));
  EXPECT_TRUE(fs::exists(dir / "fax_00C1.tmp"));
  EXPECT_FALSE(fs::exists(dir / "fax_00C2.tmp"));
}

}  // namespace
