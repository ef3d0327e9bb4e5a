// Line assembly from received bytes: CR ends a line, LF is dropped, and a
// lone "." is only crlf-bounded when CR LF stood on both sides of it. Each
// case is fed whole, byte by byte, and split at every position.
#include "gateway/shell/LineAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One delivered line as the tests compare it: the text without its ending, and the framing's
// crlfBounded flag. The defaulted == lets EXPECT_EQ compare whole vectors of them.
struct Line {
  std::string text;
  bool crlfBounded;
  bool operator==(const Line&) const = default;
};

// Prints a line when a comparison fails. The text is quoted so that an empty line or a trailing
// blank stays visible.
std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << '"' << line.text << "\" bounded=" << line.crlfBounded;
}

// Feeds the bytes in consecutive pieces of pieceSize and collects every delivered line. A
// pieceSize larger than the input gives one whole piece, and 1 gives byte by byte. The handler
// always returns true and no case holds an overlong line, so each Feed must report kNeedMore.
std::vector<Line> FeedInPieces(const std::string& bytes, std::size_t pieceSize,
                               bool bareLfEndsLine = false) {
  LineAssembler assembler;
  assembler.SetBareLfEndsLine(bareLfEndsLine);
  std::vector<Line> lines;
  auto handler = [&](const std::string& text, const LineFraming& framing) {
    lines.push_back({text, framing.crlfBounded});
    return true;
  };
  for (std::size_t at = 0; at < bytes.size(); at += pieceSize)
    EXPECT_EQ(assembler.Feed(std::string_view(bytes).substr(at, pieceSize), handler),
              LineAssembler::Result::kNeedMore);
  return lines;
}

// Feeds the bytes as exactly two pieces cut at split. Any state carried between calls, such as a
// CR waiting for its LF or a dot waiting for the byte after its CR, must survive the cut. The Feed
// results are not checked here.
std::vector<Line> FeedSplitAt(const std::string& bytes, std::size_t split,
                              bool bareLfEndsLine = false) {
  LineAssembler assembler;
  assembler.SetBareLfEndsLine(bareLfEndsLine);
  std::vector<Line> lines;
  auto handler = [&](const std::string& text, const LineFraming& framing) {
    lines.push_back({text, framing.crlfBounded});
    return true;
  };
  assembler.Feed(std::string_view(bytes).substr(0, split), handler);
  assembler.Feed(std::string_view(bytes).substr(split), handler);
  return lines;
}

// Worked cases: in "x\r\n.\rMAIL" the dot comes out unbounded because its CR is followed by M, not
// LF. In "x\n.\r\n" the LF is dropped without ending a line, so the text is "x.". And "x\r\n.\r"
// delivers only x, since whether the dot is bounded depends on a byte not yet seen.
TEST(LineAssemblerTest, Framing) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Line> lines;
  } cases[] = {
      {"one CR LF line", "HELO x\r\n", {{"HELO x", true}}},
      {"two lines", "MAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\n",
       {{"MAIL FROM:<a@b>", true}, {"RCPT TO:<c@d>", true}}},
      {"partial line waits", "NOOP\r\nQUI", {{"NOOP", true}}},
      {"LF only never ends a line", "NOOP\nNOOP\n", {}},
      {"LF only, then CR", "NOOP\n\r", {{"NOOP", false}}},
      {"bare CR ends a line", "A\rB\r\n", {{"A", true}, {"B", false}}},
      {"empty line", "\r\n", {{"", true}}},
      {"NUL kept as a byte", std::string("A\0B\r\n", 5), {{std::string("A\0B", 3), true}}},
      {"dot after CR LF, ended by CR LF", "x\r\n.\r\n", {{"x", true}, {".", true}}},
      {"dot at connection start", ".\r\n", {{".", true}}},
      {"dot waits for the byte after its CR", "x\r\n.\r", {{"x", true}}},
      {"dot ended by bare CR", "x\r\n.\rMAIL", {{"x", true}, {".", false}}},
      {"dot after bare CR", "x\r.\r\n", {{"x", true}, {".", false}}},
      {"dot after bare LF", "x\n.\r\n", {{"x.", false}}},
      {"dot followed by bare LF", "x\r\n.\nMAIL\r\n", {{"x", true}, {".MAIL", false}}},
      {"dot line with LF before its CR", "x\r\n.\n\r\n", {{"x", true}, {".", false}}},
      {"extra LF after CR LF", "x\r\n\n.\r\n", {{"x", true}, {".", false}}},
      {"double dot is ordinary", "..\r\n", {{"..", true}}},
      {"line after a dot line", ".\r\nQUIT\r\n", {{".", true}, {"QUIT", true}}},
  };
  // Each case is checked three ways. The split loop runs from 1 to size-1, so neither piece is
  // ever empty and every cut inside the input is covered.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FeedInPieces(c.bytes, c.bytes.size() + 1), c.lines) << "whole";
    EXPECT_EQ(FeedInPieces(c.bytes, 1), c.lines) << "byte by byte";
    for (std::size_t split = 1; split < c.bytes.size(); ++split)
      EXPECT_EQ(FeedSplitAt(c.bytes, split), c.lines) << "split at " << split;
  }
}

// Mail text from LF-only clients keeps its lines, but a "." next to a bare LF
// is never the end of the message.
TEST(LineAssemblerTest, BareLfEndsLinesWhenAsked) {
  // Same table shape as Framing, but fed with bareLfEndsLine set. LF now ends a line but never
  // makes it crlfBounded. In "x\n\r\n.\r\n" the CR LF that ends the empty line restores bounding
  // for the dot that follows.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Line> lines;
  } cases[] = {
      {"LF-only lines", "Subject: lf\nline one\nline two\n",
       {{"Subject: lf", false}, {"line one", false}, {"line two", false}}},
      {"CR LF lines unchanged", "a\r\nb\r\n", {{"a", true}, {"b", true}}},
      {"empty LF line", "a\n\nb\r\n", {{"a", false}, {"", false}, {"b", false}}},
      {"dot ended by bare LF is text", "x\r\n.\n", {{"x", true}, {".", false}}},
      {"dot after bare LF is text", "x\n.\r\n", {{"x", false}, {".", false}}},
      {"CR LF dot CR LF still ends", "x\n\r\n.\r\n", {{"x", false}, {"", false}, {".", true}}},
      {"line after CR LF is bounded again", "x\ny\r\nz\r\n", {{"x", false}, {"y", false}, {"z", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FeedInPieces(c.bytes, c.bytes.size() + 1, true), c.lines) << "whole";
    EXPECT_EQ(FeedInPieces(c.bytes, 1, true), c.lines) << "byte by byte";
    for (std::size_t split = 1; split < c.bytes.size(); ++split)
      EXPECT_EQ(FeedSplitAt(c.bytes, split, true), c.lines) << "split at " << split;
  }
}

// The handler refuses the QUIT line, so Feed returns kStopped at once. The NOOP after it in the
// same chunk is never handed over.
TEST(LineAssemblerTest, StopsWhenTheHandlerSaysSo) {
  LineAssembler assembler;
  std::vector<std::string> lines;
  auto handler = [&](const std::string& text, const LineFraming&) {
    lines.push_back(text);
    return text != "QUIT";
  };
  EXPECT_EQ(assembler.Feed("NOOP\r\nQUIT\r\nNOOP\r\n", handler), LineAssembler::Result::kStopped);
  EXPECT_EQ(lines, (std::vector<std::string>{"NOOP", "QUIT"}));
}

// Two piece sizes are used: 1000 makes the line arrive over many Feed calls, and limit + 10 puts
// the whole line into one call. A line of exactly kMaxLineLength bytes must be delivered whole.
TEST(LineAssemblerTest, KeepsLongLinesWholeAndRefusesLongerOnes) {
  const std::size_t limit = LineAssembler::kMaxLineLength;
  for (std::size_t pieceSize : {std::size_t(1000), limit + 10}) {
    SCOPED_TRACE(pieceSize);
    LineAssembler assembler;
    std::vector<std::string> lines;
    auto handler = [&](const std::string& text, const LineFraming&) {
      lines.push_back(text);
      return true;
    };
    std::string atLimit = std::string(limit, 'a') + "\r\n";
    for (std::size_t at = 0; at < atLimit.size(); at += pieceSize)
      ASSERT_EQ(assembler.Feed(std::string_view(atLimit).substr(at, pieceSize), handler),
                LineAssembler::Result::kNeedMore);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), limit);

    // One byte over the limit with no line ending must end in kLineTooLong without delivering
    // anything. The loop stops feeding at the first result that is not kNeedMore.
    std::string overLimit(limit + 1, 'b');
    LineAssembler::Result last = LineAssembler::Result::kNeedMore;
    for (std::size_t at = 0; at < overLimit.size() && last == LineAssembler::Result::kNeedMore;
         at += pieceSize)
      last = assembler.Feed(std::string_view(overLimit).substr(at, pieceSize), handler);
    EXPECT_EQ(last, LineAssembler::Result::kLineTooLong);
    EXPECT_EQ(lines.size(), 1u);
  }
}

}  // namespace
