// The settings pages' routes over real loopback HTTP against a settings
// record saved in a temporary home: who may change things, bodies that are
// no use, passwords that never leave, texts stored in the settings' code
// page, and front page files that stay inside their folder.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "gateway/shell/GatewaySettings.h"
#include "gateway/shell/WebSettingsApi.h"
#include "platform/registry/RegistryTestSupport.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The settings routes refuse changes without this header, as the 403 cases below show.
const httplib::Headers kAction = {{"X-Pellgate-Action", "web"}};

// This reads the whole file as bytes. A missing file gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// This percent-encodes every byte except ASCII letters and digits (default C locale). For example,
// "../evil" becomes "%2E%2E%2Fevil". hex holds "%XX" plus the terminating NUL.
std::string Encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : hex;
  }
  return out;
}

// The settings routes are served from a bare httplib::Server here, with no secret or host check.
// They run against a temporary home with two front pages, a preview stub that names the format and
// file, and an editor stub that records the path it was asked to open.
class WebSettingsApi : public RegistryHome {
 protected:
  void SetUp() override {
    RegistryHome::SetUp();
    covers_ = home_ + "/frontpage";
    fs::create_directories(covers_);
    std::ofstream(covers_ + "/empty.rtf") << "{\\rtf1 #text#}";
    std::ofstream(covers_ + "/fax.rtf") << "{\\rtf1 Fax}";
    SettingsServices services;
    services.coverPageDirectory = covers_;
    services.renderPreview = [](const std::string& path, bool png, std::string&) {
      return std::string(png ? "PNG of " : "PDF of ") + fs::path(path).filename().string();
    };
    services.openInEditor = [this](const std::string& path) {
      opened_ = path;
      return std::string();
    };
    InstallSettingsRoutes(server_, settings_, services);
    // The server binds to a free loopback port and listens on its own thread. The spin waits until
    // it reports running, so the first request does not race listen_after_bind.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }

  void TearDown() override {
    // stop must come before join, because listen_after_bind returns only after the server is
    // stopped.
    server_.stop();
    thread_.join();
    RegistryHome::TearDown();
  }

  // withAction=false leaves out the action header, for the cases that expect 403.
  httplib::Result Post(const std::string& path, const std::string& body, bool withAction = true) {
    return client_->Post(path.c_str(), withAction ? kAction : httplib::Headers{}, body, "application/json");
  }

  // This is a fresh settings record for each test. Its country code starts as "+49", which the
  // checks below rely on.
  GatewaySettings settings_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string covers_;
  std::string opened_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(WebSettingsApi, ChangesNeedTheActionHeaderAndAUsableBody) {
  struct Case {
    const char* path;
    std::string body;
    bool withAction;
    int status;
  };
  // The cases are: no action header gives 403 on each changing route; a body that is not a JSON
  // object gives 400; a JSON object of the wrong shape gives 422. That includes an index sent as
  // the string "0" and an index of -1.
  const Case cases[] = {
      {"/api/settings", R"({"values":{"CountryCode":"+43"}})", false, 403},
      {"/api/users/add", R"({"user":{"email":"a@example.org"}})", false, 403},
      {"/api/frontpages/new", R"({"name":"Brief"})", false, 403},
      {"/api/frontpages/delete", R"({"name":"fax"})", false, 403},
      {"/api/settings", "CountryCode=+43", true, 400},
      {"/api/settings", "[1,2]", true, 400},
      {"/api/settings", R"({"values":{"CountryCode":["+43"]}})", true, 422},
      {"/api/settings", R"({"extensions":".doc"})", true, 422},
      {"/api/users/add", R"({"user":"anna"})", true, 422},
      {"/api/users/change", R"({"index":"0","seenEmail":"fax@localhost","user":{"email":"b@example.org"}})", true, 422},
      {"/api/users/remove", R"({"index":-1,"seenEmail":""})", true, 422},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    auto result = Post(c.path, c.body, c.withAction);
    ASSERT_TRUE(result);
    EXPECT_EQ(c.status, result->status);
  }
  // After every refusal, nothing has changed: the country code, the user list and the front page
  // folder are as they were.
  EXPECT_EQ("+49", settings_.countryCode.Get());
  EXPECT_TRUE(settings_.faxUsers.Get().empty());
  EXPECT_TRUE(fs::exists(covers_ + "/fax.rtf"));
  EXPECT_FALSE(fs::exists(covers_ + "/Brief.rtf"));
}

TEST_F(WebSettingsApi, PasswordsNeverLeaveAndAreKeptUnlessTyped) {
  ASSERT_EQ(200, Post("/api/settings", R"({"values":{"POP3Password":"pop-secret-1"}})")->status);
  ASSERT_EQ(200, Post("/api/users/add",
                      R"({"user":{"email":"anna@example.org","alias":"anna","password":"user-secret-2"}})")->status);
  // The page sends the form back without a password: the stored one stays.
  ASSERT_EQ(200, Post("/api/users/change",
                      R"({"index":0,"seenEmail":"anna@example.org","user":{"email":"anna@example.org","alias":"anna","msn":"4711","password":""}})")
                     ->status);
  std::string password;
  ASSERT_TRUE(settings_.LookupPassword("anna", password));
  EXPECT_EQ("user-secret-2", password);

  // The settings read must contain neither stored password. It only shows whether each one is set.
  auto shown = client_->Get("/api/settings");
  ASSERT_TRUE(shown);
  EXPECT_EQ(std::string::npos, shown->body.find("pop-secret-1")) << shown->body;
  EXPECT_EQ(std::string::npos, shown->body.find("user-secret-2")) << shown->body;
  json data = json::parse(shown->body);
  EXPECT_EQ(true, data["secrets"]["POP3Password"]);
  EXPECT_EQ(false, data["secrets"]["SMTPPassword"]);
  EXPECT_EQ(true, data["users"][0]["passwordSet"]);
  EXPECT_EQ("4711", data["users"][0]["msn"]);
  // Password values are left out of "values" altogether, not sent as empty strings.
  EXPECT_FALSE(data["values"].contains("POP3Password"));
}

TEST_F(WebSettingsApi, TextsAreStoredInTheSettingsCodePageAndShownAsTyped) {
  // The JSON text is UTF-8, and it is stored in the settings as single bytes: ü as 0xFC and € as
  // 0x80. It reads back as the same UTF-8.
  auto taken = Post("/api/settings", R"({"values":{"SMTPSenderName":"Faxstelle M\u00fcller \u20ac"}})");
  ASSERT_EQ(200, taken->status);
  EXPECT_EQ("Faxstelle M\xfcller \x80", settings_.smtpSenderName.Get());
  EXPECT_EQ("Faxstelle M\u00fcller \u20ac", json::parse(client_->Get("/api/settings")->body)["values"]["SMTPSenderName"]);

  // The right arrow has no byte in that code page. The whole change is refused with a German
  // reason for the field, and the stored value stays.
  auto refused = client_->Post("/api/settings", {{"X-Pellgate-Action", "web"}, {"Accept-Language", "de"}},
                               R"({"values":{"SMTPSenderName":"Fax \u2192 Mail"}})", "application/json");
  ASSERT_EQ(422, refused->status);
  json answer = json::parse(refused->body);
  EXPECT_EQ("SMTPSenderName", answer["refusals"][0]["field"]);
  EXPECT_NE(std::string::npos, answer["refusals"][0]["text"].get<std::string>().find("nicht gespeichert"));
  EXPECT_EQ("Faxstelle M\xfcller \x80", settings_.smtpSenderName.Get());
}

TEST_F(WebSettingsApi, AFieldIsCheckedWithoutBeingSaved) {
  // The check route answers 200 with accepted=false and one refusal, for ProxySMTP "0". The valid
  // country code alongside it is not refused.
  auto check = Post("/api/settings/check", R"({"values":{"ProxySMTP":"0","CountryCode":"+43"}})");
  ASSERT_EQ(200, check->status);
  json answer = json::parse(check->body);
  EXPECT_EQ(false, answer["accepted"]);
  ASSERT_EQ(1u, answer["refusals"].size());
  EXPECT_EQ("ProxySMTP", answer["refusals"][0]["field"]);
  EXPECT_EQ(true, json::parse(Post("/api/settings/check", R"({"values":{"CountryCode":"+43"}})")->body)["accepted"]);
  EXPECT_EQ("+49", settings_.countryCode.Get());
  // Checking saved nothing: the country code is unchanged and no hive file was written.
  EXPECT_FALSE(fs::exists(HiveFilePath()));
}

TEST_F(WebSettingsApi, FrontPagesStayInTheirFolderAndAreNeverOverwrittenByNew) {
  // A new front page is a copy of empty.rtf.
  ASSERT_EQ(200, Post("/api/frontpages/new", R"({"name":"Brief"})")->status);
  EXPECT_EQ("{\\rtf1 #text#}", ReadFile(covers_ + "/Brief.rtf"));
  std::ofstream(covers_ + "/Brief.rtf") << "{\\rtf1 edited}";
  // Making the same name again gives 409 and leaves the edited file as it is.
  EXPECT_EQ(409, Post("/api/frontpages/new", R"({"name":"Brief"})")->status);
  EXPECT_EQ("{\\rtf1 edited}", ReadFile(covers_ + "/Brief.rtf"));

  // Names that step out of the folder, hide the file, are empty, start with a space, or contain
  // ':' or a backslash are refused: with 422 when making a page and 400 when fetching one.
  for (const char* name : {"../evil", "a/b", ".hidden", "", " Brief", "Brief:2", "a\\b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(422, Post("/api/frontpages/new", json({{"name", name}}).dump())->status);
    EXPECT_EQ(400, client_->Get(("/api/frontpages/file?name=" + Encoded(name)).c_str())->status);
  }
  EXPECT_FALSE(fs::exists(home_ + "/evil.rtf"));
  // A well-formed name that has no file gives 404, not 400.
  EXPECT_EQ(404, client_->Get("/api/frontpages/file?name=Nope")->status);

  // An upload replaces the file only with RTF.
  EXPECT_EQ(422, client_->Post("/api/frontpages/upload?name=Brief", kAction, "<html>", "application/rtf")->status);
  // The upload without RTF content was refused and left the file untouched.
  EXPECT_EQ("{\\rtf1 edited}", ReadFile(covers_ + "/Brief.rtf"));
  EXPECT_EQ(200, client_->Post("/api/frontpages/upload?name=Brief", kAction, "{\\rtf1 new}", "application/rtf")->status);
  EXPECT_EQ("{\\rtf1 new}", client_->Get("/api/frontpages/file?name=Brief")->body);

  // The preview goes through the renderPreview stub, so its body names the format and file, and
  // the Content-Type follows format=png.
  auto preview = client_->Get("/api/frontpages/preview?name=Brief&format=png");
  EXPECT_EQ("PNG of Brief.rtf", preview->body);
  EXPECT_EQ("image/png", preview->get_header_value("Content-Type"));

  EXPECT_EQ(200, Post("/api/frontpages/open", R"({"name":"Brief"})")->status);
  // The editor stub received the full path inside the front page folder.
  EXPECT_EQ(covers_ + "/Brief.rtf", opened_);
  EXPECT_EQ(400, Post("/api/frontpages/open", R"({"name":"../Brief"})")->status);

  // empty.rtf, the template that new pages copy, cannot be deleted.
  EXPECT_EQ(422, Post("/api/frontpages/delete", R"({"name":"empty"})")->status);
  EXPECT_EQ(200, Post("/api/frontpages/delete", R"({"name":"Brief"})")->status);
  EXPECT_FALSE(fs::exists(covers_ + "/Brief.rtf"));
  EXPECT_TRUE(fs::exists(covers_ + "/empty.rtf"));
}

TEST_F(WebSettingsApi, TheJournalChooserListsFoldersAndDatabasesOnly) {
  fs::create_directories(home_ + "/Fax/.cache");
  fs::create_directories(home_ + "/Fax/Archiv");
  // The listing should keep only the subfolder and the .dbf files in either letter case. It must
  // drop notes.txt and the names starting with a dot.
  for (const char* file : {"FritzFax.dbf", "OLD.DBF", "notes.txt", ".hidden.dbf"}) std::ofstream(home_ + "/Fax/" + file) << "x";
  auto listing = client_->Get(("/api/journal-chooser?dir=" + Encoded(home_ + "/Fax/")).c_str());
  ASSERT_EQ(200, listing->status);
  json data = json::parse(listing->body);
  EXPECT_EQ(home_ + "/Fax", data["directory"]);  // as normalised, so ".." leads up
  EXPECT_EQ(home_, data["parent"]);
  EXPECT_EQ(json::parse(R"([{"directory":true,"name":"Archiv"},{"directory":false,"name":"FritzFax.dbf"},
                            {"directory":false,"name":"OLD.DBF"}])"),
            data["entries"]);
  // A relative directory is refused with 400.
  EXPECT_EQ(400, client_->Get("/api/journal-chooser?dir=Fax")->status);
}

TEST_F(WebSettingsApi, HintsComeInTheBrowsersLanguage) {
  // The same hint key gives German or English text depending on Accept-Language.
  auto german = client_->Get("/api/hint?key=IDC_EDIT_CITYCODE", {{"Accept-Language", "de-DE,de;q=0.9"}});
  ASSERT_EQ(200, german->status);
  EXPECT_NE(std::string::npos, json::parse(german->body)["text"].get<std::string>().find("Ortsvorwahl"));
  auto english = client_->Get("/api/hint?key=IDC_EDIT_CITYCODE", {{"Accept-Language", "en"}});
  EXPECT_NE(std::string::npos, json::parse(english->body)["text"].get<std::string>().find("area code"));
  // An unknown hint key gives 404.
  EXPECT_EQ(404, client_->Get("/api/hint?key=IDC_NOTHING")->status);
}

}  // namespace
}  // namespace shell
