// faxsim's command line.
#include "faxsim/FaxsimOptions.h"

#include <gtest/gtest.h>

namespace faxsim {
namespace {

using Command = FaxsimOptions::Command;

TEST(FaxsimOptions, AcceptsTheCommands) {
  std::string error;
  // No arguments means the run command with the default printer name and rules path. rulesGiven
  // stays false even though rulesPath is filled with the default.
  auto run = ParseFaxsimOptions({}, error);
  ASSERT_TRUE(run) << error;
  EXPECT_EQ(run->command, Command::kRun);
  EXPECT_EQ(run->printer, "FRITZfax");
  EXPECT_FALSE(run->rulesGiven);
  EXPECT_EQ(run->rulesPath, DefaultRulesPath());

  // Every run option at once. The printer name containing a blank arrives as a single argument and
  // is kept whole.
  auto daemon = ParseFaxsimOptions({"run", "--printer", "FRITZfax Color", "--rules", "r.conf", "--journal",
                                    "/j/F.dbf", "--msn", "777", "--once"},
                                   error);
  ASSERT_TRUE(daemon) << error;
  EXPECT_EQ(daemon->printer, "FRITZfax Color");
  EXPECT_EQ(daemon->rulesPath, "r.conf");
  EXPECT_TRUE(daemon->rulesGiven);
  EXPECT_EQ(daemon->journalPath, "/j/F.dbf");
  EXPECT_EQ(daemon->msn, "777");
  EXPECT_TRUE(daemon->once);

  // receive takes --from, --station and --msn, plus exactly one positional FILE.
  auto receive = ParseFaxsimOptions({"receive", "--from", "0301", "--station", "ID 1", "--msn", "040", "f.pdf"}, error);
  ASSERT_TRUE(receive) << error;
  EXPECT_EQ(receive->command, Command::kReceive);
  EXPECT_EQ(receive->from, "0301");
  EXPECT_EQ(receive->station, "ID 1");
  EXPECT_EQ(receive->msn, "040");
  EXPECT_EQ(receive->file, "f.pdf");

  // --count is read as a number, and --sent is a flag that takes no value.
  auto burst = ParseFaxsimOptions({"burst", "--from", "0406000", "--msn", "040", "--count", "2500", "--sent", "f.txt"},
                                  error);
  ASSERT_TRUE(burst) << error;
  EXPECT_EQ(burst->command, Command::kBurst);
  EXPECT_EQ(burst->count, 2500);
  EXPECT_TRUE(burst->sent);
  EXPECT_EQ(burst->file, "f.txt");

  // The remaining commands take no arguments, and --help on its own counts as a command.
  EXPECT_EQ(ParseFaxsimOptions({"journal"}, error)->command, Command::kJournal);
  EXPECT_EQ(ParseFaxsimOptions({"check-config"}, error)->command, Command::kCheckConfig);
  EXPECT_EQ(ParseFaxsimOptions({"--help"}, error)->command, Command::kHelp);
}

// Each bad command line yields no result and exactly this error text. The cases cover an unknown
// command or option, an option missing its value, and a printer name without the required prefix.
// They also cover the wrong number of files for receive and missing --from or --msn. The last
// cases are a stray word after run and a --count that is absent, zero or not wholly a number; the
// accepted range is 1 to 1000000.
TEST(FaxsimOptions, RefusesWhatItDoesNotKnow) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"send"}, "unknown command: send"},
      {{"--speed", "1"}, "unknown option: --speed"},
      {{"--printer"}, "--printer needs a value"},
      {{"--printer", "Laser"}, "the fax printer's name must begin with FRITZ: Laser"},
      {{"receive", "--from", "1", "--msn", "2"}, "receive needs exactly one FILE"},
      {{"receive", "--from", "1", "a", "b"}, "receive needs exactly one FILE"},
      {{"receive", "--msn", "2", "f"}, "receive needs --from NUMBER and --msn MSN"},
      {{"run", "stray"}, "unexpected argument: stray"},
      {{"burst", "--from", "1", "--msn", "2", "f"}, "burst needs --count N"},
      {{"burst", "--from", "1", "--msn", "2", "--count", "0", "f"}, "--count needs a number from 1 to 1000000: 0"},
      {{"burst", "--from", "1", "--msn", "2", "--count", "12x", "f"}, "--count needs a number from 1 to 1000000: 12x"},
      {{"burst", "--from", "1", "--count", "3", "f"}, "burst needs --from NUMBER and --msn MSN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::string error;
    EXPECT_FALSE(ParseFaxsimOptions(c.args, error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace faxsim
