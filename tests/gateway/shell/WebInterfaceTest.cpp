// The web interface over real loopback HTTP: assets, the state with long
// polling, texts by Accept-Language, who may send commands, the secret's
// hand-over, the protective headers, and open pages that must not starve
// commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "gateway/shell/AddActivity.h"
#include "gateway/shell/GatewayMainWindow.h"
#include "gateway/shell/WebAccess.h"
#include "gateway/shell/WebInterface.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The fixture starts a WebInterface on loopback for each test, with command callbacks that only
// count their calls, and keeps one client that sends the secret. The counters are atomic so the
// test thread can read them while requests are being handled.
class WebInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The three callbacks are counted for /api/delete-log, /api/import-now and /api/quit, in that
    // order, as the tests below check. The two trailing members stay empty. "9.9.9" is the version
    // that /api/texts reports back.
    web_ = std::make_unique<WebInterface>(
        window_,
        WebCommands{[this] { ++deleteLogCalls_; }, [this] { ++importNowCalls_; }, [this] { ++quitCalls_; }, {}, {}},
        "9.9.9", kSecret);
    // Port 0 lets the system pick a free port, which is read back through Port(), so parallel test
    // runs do not collide.
    web_->Start("127.0.0.1", 0);
    // This must come after Start, because Client() asks the server for its port.
    client_ = Client();
  }

  // A client that brings the secret, as the command line does.
  std::unique_ptr<httplib::Client> Client() {
    // Each call makes a separate client. The tests that poll in parallel give every async request
    // its own connection instead of sharing client_.
    auto client = std::make_unique<httplib::Client>("127.0.0.1", web_->Port());
    // Sixty seconds is longer than every wait in these tests (20, 30 and 60 seconds), so a parked
    // long poll is not cut off by the client before the server answers.
    client->set_read_timeout(60);
    // Default headers go with every request from this client, so all of its requests carry the
    // bearer secret. The tests that need a request without it use a separate bare httplib::Client.
    client->set_default_headers({{"Authorization", "Bearer " + std::string(kSecret)}});
    return client;
  }

  // This is the name=value pair a browser gets from the hand-over, because the cookie name comes
  // from WebCookieName for this port. The hand-over test checks that Set-Cookie starts with
  // exactly this pair.
  std::string Cookie() const { return WebCookieName(web_->Port()) + "=" + kSecret; }

  // The secret is 43 characters long, the same length as the tokens LoadOrCreateWebSecret makes.
  // The refusal tests check that it never shows up in an answer body.
  static constexpr const char* kSecret = "abcdefghijkmnpqrstuvwxyz23456789abcdefghijk";

  // This GETs /api/state with an optional query and parses the body. When there is no response it
  // records the failure and returns a null json, so the caller's own assertions fail instead of
  // parsing nothing.
  json State(const std::string& query = "") {
    auto result = client_->Get(("/api/state" + query).c_str());
    EXPECT_TRUE(result);
    if (!result) return json();
    EXPECT_EQ(200, result->status);
    return json::parse(result->body);
  }

  // Members are destroyed in reverse order, so client_ and web_ go before window_, and window_ is
  // still alive while web_ shuts down.
  GatewayMainWindow window_{GatewayMainWindow::Options{}};
  std::atomic<int> deleteLogCalls_{0}, importNowCalls_{0}, quitCalls_{0};
  std::unique_ptr<WebInterface> web_;
  std::unique_ptr<httplib::Client> client_;
};

// Each case checks the status and, for 200 only, a Content-Type prefix and a marker string in the
// body. Here /settings has no route and answers 404.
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
    // rfind(type, 0) == 0 means the header starts with the type. A suffix such as a charset
    // parameter is still accepted.
    EXPECT_EQ(0u, result->get_header_value("Content-Type").rfind(c.type, 0));
    EXPECT_NE(std::string::npos, result->body.find(c.contains));
  }
}

// Two activity lines and one notice are added, and the notice also comes back as a third line. The
// status, fax counter and notices list arrive as separate fields.
TEST_F(WebInterfaceTest, StateCarriesTheWindowAndOnlyUnseenLines) {
  window_.AddActivity("first");
  {
    // Lines added while this scope lives carry the given mail id. The braces end the scope before
    // the status, counter and notice are set.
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
  // The counter set as the integer 12 comes back as the string "12", not as a JSON number.
  EXPECT_EQ("12", all["faxCount"]);
  EXPECT_EQ("", all["info"]);
  EXPECT_EQ(json::array({"No FRITZ fax printer found"}), all["notices"]);

  uint64_t generation = all["generation"];
  // With the same generation and after=2, only lines after the first two are sent. Of the three
  // lines, that leaves just the notice.
  json unseen = State("?generation=" + std::to_string(generation) + "&after=2");
  ASSERT_EQ(1u, unseen["lines"].size());
  EXPECT_EQ("No FRITZ fax printer found", unseen["lines"][0]["text"]);
}

TEST_F(WebInterfaceTest, Windows1252TextArrivesAsUtf8) {
  // These are Windows-1252 bytes. Byte 0x80 must become the euro sign, which a plain Latin-1
  // reading would not give.
  window_.AddActivity("Fax von M\xfcller \x80 5");  // Windows-1252 from a mail header
  // The literal is split because "\xfcb" would be read as one hex escape: a hex escape takes every
  // following hex digit, and 'b' is one.
  window_.AddNotice("Einstellungsdatei nicht lesbar, \xfc" "berschrieben");
  window_.SetStatusLine("Gr\xfc\xdf");
  json state = State();
  ASSERT_EQ(2u, state["lines"].size());
  EXPECT_EQ("Fax von Müller € 5", state["lines"][0]["text"]);
  EXPECT_EQ(json::array({"Einstellungsdatei nicht lesbar, überschrieben"}), state["notices"]);
  EXPECT_EQ("Grüß", state["status"]);
}

// The poll sends the version and generation it last saw, with after=0. The one line added
// afterwards must end the wait and come back alone, with a new version.
TEST_F(WebInterfaceTest, ALongPollReturnsWhenALineIsAdded) {
  json first = State();
  uint64_t version = first["version"];
  // std::launch::async runs the request on its own thread, so this thread can add the line. The
  // test does not wait for the poll to park, and it expects an answer either way.
  auto poll = std::async(std::launch::async, [&] {
    return Client()->Get(("/api/state?wait=1&version=" + std::to_string(version) +
                      "&generation=" + std::to_string(first["generation"].get<uint64_t>()) + "&after=0")
                         .c_str());
  });
  window_.AddActivity("mail from anna@example.org queued");
  // The 20-second bound turns a poll that never returns into a failure instead of a hung test.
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
    return Client()->Get(("/api/state?wait=1&version=" + std::to_string(version)).c_str());
  });
  // The poll has to be parked in the server before Stop, or there is nothing to end.
  ASSERT_EQ(1, window_.WaitForWaiting(1, 20s));
  // Stop runs on its own thread, so a Stop that blocks shows up as a timeout.
  auto stopped = std::async(std::launch::async, [&] { web_->Stop(); });
  EXPECT_EQ(std::future_status::ready, stopped.wait_for(20s));
  // Only the fact that the poll's request finished is checked, not whether it got an answer or a
  // connection error.
  EXPECT_EQ(std::future_status::ready, poll.wait_for(20s));
}

// A SIGTERM right after start-up: Stop() follows Start() before the server
// thread has run at all, and must still end it.
TEST_F(WebInterfaceTest, StopRightAfterStartEndsTheServer) {
  // Fifty rounds give the race between Start's server thread and an immediate Stop many chances to
  // show up.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    // The object is shared with the detached thread, so it stays alive for that thread even after
    // the test has given up on a round.
    auto web = std::make_shared<WebInterface>(window_, WebCommands{[] {}, [] {}, [] {}, {}, {}}, "9.9.9", kSecret);
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    // Detached: a Stop() that hangs must fail the test, not block it forever.
    std::thread([web, stopped = std::move(stopped)]() mutable {
      web->Start("127.0.0.1", 0);
      web->Stop();
      stopped.set_value();
    }).detach();
    // ASSERT ends the test at the first round whose Start and Stop did not finish within 20
    // seconds.
    ASSERT_EQ(std::future_status::ready, done.wait_for(20s));
  }
}

// A German header gives German texts and an English one gives English. "ja" has no texts of its
// own and falls back to English.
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
    // These headers come on top of client_'s default Authorization header.
    auto result = client_->Get("/api/texts", {{"Accept-Language", c.acceptLanguage}});
    ASSERT_TRUE(result);
    json texts = json::parse(result->body);
    EXPECT_EQ(c.language, texts["language"]);
    EXPECT_EQ(c.deleteLog, texts["texts"]["button.deleteLog"]);
    EXPECT_EQ("9.9.9", texts["version"]);
  }
}

// The cases share one counter and run in order, so the expected call counts add up over the cases
// rather than starting from zero each time.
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
    // A url-encoded form POST is what a plain HTML form on another site can send. Without the
    // custom action header it must be refused.
    auto result = client_->Post("/api/delete-log", c.headers, "x=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(result);
    EXPECT_EQ(c.status, result->status);
    // The rebound-host case is refused, so the count stays at 1, left from the accepted case
    // before it.
    EXPECT_EQ(c.calls, deleteLogCalls_.load());
  }
  httplib::Headers action{{WebInterface::kActionHeader, "test"}};
  ASSERT_TRUE(client_->Post("/api/import-now", action, "", "application/json"));
  ASSERT_TRUE(client_->Post("/api/quit", action, "", "application/json"));
  EXPECT_EQ(1, importNowCalls_.load());
  EXPECT_EQ(1, quitCalls_.load());
  // A wrong Host is refused for reads too, even though this client carries the right secret.
  auto foreign = client_->Get("/api/state", {{"Host", "evil.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(403, foreign->status);
}

// A body far beyond anything the pages send is refused before it is held in
// memory, and the command behind it does not run.
TEST_F(WebInterfaceTest, AnOversizedBodyIsRefused) {
  httplib::Headers action{{WebInterface::kActionHeader, "test"}};
  // 17 × 1024 × 1024 = 17,825,792 bytes of body are sent.
  auto result = client_->Post("/api/delete-log", action, std::string(17 * 1024 * 1024, 'x'), "text/plain");
  ASSERT_TRUE(result);
  EXPECT_EQ(413, result->status);
  // The refused body must not have run the delete-log command.
  EXPECT_EQ(0, deleteLogCalls_.load());
}

// Without the secret nothing is served, the page's own files included, and
// no command runs; neither a foreign page nor a rebound name gets through
// with it.
TEST_F(WebInterfaceTest, RequestsWithoutTheSecretOrFromElsewhereAreRefused) {
  // Each refusal must say why or how to get in, and must never echo the secret. The quit callback
  // must not run for any of these cases.
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    httplib::Headers headers;
    int status;
    const char* says;
  } cases[] = {
      {"page without secret", "GET", "/", {}, 403, "pellgate --web-url"},
      {"script without secret", "GET", "/app.js", {}, 403, "pellgate --web-url"},
      {"state without secret", "GET", "/api/state", {}, 403, "pellgate --web-url"},
      {"unknown path without secret", "GET", "/settings", {}, 403, "pellgate --web-url"},
      {"quit without secret", "POST", "/api/quit", {{WebInterface::kActionHeader, "x"}}, 403, "pellgate --web-url"},
      {"quit with a wrong cookie", "POST", "/api/quit",
       {{WebInterface::kActionHeader, "x"}, {"Cookie", "pellgate-1=" + std::string(kSecret)}}, 403, "--web-url"},
      {"quit from a foreign page", "POST", "/api/quit",
       {{WebInterface::kActionHeader, "x"}, {"Authorization", "Bearer " + std::string(kSecret)},
        {"Origin", "http://evil.example"}}, 403, "another site"},
      {"quit under a rebound name", "POST", "/api/quit",
       {{WebInterface::kActionHeader, "x"}, {"Authorization", "Bearer " + std::string(kSecret)},
        {"Host", "evil.example:20080"}}, 403, "host"},
      {"German refusal", "GET", "/", {{"Accept-Language", "de"}}, 403, "Geheimnis"},
  };
  // This client has no default headers, so a case carries the secret only if its own headers add
  // it.
  httplib::Client bare("127.0.0.1", web_->Port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = std::string(c.method) == "GET" ? bare.Get(c.path, c.headers)
                                                 : bare.Post(c.path, c.headers, "", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(c.status, result->status);
    EXPECT_NE(std::string::npos, result->body.find(c.says)) << result->body;
    // No refusal may give the secret back, not even in a hint.
    EXPECT_EQ(std::string::npos, result->body.find(kSecret));
  }
  EXPECT_EQ(0, quitCalls_.load());

  // The page's own requests: a cookie, and the Origin a browser adds to a POST.
  auto own = bare.Post("/api/quit",
                       {{WebInterface::kActionHeader, "web"}, {"Cookie", Cookie()},
                        {"Origin", "http://127.0.0.1:" + std::to_string(web_->Port())}},
                       "", "application/json");
  ASSERT_TRUE(own);
  // The cookie together with an Origin naming this server's own loopback address and port is
  // accepted. Of all the quit requests in this test, only this one makes the call.
  EXPECT_EQ(200, own->status);
  EXPECT_EQ(1, quitCalls_.load());
}

// Opening the address with ?token= answers 303 to "/" with a cookie, so the token leaves the
// address bar. The cookie then serves the page without the token.
TEST_F(WebInterfaceTest, TheAddressWithTheSecretSetsTheCookieAndLeadsToTheCleanAddress) {
  httplib::Client browser("127.0.0.1", web_->Port());
  auto handOver = browser.Get(("/?token=" + std::string(kSecret)).c_str());
  ASSERT_TRUE(handOver);
  EXPECT_EQ(303, handOver->status);
  EXPECT_EQ("/", handOver->get_header_value("Location"));
  std::string setCookie = handOver->get_header_value("Set-Cookie");
  // The cookie must start with exactly name=secret followed by its attributes.
  EXPECT_EQ(0u, setCookie.rfind(Cookie() + ";", 0)) << setCookie;
  EXPECT_NE(std::string::npos, setCookie.find("HttpOnly"));
  EXPECT_NE(std::string::npos, setCookie.find("SameSite=Strict"));

  // What the browser sends next, with the cookie it was given.
  auto page = browser.Get("/", {{"Cookie", setCookie.substr(0, setCookie.find(';'))}});
  ASSERT_TRUE(page);
  EXPECT_EQ(200, page->status);
  EXPECT_NE(std::string::npos, page->body.find("btn-delete-log"));

  // A path that looks like another site does not lead there.
  auto elsewhere = browser.Get(("//evil.example/?token=" + std::string(kSecret)).c_str());
  ASSERT_TRUE(elsewhere);
  // "//host" is a scheme-relative reference, so sending the request path back as Location would
  // take the browser to that host. It must stay "/".
  EXPECT_EQ("/", elsewhere->get_header_value("Location"));

  // This token differs from the secret only in its last character. It must still be refused with
  // no cookie, so the comparison has to cover the whole token.
  auto guessed = browser.Get("/?token=abcdefghijkmnpqrstuvwxyz23456789abcdefghijj");
  ASSERT_TRUE(guessed);
  EXPECT_EQ(403, guessed->status);
  EXPECT_FALSE(guessed->has_header("Set-Cookie"));
}

// Every kind of answer is checked for the same headers: a page, a state read, a 404, a refusal and
// the hand-over redirect. The last two go through the bare client.
TEST_F(WebInterfaceTest, EveryAnswerCarriesTheProtectiveHeaders) {
  httplib::Client bare("127.0.0.1", web_->Port());
  struct Case {
    const char* name;
    httplib::Client& client;
    const char* path;
    int status;
  } cases[] = {
      {"page", *client_, "/", 200},
      {"state", *client_, "/api/state", 200},
      {"not found", *client_, "/nothing", 404},
      {"refused", bare, "/", 403},
      {"hand-over", bare, "/?token=abcdefghijkmnpqrstuvwxyz23456789abcdefghijk", 303},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.client.Get(c.path);
    ASSERT_TRUE(result);
    EXPECT_EQ(c.status, result->status);
    // The policy must forbid framing, allow scripts only from the same origin, and contain no
    // inline-script allowance.
    std::string policy = result->get_header_value("Content-Security-Policy");
    EXPECT_NE(std::string::npos, policy.find("frame-ancestors 'none'")) << policy;
    EXPECT_NE(std::string::npos, policy.find("script-src 'self'")) << policy;
    EXPECT_EQ(std::string::npos, policy.find("unsafe-inline")) << policy;
    EXPECT_EQ("nosniff", result->get_header_value("X-Content-Type-Options"));
    EXPECT_EQ("no-referrer", result->get_header_value("Referrer-Policy"));
  }
}

// A hundred open pages wait for news at once; Quit still gets its answer
// (a fixed pool of eight threads would hold it behind them for the whole wait).
TEST_F(WebInterfaceTest, OpenPagesDoNotHoldUpCommands) {
  constexpr int kPages = 100;
  uint64_t version = State()["version"];
  std::vector<std::future<httplib::Result>> pages;
  for (int i = 0; i < kPages; ++i) {
    // Each page is its own async request with its own client, and all of them send the same
    // version, so none of them gets an answer until something changes.
    pages.push_back(std::async(std::launch::async, [&] {
      return Client()->Get(("/api/state?wait=1&version=" + std::to_string(version)).c_str());
    }));
  }
  // All 100 pages must be parked before quit is sent. Otherwise quit could be served before the
  // pages hold any threads, and the test would prove nothing.
  ASSERT_EQ(kPages, window_.WaitForWaiting(kPages, 30s));

  auto quit = std::async(std::launch::async, [&] {
    return Client()->Post("/api/quit", {{WebInterface::kActionHeader, "cli"}}, "", "application/json");
  });
  ASSERT_EQ(std::future_status::ready, quit.wait_for(20s)) << "quit waited behind the open pages";
  auto answer = quit.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(200, answer->status);
  EXPECT_EQ(1, quitCalls_.load());

  // A single new line is enough to answer every parked page. The loop then checks that each one
  // ended with 200.
  window_.AddActivity("news for every page");
  for (auto& page : pages) {
    ASSERT_EQ(std::future_status::ready, page.wait_for(20s));
    auto result = page.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(200, result->status);
  }
}

// More open pages than may wait at once: the one too many is told to come
// back later instead of taking a thread, and commands are still served.
TEST_F(WebInterfaceTest, PagesBeyondTheLimitComeBackLater) {
  uint64_t version = State()["version"];
  const std::string poll = "/api/state?wait=1&version=" + std::to_string(version);
  std::vector<std::future<httplib::Result>> pages;
  // Exactly as many pages as may wait are opened here, so the next poll is the first one over the
  // limit.
  for (int i = 0; i < WebInterface::kMaxWaitingPages; ++i) {
    pages.push_back(std::async(std::launch::async, [&] { return Client()->Get(poll.c_str()); }));
  }
  ASSERT_EQ(WebInterface::kMaxWaitingPages, window_.WaitForWaiting(WebInterface::kMaxWaitingPages, 60s));

  // The extra poll is answered at once with 503 and Retry-After: 5 instead of parking.
  auto extra = Client()->Get(poll.c_str());
  ASSERT_TRUE(extra);
  EXPECT_EQ(503, extra->status);
  EXPECT_EQ("5", extra->get_header_value("Retry-After"));
  // A command must still be served while the waiting slots are full.
  auto command = Client()->Post("/api/delete-log", {{WebInterface::kActionHeader, "cli"}}, "", "application/json");
  ASSERT_TRUE(command);
  EXPECT_EQ(200, command->status);

  window_.AddActivity("news for every page");
  for (auto& page : pages) {
    ASSERT_EQ(std::future_status::ready, page.wait_for(30s));
    auto result = page.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(200, result->status);
  }
}

}  // namespace
}  // namespace shell
