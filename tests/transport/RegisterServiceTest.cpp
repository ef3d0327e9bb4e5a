// The service description's merge into MAPISVC.INF, and the two files it
// is written to.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "platform/mapi/ServiceListFile.h"
#include "platform/mapi/MapiStoreHome.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"
#include "transport/RegisterService.h"

namespace {

using Lines = std::vector<std::string>;

// The service description is the IDR_INF text resource of type INF, split into lines; if it is
// missing the test fails and the list comes back empty.
Lines Description() {
  std::string text;
  EXPECT_TRUE(pelltrans::FindTextResource("IDR_INF", "INF", text));
  return mapi::SplitInfLines(text);
}

TEST(MergeServiceDescription, Cases) {
  const Lines ours = Description();
  struct Case {
    const char* name;
    Lines target;
    Lines expected;
  };
  // Our service line goes first under the [Services] header, which is matched whatever its case;
  // old [XPPELL] and [XP_PELL] sections are removed, and other lines keep their order.
  const Case cases[] = {
      {"an older section and the service line are replaced, sections move to the end",
       {"[Services]", "MSEMS=Microsoft Exchange", "XPPELL=VELKOR Transport", "", "[XPPELL]", "Providers=XP_OLD",
        "PR_DISPLAY_NAME=Old", "", "[XP_PELL]", "PR_PROVIDER_DLL_NAME=OLD.DLL", "", "[MSEMS]", "X=1"},
       {"[Services]", "XPPELL=VELKOR Transport", "MSEMS=Microsoft Exchange", "", "[MSEMS]", "X=1"}},
      {"a file without our service gets it under [Services]",
       {"[Services]", "MSEMS=Microsoft Exchange", "", "[MSEMS]", "X=1"},
       {"[Services]", "XPPELL=VELKOR Transport", "MSEMS=Microsoft Exchange", "", "[MSEMS]", "X=1"}},
      {"the [Services] header is found whatever its case",
       {"[SERVICES]", "MSEMS=Microsoft Exchange", "", "[MSEMS]", "X=1"},
       {"[SERVICES]", "XPPELL=VELKOR Transport", "MSEMS=Microsoft Exchange", "", "[MSEMS]", "X=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines target = c.target;
    pelltrans::MergeServiceDescription(target, ours);
    Lines expected = c.expected;
    // Every section of the description follows, in its order.
    auto firstSection = std::find(ours.begin(), ours.end(), "[XPPELL]");
    expected.insert(expected.end(), firstSection, ours.end());
    EXPECT_EQ(expected, target);
    // Merging twice changes nothing more.
    Lines again = target;
    // A second merge must find the service and sections already current and change nothing.
    pelltrans::MergeServiceDescription(again, ours);
    EXPECT_EQ(target, again);
  }
}

TEST(SplitInfLines, CarriageReturnEndsALine) {
  // "a\r\n" gives a, "b\r" gives b, the following "\r\n" gives an empty line, "c\r" gives c; the
  // tail with no line end is not returned.
  EXPECT_EQ((Lines{"a", "b", "", "c"}), mapi::SplitInfLines("a\r\nb\r\r\nc\rtail without end"));
}

class RegisterServiceFiles : public MapiStoreHome {
 protected:
  std::string Read(const std::string& path) {
    std::string bytes;
    // ReadWholeFile reports failure as true, so false here means the read worked.
    EXPECT_FALSE(sys::ReadWholeFile(path, bytes)) << path;
    return bytes;
  }
};

TEST_F(RegisterServiceFiles, SystemAndSubsystemCopiesWithBackups) {
  std::vector<std::string> notices;
  auto notice = [&](const std::string& text) { notices.push_back(text); };
  const std::string older = "[Services]\r\nXPPELL=VELKOR Transport\r\n\r\n[XPPELL]\r\nProviders=OLD\r\n";
  ASSERT_TRUE(sys::EnsureDirectory(mapi::MapiSystemDirectory()));
  ASSERT_FALSE(sys::WriteFileAtomically(mapi::SystemServiceListPath(), older));
  // A store has been made: the subsystem's own copy goes beside the stores.
  ASSERT_TRUE(sys::EnsureDirectory(mapi::MapiSubsystemDirectory()));

  // The given library path goes into PR_PROVIDER_DLL_NAME; notices go to the lambda, and none are
  // expected.
  pelltrans::RegisterService("IDR_INF", "/opt/pell/libpelltrans.so", notice);

  EXPECT_TRUE(notices.empty());
  // The backup holds the previous file byte for byte.
  EXPECT_EQ(older, Read(mapi::SystemServiceListPath() + ".bak"));
  const std::string merged = Read(mapi::SystemServiceListPath());
  EXPECT_EQ(std::string::npos, merged.find("Providers=OLD"));
  EXPECT_NE(std::string::npos, merged.find("PR_PROVIDER_DLL_NAME=/opt/pell/libpelltrans.so\r\n"));
  // The subsystem's copy is made where its search finds it first.
  EXPECT_EQ(mapi::MapiSubsystemDirectory() + "/MAPISVC.INF", mapi::ProfileServiceListPath());
  EXPECT_EQ(merged, Read(mapi::ProfileServiceListPath()));
  mapi::MessageServiceInfo info;
  std::string problem;
  ASSERT_TRUE(mapi::FindMessageService("XPPELL", info, problem)) << problem;
  EXPECT_EQ("VELKOR Transport", info.displayName);
  ASSERT_EQ(1u, info.providers.size());
  EXPECT_EQ("XP_PELL", info.providers[0].section);
  EXPECT_EQ("MAPI_TRANSPORT_PROVIDER", info.providers[0].resourceType);
  EXPECT_EQ("/opt/pell/libpelltrans.so", info.providers[0].dllName);
}

TEST_F(RegisterServiceFiles, Utf16FileStaysUtf16WithItsByteOrderMark) {
  // FF FE marks little-endian UTF-16; each code unit is then written low byte first, so U+00E9
  // becomes E9 00.
  std::string utf16 = "\xFF\xFE";
  std::u16string text = u"[Services]\r\nMSEMS=Exchange \u00e9\r\n\r\n[MSEMS]\r\nX=1\r\n";
  for (char16_t c : text) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  ASSERT_TRUE(sys::EnsureDirectory(mapi::MapiSystemDirectory()));
  ASSERT_FALSE(sys::WriteFileAtomically(mapi::SystemServiceListPath(), utf16));

  // Empty library path and no notice callback; the DLL name then keeps the description's own
  // value.
  pelltrans::RegisterService("IDR_INF", "", nullptr);

  const std::string written = Read(mapi::SystemServiceListPath());
  ASSERT_GE(written.size(), 4u);
  EXPECT_EQ("\xFF\xFE", written.substr(0, 2));
  EXPECT_EQ(utf16, Read(mapi::SystemServiceListPath() + ".bak"));
  mapi::InfText inf;
  ASSERT_TRUE(mapi::ReadInfFile(mapi::SystemServiceListPath(), inf));
  EXPECT_TRUE(inf.utf16);
  EXPECT_EQ("[Services]", inf.lines[0]);
  EXPECT_EQ("XPPELL=VELKOR Transport", inf.lines[1]);
  // Lines read from a UTF-16 file come back as UTF-8, so U+00E9 becomes C3 A9.
  EXPECT_EQ("MSEMS=Exchange \xC3\xA9", inf.lines[2]);
  EXPECT_EQ("libpelltrans.so", mapi::InfValue(inf, "XP_PELL", "PR_PROVIDER_DLL_NAME"));
}

TEST_F(RegisterServiceFiles, MissingResourceIsTheOneNoticeAndWritesNoSections) {
  std::vector<std::string> notices;
  // An unknown resource name yields exactly one notice and no merged sections.
  pelltrans::RegisterService("IDR_OTHER", "", [&](const std::string& text) { notices.push_back(text); });
  EXPECT_EQ((std::vector<std::string>{"Inf file not found in resource!"}), notices);
  mapi::InfText inf;
  ASSERT_TRUE(mapi::ReadInfFile(mapi::SystemServiceListPath(), inf));
  // The system file still reads successfully but holds no lines.
  EXPECT_TRUE(inf.lines.empty());
}

}  // namespace
