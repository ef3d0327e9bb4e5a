// pellgate's command line: actions, the web port from option or environment,
// and the errors a typo gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/shell/PellgateOptions.h"

namespace shell {
namespace {

using Action = PellgateOptions::Action;

// ParsePellgateOptions takes the argument words and the port text from the environment (nullptr
// means unset). With neither, webPort stays empty and the address is 127.0.0.1. The option wins
// over the environment, --name=value works like --name value, and repeating one action is
// accepted.
TEST(PellgateOptionsTest, ParsesActionsAndWhereTheDaemonListens) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* envPort;
    Action action;
    std::optional<int> port;
    std::string address;
  } cases[] = {
      {"nothing: run", {}, nullptr, Action::kRun, std::nullopt, "127.0.0.1"},
      {"import now", {"--import-now"}, nullptr, Action::kImportNow, std::nullopt, "127.0.0.1"},
      {"delete log", {"--delete-log"}, nullptr, Action::kDeleteLog, std::nullopt, "127.0.0.1"},
      {"quit", {"--quit"}, nullptr, Action::kQuit, std::nullopt, "127.0.0.1"},
      {"reload", {"--reload"}, nullptr, Action::kReload, std::nullopt, "127.0.0.1"},
      {"check the configuration", {"--check-config"}, nullptr, Action::kCheckConfig, std::nullopt, "127.0.0.1"},
      {"port option", {"--web-port", "20081"}, nullptr, Action::kRun, 20081, "127.0.0.1"},
      {"port option with =", {"--web-port=1", "--quit"}, nullptr, Action::kQuit, 1, "127.0.0.1"},
      {"port from environment", {}, "30000", Action::kRun, 30000, "127.0.0.1"},
      {"option beats environment", {"--web-port", "65535"}, "30000", Action::kRun, 65535, "127.0.0.1"},
      {"address", {"--web-address", "::1"}, nullptr, Action::kRun, std::nullopt, "::1"},
      {"same action twice", {"--quit", "--quit"}, nullptr, Action::kQuit, std::nullopt, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedOptions parsed = ParsePellgateOptions(c.args, c.envPort, nullptr);
    ASSERT_EQ("", parsed.error);
    EXPECT_EQ(c.action, parsed.options.action);
    EXPECT_EQ(c.port, parsed.options.webPort);
    EXPECT_EQ(c.address, parsed.options.webAddress);
  }
}

// Each case only needs its phrase to appear somewhere in the error. Ports must be decimal 1 to
// 65535, so 0, 65536, 80a and -1 all fail. Two different actions fail, while the same action twice
// passes. A bad environment value gets an error naming PELL_WEB_PORT.
TEST(PellgateOptionsTest, RejectsWhatItCannotUse) {
  struct Case {
    std::vector<std::string> args;
    const char* envPort;
    const char* errorPart;
  } cases[] = {
      {{"--web-port"}, nullptr, "needs a value"},
      {{"--web-port", "0"}, nullptr, "not a port number"},
      {{"--web-port", "65536"}, nullptr, "not a port number"},
      {{"--web-port", "80a"}, nullptr, "not a port number"},
      {{"--web-port", "-1"}, nullptr, "not a port number"},
      {{"--web-address="}, nullptr, "needs an address"},
      {{"--import-now", "--quit"}, nullptr, "one action"},
      {{"--reload", "--quit"}, nullptr, "one action"},
      {{"--import-now=yes"}, nullptr, "takes no value"},
      {{"--frobnicate"}, nullptr, "unknown argument"},
      {{"import-now"}, nullptr, "unknown argument"},
      {{}, "http", "PELL_WEB_PORT"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    // The trace shows the joined words followed by any environment value, so each failing case can
    // be told apart.
    SCOPED_TRACE(joined + (c.envPort ? c.envPort : ""));
    ParsedOptions parsed = ParsePellgateOptions(c.args, c.envPort, nullptr);
    EXPECT_NE(std::string::npos, parsed.error.find(c.errorPart)) << parsed.error;
  }
}

}  // namespace
}  // namespace shell
