// Turns received bytes into protocol lines: a line ends at CR, LF bytes are
// dropped (or, while SetBareLfEndsLine(true), end a line as well), bytes after
// the last line end wait for the next receive. A line that
// outgrows kMaxLineLength is refused whole rather than cut or split.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "gateway/shell/ProtocolSession.h"

class LineAssembler {
 public:
  static constexpr std::size_t kMaxLineLength = 64 * 1024;

  enum class Result {
    kNeedMore,     // every byte consumed; a partial line may wait
    kStopped,      // the handler asked to stop; later bytes were not looked at
    kLineTooLong,  // a line grew past kMaxLineLength; the assembler is spent
  };

  // Called per complete line; returns false to stop feeding.
  using LineHandler = std::function<bool(const std::string& line, const LineFraming& framing)>;

  Result Feed(std::string_view bytes, const LineHandler& handler);

  // Mail text from clients that end lines with a bare LF must keep its lines;
  // such a line is never crlf-bounded. May be switched from inside the handler.
  void SetBareLfEndsLine(bool on) { bareLfEndsLine_ = on; }

 private:
  bool EndLine(const LineHandler& handler);
  bool EndLineAtBareLf(const LineHandler& handler);

  std::string line_;
  bool afterCr_ = false;          // the previous byte was the CR ending a line
  bool precededByCrLf_ = true;    // the current line began right after CR LF
  bool bareLf_ = false;           // the current line held an LF not after a CR
  bool dotPending_ = false;       // a lone "." waits to see whether LF follows its CR
  bool dotCandidate_ = false;     // that "." began after CR LF with no bare LF
  bool bareLfEndsLine_ = false;
};
