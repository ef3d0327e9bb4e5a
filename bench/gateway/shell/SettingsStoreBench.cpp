// How long Save and Load of the whole settings record take with a large fax
// user list, in a temporary home (each Save is two locked atomic hive writes
// with fsync, so the disk shows in the figure).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gateway/shell/GatewaySettings.h"

namespace {

class TemporaryHome {
 public:
  TemporaryHome() {
    char pattern[] = "/tmp/settingsbenchXXXXXX";
    dir_ = ::mkdtemp(pattern);
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  }
  ~TemporaryHome() { std::filesystem::remove_all(dir_); }

 private:
  std::string dir_;
};

std::vector<std::string> Users(int count) {
  std::vector<std::string> users;
  for (int i = 0; i < count; ++i) {
    users.push_back(FaxUserRecord{"user" + std::to_string(i) + "@example.org", std::to_string(4000 + i), "fax",
                                  "alias" + std::to_string(i), "password" + std::to_string(i), 0}
                        .ToText());
  }
  return users;
}

// Nothing listens on port 1, so the probes fail at once.
const SettingsProbe kNoProbe{1, 1, 50};

void BM_SaveSettings(benchmark::State& state) {
  TemporaryHome home;
  GatewaySettings settings;
  settings.Load(kNoProbe);
  settings.faxUsers.Set(Users(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    if (!settings.Save()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveSettings)->Arg(1)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_LoadSettings(benchmark::State& state) {
  TemporaryHome home;
  {
    GatewaySettings writer;
    writer.Load(kNoProbe);
    writer.faxUsers.Set(Users(static_cast<int>(state.range(0))));
    writer.Save();
  }
  for (auto _ : state) {
    GatewaySettings settings;
    settings.Load(kNoProbe);
    benchmark::DoNotOptimize(settings.faxUsers.Snapshot()->size());
  }
}
BENCHMARK(BM_LoadSettings)->Arg(1)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
