// See LineAssembler.h. A lone "." is held until the byte after its CR is seen,
// so that SMTP can tell "\r\n.\r\n" from the smuggling variants ("\r\n.\r",
// "\n.\r\n", ...), which must stay message text.
#include "gateway/shell/LineAssembler.h"

namespace {
constexpr char kCr = '\r';
constexpr char kLf = '\n';
}  // namespace

LineAssembler::Result LineAssembler::Feed(std::string_view bytes, const LineHandler& handler) {
  for (char byte : bytes) {
    if (afterCr_) {
      afterCr_ = false;
      bool crLf = byte == kLf;
      precededByCrLf_ = crLf;
      if (dotPending_) {
        dotPending_ = false;
        if (!handler(".", LineFraming{dotCandidate_ && crLf})) return Result::kStopped;
      }
      if (crLf) continue;
    }
    if (byte == kLf) {
      if (!bareLfEndsLine_) {
        bareLf_ = true;
      } else if (!EndLineAtBareLf(handler)) {
        return Result::kStopped;
      }
    } else if (byte == kCr) {
      if (!EndLine(handler)) return Result::kStopped;
    } else {
      if (line_.size() >= kMaxLineLength) return Result::kLineTooLong;
      line_ += byte;
    }
  }
  return Result::kNeedMore;
}

bool LineAssembler::EndLine(const LineHandler& handler) {
  afterCr_ = true;
  bool clean = precededByCrLf_ && !bareLf_;
  bareLf_ = false;
  if (line_ == ".") {
    dotPending_ = true;
    dotCandidate_ = clean;
    line_.clear();
    return true;
  }
  bool goOn = handler(line_, LineFraming{clean});
  line_.clear();
  return goOn;
}

bool LineAssembler::EndLineAtBareLf(const LineHandler& handler) {
  // Whatever follows began after a bare LF, so a "." there is text.
  precededByCrLf_ = false;
  bareLf_ = false;
  bool goOn = handler(line_, LineFraming{false});
  line_.clear();
  return goOn;
}
