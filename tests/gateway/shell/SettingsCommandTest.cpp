// The settings command line: which words make which command, and what a run
// asks of the settings and tells the user (the checks themselves are the
// settings editor's, tested with it).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "gateway/shell/SettingsCommand.h"

namespace shell {
namespace {

using Verb = SettingsCommand::Verb;

// The first field picks the word set: false parses --settings words and true parses --users words.
// Error texts are compared exactly. Rows with an error are not checked for their verb.
TEST(ParseSettingsCommandTest, WordsMakeCommandsOrNameTheMistake) {
  struct Case {
    bool users;
    std::vector<std::string> args;
    const char* error;  // "" when the words are fine
    Verb verb;
  } cases[] = {
      {false, {}, "", Verb::kShow},
      {false, {"show"}, "", Verb::kShow},
      {false, {"get", "ProxySMTP"}, "", Verb::kGet},
      {false, {"set", "ProxySMTP", "20026"}, "", Verb::kSet},
      {false, {"set", "SMTPSenderName", ""}, "", Verb::kSet},
      {false, {"set", "Extensions", ".doc:Word", ".pdf:"}, "", Verb::kSet},
      {false, {"set", "ProxySMTP", "1", "2"}, "--settings set takes one value (quote a value with blanks): ProxySMTP",
       Verb::kSet},
      {false, {"set", "ProxySMTP"}, "--settings set needs a setting name and a value", Verb::kSet},
      {false, {"get"}, "--settings get needs one setting name", Verb::kGet},
      {false, {"show", "x"}, "--settings show takes nothing more: x", Verb::kShow},
      {false, {"drop"}, "--settings wants show, get or set: drop", Verb::kShow},
      {true, {}, "", Verb::kList},
      {true, {"add", "a@example.org", "--msn", "5", "--alias", "a", "--password-stdin", "--external", "no"}, "",
       Verb::kAdd},
      {true, {"add"}, "--users add needs the user's e-mail address", Verb::kAdd},
      {true, {"add", "--alias", "a"}, "--users add needs the user's e-mail address", Verb::kAdd},
      {true, {"add", "a@example.org", "--email", "b@example.org"},
       "--users add takes the e-mail address as its first word", Verb::kAdd},
      {true, {"change", "anna", "--msn"}, "--msn needs a value", Verb::kChange},
      {true, {"change", "anna", "--external", "maybe"}, "--external takes yes or no: maybe", Verb::kChange},
      {true, {"change", "anna", "--password", "x"}, "unknown user option: --password", Verb::kChange},
      {true, {"remove", "anna", "--msn", "1"}, "--users remove takes nothing more: --msn", Verb::kRemove},
      {true, {"purge"}, "--users wants list, add, change or remove: purge", Verb::kShow},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& arg : c.args) words += arg + " ";
    SCOPED_TRACE(words);
    ParsedSettingsCommand parsed = ParseSettingsCommand(c.users, c.args);
    EXPECT_EQ(c.error, parsed.error);
    if (parsed.error.empty()) {
      EXPECT_EQ(c.verb, parsed.command.verb);
    }
  }
  // Options that are given get filled and the rest stay empty: --external yes becomes 1, and
  // leaving out --alias leaves alias without a value.
  SettingsCommand add = ParseSettingsCommand(true, {"add", "a@example.org", "--msn", "5", "--external", "yes"}).command;
  EXPECT_EQ("a@example.org", add.name);
  EXPECT_EQ("5", add.msn.value_or("?"));
  EXPECT_EQ(1, add.viaExternalServer.value_or(-1));
  EXPECT_FALSE(add.alias.has_value());
}

// Records what it is asked; answers with `outcome`.
class RecordingAccess : public SettingsAccess {
 public:
  std::vector<SettingRow> Values(std::string&) override {
    return {{"ProxySMTP", "20025", false, true, false}, {"SMTPPassword", "", true, true, false}};
  }
  std::vector<FaxUserRow> Users(std::string&) override { return users; }
  std::vector<std::string> Extensions(std::string&) override { return {".doc:Word"}; }
  AccessOutcome Set(const std::string& name, const std::string& value) override {
    calls.push_back("set " + name + "=" + value);
    return outcome;
  }
  AccessOutcome SetExtensions(const std::vector<std::string>& entries) override {
    calls.push_back("extensions " + std::to_string(entries.size()));
    return outcome;
  }
  AccessOutcome AddUser(const FaxUserForm& user) override {
    form = user;
    calls.push_back("add " + user.email);
    return outcome;
  }
  AccessOutcome ChangeUser(std::size_t index, const std::string& seen, const FaxUserForm& user) override {
    form = user;
    calls.push_back("change " + std::to_string(index) + " " + seen);
    return outcome;
  }
  AccessOutcome RemoveUser(std::size_t index, const std::string& seen) override {
    calls.push_back("remove " + std::to_string(index) + " " + seen);
    return outcome;
  }

  // Bert's alias is the same text as Anna's e-mail address, so the tests can show which lookup
  // wins.
  std::vector<FaxUserRow> users{{"anna@example.org", "555", "brief", "anna", true, 0},
                                {"bert@example.org", "556", "", "anna@example.org", false, 1}};
  // The default outcome is the one the refusal test calls "saved".
  AccessOutcome outcome{true, true, {}, ""};
  std::vector<std::string> calls;
  FaxUserForm form;
};

struct CommandRun {
  int status;
  std::string out, err;
};

// Runs the command with out and err on open_memstream streams. The buffers are only complete after
// fclose, so the strings are copied then and the buffers freed. The parse itself must succeed.
CommandRun Execute(bool users, const std::vector<std::string>& words, RecordingAccess& access,
            const std::optional<std::string>& password = std::nullopt) {
  ParsedSettingsCommand parsed = ParseSettingsCommand(users, words);
  EXPECT_EQ("", parsed.error);
  char* outText = nullptr;
  char* errText = nullptr;
  std::size_t outSize = 0, errSize = 0;
  std::FILE* out = open_memstream(&outText, &outSize);
  std::FILE* err = open_memstream(&errText, &errSize);
  int status = RunSettingsCommand(parsed.command, access, password, out, err);
  std::fclose(out);
  std::fclose(err);
  CommandRun run{status, outText, errText};
  std::free(outText);
  std::free(errText);
  return run;
}

// show prints name = value lines followed by the extensions, and the password row comes out as
// (set) instead of a value. get matches the setting name regardless of case.
TEST(RunSettingsCommandTest, ShowsValuesButNeverAPassword) {
  RecordingAccess access;
  CommandRun all = Execute(false, {"show"}, access);
  EXPECT_EQ(0, all.status);
  EXPECT_EQ("ProxySMTP = 20025\nSMTPPassword = (set)\nExtensions = .doc:Word\n", all.out);
  EXPECT_EQ("(set)\n", Execute(false, {"get", "smtppassword"}, access).out);
  EXPECT_EQ(".doc:Word\n", Execute(false, {"get", "extensions"}, access).out);
}

// The user is looked up by alias before e-mail address, and the e-mail match ignores case. The
// change call carries the user's index and stored e-mail. Only --msn is given, so the password
// stays empty.
TEST(RunSettingsCommandTest, ChangeFindsTheUserAndKeepsWhatWasNotGiven) {
  struct Case {
    const char* who;
    const char* call;
  } cases[] = {
      {"anna", "change 0 anna@example.org"},
      // An alias wins over an e-mail address that is the same text.
      {"anna@example.org", "change 1 bert@example.org"},
      {"BERT@example.org", "change 1 bert@example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    RecordingAccess access;
    CommandRun run = Execute(true, {"change", c.who, "--msn", "777"}, access);
    EXPECT_EQ(0, run.status) << run.err;
    ASSERT_EQ(1u, access.calls.size());
    EXPECT_EQ(c.call, access.calls[0]);
    EXPECT_EQ("777", access.form.msn);
    EXPECT_FALSE(access.form.password.has_value()) << "no password given: the stored one stays";
  }
  // With --front-page and --password-stdin, the form keeps Anna's stored e-mail, MSN and alias. It
  // takes the new front page, and its password is the one Execute passes in.
  RecordingAccess access;
  Execute(true, {"change", "anna", "--front-page", "neu", "--password-stdin"}, access, "pw");
  EXPECT_EQ("anna@example.org", access.form.email);
  EXPECT_EQ("555", access.form.msn);
  EXPECT_EQ("neu", access.form.frontPage);
  EXPECT_EQ("anna", access.form.alias);
  EXPECT_EQ("pw", access.form.password.value_or(""));
}

TEST(RunSettingsCommandTest, RefusalsAndUnsavedChangesFailWithTheirReasons) {
  struct Case {
    const char* name;
    AccessOutcome outcome;
    int status;
    const char* err;
  } cases[] = {
      {"saved", {true, true, {}, ""}, 0, ""},
      {"refused", {false, false, {"ProxySMTP: 0 is not a TCP port (1 to 65535)."}, ""}, 1,
       "pellgate: ProxySMTP: 0 is not a TCP port (1 to 65535).\n"},
      {"taken but not written", {true, false, {}, "the settings could not be written"}, 1,
       "pellgate: the settings could not be written\n"},
      {"no gateway answers", {false, false, {}, "no gateway answers on 127.0.0.1:20080"}, 1,
       "pellgate: no gateway answers on 127.0.0.1:20080\n"},
  };
  // Any outcome other than saved gives status 1 and its reason on err, after "pellgate: ".
  // "ProxySMTP set" is printed only on success.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingAccess access;
    access.outcome = c.outcome;
    CommandRun run = Execute(false, {"set", "ProxySMTP", "0"}, access);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.err, run.err);
    EXPECT_EQ(c.status == 0 ? "ProxySMTP set\n" : "", run.out);
  }
  // A user named by neither alias nor e-mail address fails before any call is made to the access.
  RecordingAccess access;
  CommandRun unknown = Execute(true, {"remove", "carl"}, access);
  EXPECT_EQ(1, unknown.status);
  EXPECT_EQ("pellgate: there is no fax user with the alias or e-mail address carl\n", unknown.err);
  EXPECT_TRUE(access.calls.empty());
}

}  // namespace
}  // namespace shell
