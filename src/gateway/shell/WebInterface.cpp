// See WebInterface.h.
#include "gateway/shell/WebInterface.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "gateway/shell/DisplayText.h"
#include "gateway/shell/EmbeddedFile.h"
#include "gateway/shell/GatewayMainWindow.h"
#include "gateway/shell/GatewaySettings.h"
#include "gateway/shell/TextTable.h"
#include "gateway/shell/WebAccess.h"
#include "gateway/shell/WebConnectionThreads.h"
#include "platform/sys/ComputerName.h"
#include "trace/TraceLine.h"

namespace shell {
namespace {

using nlohmann::json;

constexpr std::chrono::seconds kLongPollWait{25};

// Answers the browser shall not frame, run inline script from, sniff into
// another type or name in a Referer.
const httplib::Headers kProtectiveHeaders{
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; object-src 'none'; "
     "base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

const char* RefusalKey(WebAccess access) {
  switch (access) {
    case WebAccess::kForeignHost: return "web.foreignHost";
    case WebAccess::kForeignOrigin: return "web.foreignOrigin";
    case WebAccess::kWrongSecret: return "web.wrongSecret";
    default: return "web.noSecret";
  }
}

// DisplayText makes every text UTF-8; the replace handler is the last guard
// so one bad byte can never turn a state reply into an error.
std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

uint64_t NumberParam(const httplib::Request& request, const char* name) {
  if (!request.has_param(name)) return 0;
  try {
    return std::stoull(request.get_param_value(name));
  } catch (const std::exception&) {
    return 0;
  }
}

std::string ContentType(std::string_view path) {
  auto endsWith = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (endsWith(".html")) return "text/html; charset=utf-8";
  if (endsWith(".js")) return "text/javascript; charset=utf-8";
  if (endsWith(".css")) return "text/css; charset=utf-8";
  if (endsWith(".svg")) return "image/svg+xml";
  if (endsWith(".json")) return "application/json";
  return "application/octet-stream";
}

json StateJson(const MainWindowView& view) {
  json lines = json::array();
  for (const ActivityLine& line : view.activity.lines) {
    lines.push_back({{"id", line.id}, {"mail", DisplayText(line.mailId)}, {"text", DisplayText(line.text)}});
  }
  json notices = json::array();
  for (const std::string& notice : view.notices) notices.push_back(DisplayText(notice));
  return {
      {"version", view.version},
      {"generation", view.activity.generation},
      {"lastId", view.activity.lastId},
      {"lines", std::move(lines)},
      {"status", DisplayText(view.statusLine)},
      {"info", DisplayText(view.informationLine)},
      {"faxCount", view.faxCounter},
      {"notices", std::move(notices)},
  };
}

}  // namespace

WebInterface::WebInterface(GatewayMainWindow& window, WebCommands commands, std::string version, std::string secret)
    : WebInterface(window, std::move(commands), std::move(version), std::move(secret),
                   std::make_unique<httplib::Server>()) {}

WebInterface::WebInterface(GatewayMainWindow& window, WebCommands commands, std::string version, std::string secret,
                           std::unique_ptr<httplib::Server> server)
    : window_(window), commands_(std::move(commands)), version_(std::move(version)), server_(std::move(server)),
      secret_(std::move(secret)), computerName_(sys::ComputerName()) {
  // The library's default adds SO_REUSEPORT, which lets a second gateway
  // listen on the same port and take every other request.
  server_->set_socket_options([this](int socket) {
    int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    listenSocket_ = socket;
  });
  server_->new_task_queue = [] {
    return new WebConnectionThreads(kMaxConnectionThreads, 4, std::chrono::seconds(30));
  };
  InstallRoutes();
}

WebInterface::~WebInterface() { Stop(); }

void WebInterface::Start(const std::string& address, int port) {
  int bound = port == 0 ? server_->bind_to_any_port(address) : (server_->bind_to_port(address, port) ? port : -1);
  if (bound <= 0) {
    throw std::runtime_error("web interface cannot listen on " + address + ":" + std::to_string(port) + ": " +
                             std::strerror(errno));
  }
  address_ = address;
  port_ = bound;
  // The library listens with a backlog of 5: a hundred pages opened at once
  // would see refused or retried connections.
  if (listenSocket_ >= 0) ::listen(listenSocket_, SOMAXCONN);
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listenEnded_ = true;
  });
  // The server's stop() only reaches a loop that has begun: a Stop() right
  // after Start() (a quick SIGTERM on a busy machine) would otherwise find
  // nothing to stop, and the loop, starting later, would never end. The wait
  // is one thread start.
  while (!server_->is_running() && !listenEnded_) std::this_thread::yield();
  TraceLine("Web interface on %s ready", Endpoint().c_str());
}

void WebInterface::Stop() {
  if (!thread_.joinable()) return;
  window_.Close();  // ends the long polls, else stop() would wait for them
  server_->stop();
  thread_.join();
}

std::string WebInterface::Endpoint() const {
  std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
  return host + ":" + std::to_string(port_);
}

void WebInterface::InstallRoutes() {
  httplib::Server& server = *server_;
  server.set_keep_alive_timeout(2);  // idle browser connections hold a thread
  // Nothing the pages send comes near this (a cover page upload is at most
  // 8 MiB); a larger body is refused before it is read into memory.
  server.set_payload_max_length(16 * 1024 * 1024);
  server.set_default_headers(kProtectiveHeaders);
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    return Admit(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                    : httplib::Server::HandlerResponse::Handled;
  });

  auto asset = [](const std::string& path) {
    return [path](const httplib::Request&, httplib::Response& response) {
      const EmbeddedFile* file = FindEmbeddedFile(path);
      if (!file) {
        response.status = 404;
        return;
      }
      response.set_header("Cache-Control", "no-store");
      response.set_content(std::string(file->data), ContentType(path).c_str());
    };
  };
  server.Get("/", asset("web/index.html"));
  server.Get("/index.html", asset("web/index.html"));
  server.Get("/app.js", asset("web/app.js"));
  server.Get("/style.css", asset("web/style.css"));

  server.Get("/api/texts", [this](const httplib::Request& request, httplib::Response& response) {
    const TextTable& table = TextTable::For(ChooseLanguage(request.get_header_value("Accept-Language")));
    json texts = table.All();
    for (const auto& [key, value] : TextTable::For("en").All()) {
      if (!texts.contains(key)) texts[key] = value;
    }
    response.set_header("Vary", "Accept-Language");
    response.set_content(Dump({{"language", table.Language()}, {"version", version_}, {"texts", texts}}),
                         "application/json");
  });

  server.Get("/api/state", [this](const httplib::Request& request, httplib::Response& response) {
    uint64_t version = NumberParam(request, "version");
    if (request.has_param("wait") && version != 0 && window_.Waiting() >= kMaxWaitingPages) {
      response.status = 503;  // the page tries again later, see app.js
      response.set_header("Retry-After", "5");
      return;
    }
    if (request.has_param("wait") && version != 0) {
      window_.WaitForChange(version, std::chrono::duration_cast<std::chrono::milliseconds>(kLongPollWait));
    }
    MainWindowView view = window_.View(NumberParam(request, "generation"), NumberParam(request, "after"));
    response.set_header("Cache-Control", "no-store");
    response.set_content(Dump(StateJson(view)), "application/json");
  });

  auto command = [](std::function<void()> action) {
    return [action](const httplib::Request& request, httplib::Response& response) {
      if (!request.has_header(kActionHeader)) {
        response.status = 403;
        response.set_content("missing " + std::string(kActionHeader) + " header\n", "text/plain");
        return;
      }
      if (action) action();
      response.set_content("{\"ok\":true}", "application/json");
    };
  };
  server.Post("/api/delete-log", command(commands_.deleteLog));
  server.Post("/api/import-now", command(commands_.importNow));
  server.Post("/api/quit", command(commands_.quit));
  server.Post("/api/reload", command(commands_.reload));
  InstallSettingsRoutes(server, Settings(), commands_.settings);
}

// The gate before every route: answers the refusals and the hand-over of
// the secret itself; true lets the request through to its route.
bool WebInterface::Admit(const httplib::Request& request, httplib::Response& response) const {
  WebRequestFacts facts;
  facts.method = request.method;
  facts.host = request.get_header_value("Host");
  facts.hasOrigin = request.has_header("Origin");
  facts.origin = request.get_header_value("Origin");
  facts.cookie = request.get_header_value("Cookie");
  facts.authorization = request.get_header_value("Authorization");
  facts.hasHandOverToken = request.has_param("token");
  facts.handOverToken = request.get_param_value("token");
  WebAccessRules rules{secret_, WebCookieName(port_), address_, computerName_};
  WebAccess access = CheckWebAccess(facts, rules);
  if (access == WebAccess::kAllow) return true;
  response.set_header("Cache-Control", "no-store");
  if (access == WebAccess::kHandOver) {
    // Always to "/", never to the request's path: "//elsewhere" would leave the site.
    response.set_header("Set-Cookie", WebCookieHeader(rules));
    response.set_redirect("/", 303);
    return false;
  }
  const TextTable& table = TextTable::For(ChooseLanguage(request.get_header_value("Accept-Language")));
  response.status = 403;
  response.set_content(table.Get(RefusalKey(access)) + "\n", "text/plain; charset=utf-8");
  TraceLine("Web request %s %s refused: %s", request.method.c_str(), request.path.c_str(), RefusalKey(access));
  return false;
}

}  // namespace shell
