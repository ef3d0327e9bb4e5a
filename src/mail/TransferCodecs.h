// The transfer codecs of the mail model: a process-wide ordered list
// (quoted-printable, then base64), each acting only on parts whose
// Content-Transfer-Encoding is its own. Read-only after first use, so
// separate messages may be parsed on separate threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CMimePart;

class CTransferCodec {
 public:
  virtual ~CTransferCodec() = default;
  // Decodes `text` into the part's body when the part's transfer encoding
  // is this codec's; returns whether it did.
  virtual bool DecodeText(CMimePart& part, std::string_view text) const = 0;
  void DecodePart(CMimePart& part) const;
  virtual void EncodePart(CMimePart& part) const = 0;
};

class CQuotedPrintableCodec : public CTransferCodec {
 public:
  bool DecodeText(CMimePart& part, std::string_view text) const override;
  void EncodePart(CMimePart& part) const override;
};

class CBase64Codec : public CTransferCodec {
 public:
  bool DecodeText(CMimePart& part, std::string_view text) const override;
  void EncodePart(CMimePart& part) const override;

  // Lenient MIME decoding: bytes outside the alphabet (line ends, blanks,
  // "=") are skipped; a final group of 2 or 3 characters gives 1 or 2
  // bytes, a single leftover character nothing.
  static std::string Decode(std::string_view text);
  // 76-character lines joined by CR LF, then CR LF CR LF after the data.
  static std::string Encode(std::string_view data);

  // Every byte 255 except the 64 alphabet characters, which map to 0-63.
  static const std::array<uint8_t, 256>& DecodeTable();
};

// The codec list, built on first use and kept for the life of the process.
const std::vector<const CTransferCodec*>& TransferCodecs();

// Quoted-printable body decoding: "=XY" (hex, either case) becomes that
// byte, "=" before a line end is a soft break and vanishes, any other "="
// becomes a space.
std::string QuotedPrintableDecode(std::string_view text);

// Copies bytes, writing "=XY" for bytes of 0x80 and above, for "=" and for a
// space before CR (or every space with `encodeAllSpaces`). Line ends are kept
// and no soft breaks are added. The gateway writes lower-case hex digits,
// the transport plug-in upper-case.
std::string QuotedPrintableEncode(std::string_view text, bool encodeAllSpaces);

// "=XY" for one byte, in the hex case of the running program (see above).
std::string QuotedPrintableEscape(unsigned char c);
