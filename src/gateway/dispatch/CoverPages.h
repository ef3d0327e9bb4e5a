// Cover pages: the RTF files of the "frontpage" folder in the program's data
// directory. A cover page is chosen by the sender's fax user entry or by the
// first word of the mail's subject; the document goes in at "#text#".
#pragma once

#include <map>
#include <string>
#include <vector>

namespace dispatch {

class CoverPages {
 public:
  // `directory` is the "frontpage" folder.
  explicit CoverPages(std::string directory) : directory_(std::move(directory)) {}

  // Names (file names without the text from their last ".") of the ".rtf"
  // files, sorted; an empty or missing folder gives an empty list.
  void RebuildCoverPageList();
  const std::vector<std::string>& Names() const { return names_; }
  const std::string& Directory() const { return directory_; }

  // The cover page of the first fax user whose e-mail (trimmed) equals
  // `sender` exactly and whose front page is set; empty otherwise.
  std::string CoverPageForSender(const std::string& sender, const std::vector<std::string>& faxUsers) const;
  // The cover page named by the subject's first word (compared without
  // regard to case, written as in the subject); empty otherwise.
  std::string CoverPageFromSubject(const std::string& subject) const;

 private:
  std::string directory_;
  std::vector<std::string> names_;
};

// The fields a cover page may carry besides "#text#", each "#name#" filled
// from the mail and the fax: #sendername#, #senderaddress#, #faxnumber#,
// #date#, #subject# (and #pages#, filled when the fax is laid out, see
// FillPageCount). Values are written as RTF text (braces, backslashes and
// characters beyond ASCII escaped), so a subject cannot break the page.
struct CoverPageFields {
  std::string senderName, senderAddress, faxNumber, date, subject;
};
std::string FillCoverPageFields(const std::string& rtf, const CoverPageFields& fields);

// <programDataDir>/frontpage
std::string CoverPageDirectory(const std::string& programDataDir);
// Copies the shipped cover pages from `installed` into `directory` where a
// file of that name is missing (an edited cover page is never replaced).
// Returns the number of files copied.
int SeedCoverPages(const std::string& installed, const std::string& directory);

}  // namespace dispatch
