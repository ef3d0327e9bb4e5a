// Drives a protocol session from a script of client lines, either line by
// line or as raw bytes trickled one at a time through the host's line
// assembly, so split-buffer faults show up in the session tables.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/shell/LineAssembler.h"
#include "gateway/shell/ProtocolSession.h"

#include <regex>

namespace testing_support {

struct Exchange {
  std::string line;   // sent by the client, without CR LF
  std::string reply;  // expected answer, possibly empty
};

// A kept mail's 250 names its spool id, new each time: "queued as ID" stands for any.
inline std::string WithoutMailIds(std::string replies) {
  static const std::regex id("queued as [0-9A-Za-z]+");
  return std::regex_replace(replies, id, "queued as ID");
}

// Sends each line and checks each reply.
inline void ExpectReplies(ProtocolSession& session, const std::vector<Exchange>& script) {
  for (const Exchange& step : script) {
    SCOPED_TRACE("line: " + step.line);
    EXPECT_EQ(WithoutMailIds(session.ProcessLine(step.line)), step.reply);
  }
}

// Feeds `bytes` one byte at a time through a LineAssembler into `session`
// and returns every reply, concatenated, until the session finishes.
inline std::string TrickleBytes(ProtocolSession& session, std::string_view bytes,
                                std::size_t pieceSize = 1) {
  LineAssembler assembler;
  std::string replies;
  auto handler = [&](const std::string& line, const LineFraming& framing) {
    replies += session.ProcessFramedLine(line, framing);
    assembler.SetBareLfEndsLine(session.BareLfEndsLine());
    return !session.IsFinished();
  };
  for (std::size_t at = 0; at < bytes.size(); at += pieceSize)
    if (assembler.Feed(bytes.substr(at, pieceSize), handler) != LineAssembler::Result::kNeedMore) break;
  return replies;
}

// The script's lines as the wire carries them.
inline std::string WireBytes(const std::vector<Exchange>& script) {
  std::string bytes;
  for (const Exchange& step : script) bytes += step.line + "\r\n";
  return bytes;
}

inline std::string AllReplies(const std::vector<Exchange>& script) {
  std::string replies;
  for (const Exchange& step : script) replies += step.reply;
  return replies;
}

// Runs `script` on a fresh session line by line, then on another fresh one
// trickled byte by byte; both must give the expected replies.
inline void ExpectScriptBothWays(const std::function<std::unique_ptr<ProtocolSession>()>& make,
                                 const std::vector<Exchange>& script) {
  {
    SCOPED_TRACE("line by line");
    auto session = make();
    ExpectReplies(*session, script);
  }
  {
    SCOPED_TRACE("trickled byte by byte");
    auto session = make();
    EXPECT_EQ(WithoutMailIds(TrickleBytes(*session, WireBytes(script))), AllReplies(script));
  }
}

}  // namespace testing_support
