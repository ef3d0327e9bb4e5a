// The web interface over real loopback HTTP: assets, the state with long
// polling, texts by Accept-Language, and who may send commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "gateway/shell/AddActivity.h"
#include "gateway/shell/GatewayMainWindow.h"
#include "gateway/shell/WebInterface.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(IsLoopbackHostTest, AcceptsOnlyLoopbackNames) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},        {"127.0.0.1:20080", true}, {"localhost:20080", true},
      {"LOCALHOST", true},        {"[::1]:20080", true},     {"[::1]", true},
      {"127.1.2.3:80", true},     {"", false},               {"evil.example:20080", false},
      {"localhost.evil.example", false}, {"192.168.1.10:20080", false}, {"[::1", false},
      {"[::2]:20080", false},     {"[::1]x", false},         {"128.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(c.loopback, IsLoopbackHost(c.host));
  }
  // A NUL ends the text where the address parser stops reading (found by fuzzing).
  EXPECT_FALSE(IsLoopbackHost(std::string("127.0.0.1\0.evil.example", 23)));
  EXPECT_FALSE(IsLoopbackHost(std::string("[127.0.0.1\0::1]", 15)));
}

class WebInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    web_ = std::make_unique<WebInterface>(
        window_,
        WebCommands{[this] { ++deleteLogCalls_; }, [this] { ++importNowCalls_; }, [this] { ++quitCalls_; }},
        "9.9.9");
    web_->Start("127.0.0.1", 0);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", web_->Port());
    client_->set_read_timeout(30);
  }

  json State(const std::string& query = "") {
    auto result = client_->Get(("/api/state" + query).c_str());
    EXPECT_TRUE(result);
    if (!result) return json();
    EXPECT_EQ(200, result->status);
    return json::parse(result->body);
  }

  GatewayMainWindow window_{GatewayMainWindow::Options{}};
  std::atomic<int> deleteLogCalls_{0}, importNowCalls_{0}, quitCalls_{0};
  std::unique_ptr<WebInterface> web_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(WebInterfaceTest, ServesTheMainWindowAssets) {
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* contains;
  } cases[] = {
      {"/", 200, "text/html", "btn-delete-log"},
      {"/app.js", 200, "text/javascript", "/api/state"},
      {"/style.css", 200, "text/css", "#activity"},
      {"/settings", 404, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = client_->Get(c.path);
    ASSERT_TRUE(result);
    EXPECT_EQ(c.status, result->status);
    if (c.status != 200) continue;
    EXPECT_EQ(0u, result->get_header_value("Content-Type").rfind(c.type, 0));
    EXPECT_NE(std::string::npos, result->body.find(c.contains));
  }
}

TEST_F(WebInterfaceTest, StateCarriesTheWindowAndOnlyUnseenLines) {
  window_.AddActivity("first");
  {
    shell::ActivityMailScope mail("0E77");
    window_.AddActivity("second");
  }
  window_.SetStatusLine("Import in 7 Seconds");
  window_.SetFaxCounter(12);
  window_.AddNotice("No FRITZ fax printer found");

  json all = State();
  ASSERT_EQ(3u, all["lines"].size());
  EXPECT_EQ("first", all["lines"][0]["text"]);
  // The mail a line is about is a column of its own.
  EXPECT_EQ("", all["lines"][0]["mail"]);
  EXPECT_EQ("0E77", all["lines"][1]["mail"]);
  EXPECT_EQ("second", all["lines"][1]["text"]);
  EXPECT_EQ("Import in 7 Seconds", all["status"]);
  EXPECT_EQ("12", all["faxCount"]);
  EXPECT_EQ("", all["info"]);
  EXPECT_EQ(json::array({"No FRITZ fax printer found"}), all["notices"]);

  uint64_t generation = all["generation"];
  json unseen = State("?generation=" + std::to_string(generation) + "&after=2");
  ASSERT_EQ(1u, unseen["lines"].size());
  EXPECT_EQ("No FRITZ fax printer found", unseen["lines"][0]["text"]);
}

TEST_F(WebInterfaceTest, Windows1252TextArrivesAsUtf8) {
  window_.AddActivity("Fax von M\xfcller \x80 5");  // Windows-1252 from a mail header
  window_.AddNotice("Einstellungsdatei nicht lesbar, \xfc" "berschrieben");
  window_.SetStatusLine("Gr\xfc\xdf");
  json state = State();
  ASSERT_EQ(2u, state["lines"].size());
  EXPECT_EQ("Fax von Müller € 5", state["lines"][0]["text"]);
  EXPECT_EQ(json::array({"Einstellungsdatei nicht lesbar, überschrieben"}), state["notices"]);
  EXPECT_EQ("Grüß", state["status"]);
}

TEST_F(WebInterfaceTest, ALongPollReturnsWhenALineIsAdded) {
  json first = State();
  uint64_t version = first["version"];
  auto poll = std::async(std::launch::async, [&] {
    httplib::Client other("127.0.0.1", web_->Port());
    other.set_read_timeout(60);
    return other.Get(("/api/state?wait=1&version=" + std::to_string(version) +
                      "&generation=" + std::to_string(first["generation"].get<uint64_t>()) + "&after=0")
                         .c_str());
  });
  window_.AddActivity("mail from anna@example.org queued");
  ASSERT_EQ(std::future_status::ready, poll.wait_for(20s));
  auto result = poll.get();
  ASSERT_TRUE(result);
  json state = json::parse(result->body);
  EXPECT_NE(version, state["version"].get<uint64_t>());
  ASSERT_EQ(1u, state["lines"].size());
  EXPECT_EQ("mail from anna@example.org queued", state["lines"][0]["text"]);
}

TEST_F(WebInterfaceTest, StopEndsAPendingLongPoll) {
  uint64_t version = State()["version"];
  auto poll = std::async(std::launch::async, [&] {
    httplib::Client other("127.0.0.1", web_->Port());
    other.set_read_timeout(60);
    return other.Get(("/api/state?wait=1&version=" + std::to_string(version)).c_str());
  });
  // The poll has to be parked in the server before Stop, or there is nothing to end.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       window_.Waiting() == 0 && std::chrono::steady_clock::now() < deadline;) {
    poll.wait_for(1ms);
  }
  ASSERT_EQ(1, window_.Waiting());
  auto stopped = std::async(std::launch::async, [&] { web_->Stop(); });
  EXPECT_EQ(std::future_status::ready, stopped.wait_for(20s));
  EXPECT_EQ(std::future_status::ready, poll.wait_for(20s));
}

// A SIGTERM right after start-up: Stop() follows Start() before the server
// thread has run at all, and must still end it.
TEST_F(WebInterfaceTest, StopRightAfterStartEndsTheServer) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    auto web = std::make_shared<WebInterface>(window_, WebCommands{[] {}, [] {}, [] {}}, "9.9.9");
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    // Detached: a Stop() that hangs must fail the test, not block it forever.
    std::thread([web, stopped = std::move(stopped)]() mutable {
      web->Start("127.0.0.1", 0);
      web->Stop();
      stopped.set_value();
    }).detach();
    ASSERT_EQ(std::future_status::ready, done.wait_for(20s));
  }
}

TEST_F(WebInterfaceTest, TextsFollowTheBrowserLanguage) {
  struct Case {
    const char* acceptLanguage;
    const char* language;
    const char* deleteLog;
  } cases[] = {
      {"de-DE,de;q=0.9", "de", "Aktivitäten Löschen"},
      {"en-GB", "en", "Delete log"},
      {"ja", "en", "Delete log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.acceptLanguage);
    auto result = client_->Get("/api/texts", {{"Accept-Language", c.acceptLanguage}});
    ASSERT_TRUE(result);
    json texts = json::parse(result->body);
    EXPECT_EQ(c.language, texts["language"]);
    EXPECT_EQ(c.deleteLog, texts["texts"]["button.deleteLog"]);
    EXPECT_EQ("9.9.9", texts["version"]);
  }
}

TEST_F(WebInterfaceTest, CommandsNeedTheActionHeaderAndALoopbackHost) {
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
    int calls;
  } cases[] = {
      {"plain form post, as a foreign page could send", {}, 403, 0},
      {"with the action header", {{WebInterface::kActionHeader, "test"}}, 200, 1},
      {"rebound host name", {{WebInterface::kActionHeader, "test"}, {"Host", "evil.example:20080"}}, 403, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = client_->Post("/api/delete-log", c.headers, "x=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(result);
    EXPECT_EQ(c.status, result->status);
    EXPECT_EQ(c.calls, deleteLogCalls_.load());
  }
  httplib::Headers action{{WebInterface::kActionHeader, "test"}};
  ASSERT_TRUE(client_->Post("/api/import-now", action, "", "application/json"));
  ASSERT_TRUE(client_->Post("/api/quit", action, "", "application/json"));
  EXPECT_EQ(1, importNowCalls_.load());
  EXPECT_EQ(1, quitCalls_.load());
  auto foreign = client_->Get("/api/state", {{"Host", "evil.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(403, foreign->status);
}

}  // namespace
}  // namespace shell
