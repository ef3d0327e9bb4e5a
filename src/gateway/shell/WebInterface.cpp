// See WebInterface.h.
#include "gateway/shell/WebInterface.h"

#include <arpa/inet.h>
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
#include "trace/TraceLine.h"

namespace shell {
namespace {

using nlohmann::json;

constexpr std::chrono::seconds kLongPollWait{25};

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

bool IsLoopbackAddress(const std::string& address) {
  if (address == "localhost" || address == "::1") return true;
  // inet_pton reads only up to a NUL: "127.0.0.1\0.evil" must not pass.
  if (address.find('\0') != std::string::npos) return false;
  in_addr v4{};
  return ::inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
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

bool IsLoopbackHost(const std::string& hostHeader) {
  std::string host = hostHeader;
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string::npos) return false;
    std::string rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    host = host.substr(1, close - 1);
  } else if (std::size_t colon = host.find(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return IsLoopbackAddress(host);
}

WebInterface::WebInterface(GatewayMainWindow& window, WebCommands commands, std::string version)
    : window_(window), commands_(std::move(commands)), version_(std::move(version)),
      server_(std::make_unique<httplib::Server>()) {
  // The library's default adds SO_REUSEPORT, which lets a second gateway
  // listen on the same port and take every other request.
  server_->set_socket_options([](int socket) {
    int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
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
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (IsLoopbackAddress(address_) && !IsLoopbackHost(request.get_header_value("Host"))) {
      response.status = 403;
      response.set_content("forbidden host\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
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

}  // namespace shell
