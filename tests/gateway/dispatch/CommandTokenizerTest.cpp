// The command splitting rules of the print command table.
#include "gateway/dispatch/CommandTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dispatch {
namespace {

// Keeps only each token's text, so a case compares with a plain list of strings.
std::vector<std::string> Texts(const std::vector<CommandToken>& tokens) {
  std::vector<std::string> texts;
  for (const CommandToken& t : tokens) texts.push_back(t.text);
  return texts;
}

// A token ends at a blank and counts only when a blank follows it, except a semicolon, which is
// its own token even at the very end. A double quote opens a quoted token only at the start or
// right after a single blank that does not follow a quoted token; otherwise it is an ordinary
// character. A missing closing quote is supplied. Parentheses and brackets keep their blanks, but
// an unclosed parenthesis swallows the rest without yielding a token.
TEST(CommandTokenizer, SplitsByTheTableRules) {
  struct Case {
    const char* name;
    const char* command;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"program and one argument", "prog /tmp/a.doc ", {"prog", "/tmp/a.doc"}},
      {"six tokens", "prog -a -b -c -d /tmp/a.doc ", {"prog", "-a", "-b", "-c", "-d", "/tmp/a.doc"}},
      {"last token without blank is not counted", "prog -p FRITZfax /tmp/a.doc", {"prog", "-p", "FRITZfax"}},
      {"quoted after one blank", "prog \"/tmp/my file.doc\"", {"prog", "\"/tmp/my file.doc\""}},
      {"quote after two blanks is ordinary", "prog  \"my file.doc\" ", {"prog", "\"my", "file.doc\""}},
      {"quote right after a quoted token's blank is ordinary", "\"a b\" \"c d\" ", {"\"a b\"", "\"c", "d\""}},
      {"quoted program", "\"/opt/my app/run\" -x ", {"\"/opt/my app/run\"", "-x"}},
      {"missing closing quote is supplied", "prog \"/tmp/a b", {"prog", "\"/tmp/a b\""}},
      {"semicolon is a token", "prog a;b ", {"prog", "a", ";", "b"}},
      {"semicolon at the very end counts", "prog a;", {"prog", "a", ";"}},
      {"parentheses keep blanks", "prog (FRITZfax Color) x ", {"prog", "(FRITZfax Color)", "x"}},
      {"brackets keep blanks", "prog --p=[a b] x ", {"prog", "--p=[a b]", "x"}},
      {"unclosed parenthesis runs to the end", "prog (a b", {"prog"}},
      {"only blanks", "   ", {}},
      {"empty", "", {}},
      {"leading blanks skipped", "   prog x ", {"prog", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Texts(SplitCommand(c.command)), c.tokens);
  }
}

// A 300-character token is cut to 258 characters and marked cut, and the token after it still
// parses. 258 is the limit: a quoted token of 256 characters plus its two quotes is not cut, and
// neither is an unquoted one of exactly 258.
TEST(CommandTokenizer, LongTokensAreCutAndMarked) {
  std::string longRun(300, 'x');
  std::vector<CommandToken> tokens = SplitCommand("prog " + longRun + " y ");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_FALSE(tokens[0].cut);
  EXPECT_TRUE(tokens[1].cut);
  EXPECT_EQ(tokens[1].text, std::string(258, 'x'));
  EXPECT_EQ(tokens[2].text, "y");

  std::string exact(258, 'z');
  tokens = SplitCommand("\"" + std::string(256, 'q') + "\" " + exact + " ");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_FALSE(tokens[0].cut);  // 256 characters and two quotes
  EXPECT_FALSE(tokens[1].cut);
  EXPECT_EQ(tokens[1].text, exact);
}

}  // namespace
}  // namespace dispatch
