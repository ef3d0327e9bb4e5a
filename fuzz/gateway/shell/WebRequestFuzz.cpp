// Whole requests through the web interface: the library's request parsing,
// the access gate (Host, Origin, cookie, bearer and hand-over token) and
// every handler behind it, the settings pages' API included, see exactly the
// bytes a hostile local page or program could send. The requests are fed
// from memory; the settings they save go to a private temporary home.
#include <httplib.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gateway/shell/GatewayMainWindow.h"
#include "gateway/shell/WebInterface.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "fuzzsecret";

// The server with its request processing opened up for memory streams.
class MemoryServer : public httplib::Server {
 public:
  using httplib::Server::process_request;
};

class MemoryStream : public httplib::Stream {
 public:
  explicit MemoryStream(std::string_view input) : input_(input) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    size_t n = std::min(size, input_.size() - position_);
    std::copy_n(input_.data() + position_, n, ptr);
    position_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    output_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 20080;
  }
  socket_t socket() const override { return INVALID_SOCKET; }
  bool AtEnd() const { return position_ == input_.size(); }
  const std::string& Output() const { return output_; }

 private:
  std::string_view input_;
  size_t position_ = 0;
  std::string output_;
};

struct Gateway {
  std::string home;
  std::unique_ptr<shell::GatewayMainWindow> window;
  MemoryServer* server = nullptr;
  std::unique_ptr<shell::WebInterface> web;

  Gateway() {
    std::string pattern = (fs::temp_directory_path() / "webfuzz_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    home = pattern;
    for (const char* sub : {"data", "config", "runtime", "frontpage"}) fs::create_directories(home + "/" + sub);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
    for (const char* page : {"empty", "fax"}) std::ofstream(home + "/frontpage/" + page + ".rtf") << "{\\rtf1 #text#}";

    window = std::make_unique<shell::GatewayMainWindow>(shell::GatewayMainWindow::Options{});
    window->AddActivity("fuzz line \xC3\xA4");
    window->SetStatusLine("Import 1 von 2");
    window->Close();  // long polls answer at once

    shell::WebCommands commands;
    auto nothing = [] {};
    commands.deleteLog = nothing;
    commands.importNow = nothing;
    commands.quit = nothing;
    commands.reload = nothing;
    commands.settings.quickViewAvailable = [] { return false; };
    commands.settings.renderPreview = [](const std::string&, std::string& error) {
      error = "no previews in the fuzz target";
      return std::string();
    };
    commands.settings.coverPageDirectory = home + "/frontpage";
    commands.settings.createFaxFolders = [] { return std::string("no mail store in the fuzz target"); };
    commands.settings.profiles = [] { return std::vector<std::string>{"Pellgate"}; };
    auto owned = std::make_unique<MemoryServer>();
    server = owned.get();
    web = std::make_unique<shell::WebInterface>(*window, std::move(commands), "fuzz", kSecret, std::move(owned));
  }
  ~Gateway() {
    web.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

Gateway& TheGateway() {
  static Gateway gateway;
  return gateway;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gateway& gateway = TheGateway();
  MemoryStream stream(std::string_view(reinterpret_cast<const char*>(data), size));
  // Requests one after another on one connection, as a browser keeps it.
  for (int request = 0; request < 8 && !stream.AtEnd(); ++request) {
    bool closed = false;
    size_t before = stream.Output().size();
    bool ok = gateway.server->process_request(stream, false, closed, [](httplib::Request&) {});
    const std::string& output = stream.Output();
    if (output.size() > before && output.compare(before, 7, "HTTP/1.") != 0) {
      std::fprintf(stderr, "answer is not HTTP: %.80s\n", output.c_str() + before);
      std::abort();
    }
    // A stored password never goes back to the browser.
    if (output.find("\"password\":\"") != std::string::npos &&
        output.find("\"password\":\"\"") == std::string::npos) {
      std::fprintf(stderr, "an answer carries a password\n");
      std::abort();
    }
    if (!ok || closed) break;
  }
  // WEB_FUZZ_ECHO=1 shows the answers, to see how far an input gets.
  if (std::getenv("WEB_FUZZ_ECHO")) std::fwrite(stream.Output().data(), 1, stream.Output().size(), stderr);
  return 0;
}
