// Attachment headers as current mail clients write them, each with what
// Python's email package (policy.default) reads from it: the content type
// and get_filename(). File names are the bytes of the declared charset (the
// mail model converts nothing); Python's text of them is the same name.
#pragma once

#include <string>
#include <vector>

struct MimeParamCase {
  // Label of the case; every label in the list differs.
  const char* name;
  std::string partHeaders;  // header lines of the part, each ending in CR LF
  // Expected content type, lower-cased even when the header is not ("Application/PDF" gives
  // "application/pdf"), and "text/plain" when the part has no Content-Type line.
  const char* type;
  // Expected file name as raw bytes in the charset the header declared: the iso-8859-1 case
  // expects one byte where the UTF-8 cases carry two, and no case converts between them.
  std::string fileName;
};

// One multipart/mixed mail holding one part with `partHeaders` and the body
// "%PDF-1.4 test\n" in base64.
inline std::string MailWithPart(const std::string& partHeaders) {
  // The part's headers go right after the opening delimiter "--b" and before
  // Content-Transfer-Encoding, so `partHeaders` must end in CR LF or its last line merges with
  // that header; the empty line after it ends the part's headers, and "--b--" closes the multipart
  // body.
  return "From: Anna <anna@example.com>\r\nTo: 0401234@fax.local\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" +
         partHeaders + "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQgdGVzdAo=\r\n--b--\r\n";
}

// The list is a function-local static built on the first call, which C++ makes thread-safe; every
// later call returns the same object, so references to it stay valid for the whole run.
inline const std::vector<MimeParamCase>& MimeParamCases() {
  // Rules the cases fix: numbered sections join by number, not position ("b.pdf" then "a" gives
  // "ab.pdf"); a section with a star is percent-decoded, one without is taken as written; a bad
  // escape like "%zz" stays as text; a fold inside quotes drops the CR LF but keeps the space
  // after it; a backslash in quotes escapes the next character, so "C:\temp\a.pdf" loses both
  // backslashes; the first of repeated parameters wins, plain or extended; filename beats name.
  static const std::vector<MimeParamCase> cases = {
      {"continuations with charset",
       "Content-Type: application/pdf;\r\n name*0*=utf-8''Angebot%20f%C3%BCr%20M%C3%BC;\r\n name*1*=ller.pdf\r\nContent-Disposition: attachment;\r\n filename*0*=utf-8''Angebot%20f%C3%BCr%20M%C3%BC;\r\n filename*1*=ller.pdf\r\n",
       "application/pdf", "Angebot f\xC3" "\xBC" "r M\xC3" "\xBC" "ller.pdf"},
      {"continuations without charset",
       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*0=\"a very long \";\r\n filename*1=\"name.pdf\"\r\n",
       "application/pdf", "a very long name.pdf"},
      {"continuations out of order",
       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*1=\"b.pdf\"; filename*0=\"a\"\r\n",
       "application/pdf", "ab.pdf"},
      {"encoded first section, plain second",
       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*0*=utf-8''%C3%A4; filename*1=\".pdf\"\r\n",
       "application/pdf", "\xC3" "\xA4" ".pdf"},
      {"Thunderbird long name",
       "Content-Type: application/pdf;\r\n name=\"=?UTF-8?Q?Angebot_f=C3=BCr_M=C3=BCller_=E2=80=93_Entwurf_=28final=29_20?=\r\n =?UTF-8?Q?26-12=2Epdf?=\"\r\nContent-Disposition: attachment;\r\n filename*0*=UTF-8''%41%6E%67%65%62%6F%74%20%66%C3%BC%72%20%4D%C3%BC%6C;\r\n filename*1*=%6C%65%72%20%E2%80%93%20%45%6E%74%77%75%72%66%20%28%66%69%6E;\r\n filename*2*=%61%6C%29%20%32%30%32%36%2D%31%32%2E%70%64%66\r\n",
       "application/pdf", "Angebot f\xC3" "\xBC" "r M\xC3" "\xBC" "ller \xE2" "\x80" "\x93" " Entwurf (final) 2026-12.pdf"},
      {"charset and language",
       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=iso-8859-1'de'M%FCller.pdf\r\n",
       "application/pdf", "M\xFC" "ller.pdf"},
      {"extended value without charset",
       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=a%20b.pdf\r\n",
       "application/pdf", "a b.pdf"},
      {"stray percent kept",
       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=utf-8''a%zz.pdf\r\n",
       "application/pdf", "a%zz.pdf"},
      {"quoted file name folded",
       "Content-Type: application/pdf;\r\n name=\"a very long\r\n test.pdf\"\r\nContent-Disposition: attachment;\r\n filename=\"a very long\r\n test.pdf\"\r\n",
       "application/pdf", "a very long test.pdf"},
      {"quoted encoded words folded",
       "Content-Type: application/pdf; name=\"=?utf-8?b?w6Rhbg==?=\r\n =?utf-8?b?Lg==?=pdf\"\r\n",
       "application/pdf", "\xC3" "\xA4" "an.pdf"},
      {"folded name before charset",
       "Content-Type: application/pdf; name=\"x\r\n y.pdf\"; charset=us-ascii\r\n",
       "application/pdf", "x y.pdf"},
      {"quoted-pair quotes",
       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"say \\\"hi\\\".pdf\"\r\n",
       "application/pdf", "say \"hi\".pdf"},
      {"quoted-pair backslashes",
       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"C:\\temp\\a.pdf\"\r\n",
       "application/pdf", "C:tempa.pdf"},
      {"separators inside quotes",
       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a;b=c.pdf\"\r\n",
       "application/pdf", "a;b=c.pdf"},
      {"repeated parameter, first wins",
       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"first.pdf\"; filename=\"second.doc\"\r\n",
       "application/pdf", "first.pdf"},
      {"extended before plain, first wins",
       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=utf-8''star.doc; filename=\"plain.pdf\"\r\n",
       "application/pdf", "star.doc"},
      {"plain before extended, first wins",
       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"plain.pdf\"; filename*=utf-8''star.doc\r\n",
       "application/pdf", "plain.pdf"},
      {"name as fallback",
       "Content-Type: application/pdf; name=\"only.pdf\"\r\n",
       "application/pdf", "only.pdf"},
      {"filename before name",
       "Content-Type: application/msword; name=\"n.pdf\"\r\nContent-Disposition: attachment; filename=\"f.doc\"\r\n",
       "application/msword", "f.doc"},
      {"names in capitals",
       "Content-Type: Application/PDF; NAME=\"Up.pdf\"\r\n",
       "application/pdf", "Up.pdf"},
      {"no Content-Type",
       "Content-Disposition: attachment; filename=\"x.pdf\"\r\n",
       "text/plain", "x.pdf"},
  };
  // Returned as a const reference, so callers iterate the cases without copying them.
  return cases;
}
