// See WebSettingsApi.h. Every answer that changes something says whether it
// was taken, whether it was saved, and each refusal beside its field in the
// browser's language.
#include "gateway/shell/WebSettingsApi.h"

#include <httplib.h>
#include <strings.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "gateway/shell/AnsiText.h"
#include "gateway/shell/DisplayText.h"
#include "gateway/shell/EmbeddedFile.h"
#include "gateway/shell/GatewaySettings.h"
#include "gateway/shell/HexBytes.h"
#include "gateway/shell/HintText.h"
#include "gateway/shell/SettingsEdit.h"
#include "gateway/shell/SettingsChangeJson.h"
#include "gateway/shell/TextTable.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"

namespace shell {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Uploads larger than this are refused with frontPage.notRtf, the same answer as a body that is
// not RTF.
constexpr std::size_t kMaxFrontPageBytes = 8 * 1024 * 1024;

// Bytes that are not valid UTF-8 become replacement characters instead of making dump() throw.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The language table picked from Accept-Language; every refusal and error text of a request is
// looked up in it.
const TextTable& TextsFor(const httplib::Request& request) {
  return TextTable::For(ChooseLanguage(request.get_header_value("Accept-Language")));
}

// Every JSON answer is marked no-store so the browser never shows stale settings.
void Reply(httplib::Response& response, const json& body, int status = 200) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(Dump(body), "application/json");
}

void Fail(httplib::Response& response, int status, const std::string& text) {
  // Same accepted/saved shape as OutcomeJson, so the page reads failures and outcomes alike.
  Reply(response, {{"accepted", false}, {"saved", false}, {"error", DisplayText(text)}}, status);
}

json RefusalsJson(const std::vector<EditRefusal>& refusals, const TextTable& texts) {
  json list = json::array();
  // Each refusal keeps its field name so the page can show the text beside that field.
  for (const EditRefusal& refusal : refusals)
    list.push_back({{"field", refusal.field}, {"text", DisplayText(refusal.Text(texts))}});
  return list;
}

json OutcomeJson(const EditOutcome& outcome, const TextTable& texts) {
  json body = {{"accepted", outcome.Accepted()}, {"saved", outcome.saved},
               {"refusals", RefusalsJson(outcome.refusals, texts)}};
  // Accepted but not saved is the case the routes answer with 500; the page gets a text for it
  // beside the empty refusals.
  if (outcome.Accepted() && !outcome.saved) body["error"] = DisplayText(texts.Get("settings.notSaved"));
  return body;
}

// The body as JSON, or a 400 answer and nullopt.
std::optional<json> BodyJson(const httplib::Request& request, httplib::Response& response) {
  // Parsing without exceptions: bad JSON gives a discarded value, and arrays and scalars are
  // refused just like bad JSON.
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    Fail(response, 400, "the request body is no JSON object");
    return std::nullopt;
  }
  return body;
}

std::size_t IndexMember(const json& object) {
  // A missing, negative, fractional or text index yields the largest size_t instead of 0, so it is
  // never read as the first user.
  if (!object.contains("index") || !object["index"].is_number_unsigned()) return static_cast<std::size_t>(-1);
  return object["index"].get<std::size_t>();
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME falls back to the root directory.
  return home && *home ? home : "/";
}

// The front pages as the files are named (Windows-1252), the same list the
// fax user form is checked against.
std::vector<std::string> CoverPageFiles(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code, a missing or unreadable folder gives an empty list instead of throwing.
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    std::string extension = entry.path().extension().string();
    // Extensions compare in lower case, so "Memo.RTF" lists as "Memo"; names keep their on-disk
    // bytes.
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    std::error_code typeError;
    if (entry.is_regular_file(typeError) && extension == ".rtf") names.push_back(entry.path().stem().string());
  }
  // Sorted by byte value, so the order does not depend on how the directory returns its entries.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> CoverPageNames(const std::string& directory) {
  std::vector<std::string> names = CoverPageFiles(directory);
  // Only the copy sent to the page is converted for display; the editor's list from CoverPageFiles
  // stays in the on-disk form.
  for (std::string& name : names) name = DisplayText(name);
  return names;
}

json SettingsJson(GatewaySettings& settings, const SettingsServices& services, const EditEnvironment& environment,
                  const TextTable& texts) {
  // The editor is built per request over the settings held by reference, so each answer shows the
  // current values.
  SettingsEditor editor(settings, environment);
  json values = json::object(), secrets = json::object(), readOnly = json::array();
  for (const SettingValue& value : editor.Show()) {
    // Secret settings only say whether they are set; their values never reach the page.
    if (value.secret) {
      secrets[value.name] = value.isSet;
    } else {
      values[value.name] = DisplayText(value.value);
    }
    if (value.readOnly) readOnly.push_back(value.name);
  }
  json extensions = json::array();
  for (const ExtensionRow& row : editor.Extensions())
    extensions.push_back({{"extension", DisplayText(row.extension)}, {"prefix", DisplayText(row.prefix)}});
  json users = json::array();
  std::vector<FaxUserView> views = editor.FaxUsers();
  for (const FaxUserView& user : views) {
    users.push_back({{"email", DisplayText(user.email)}, {"msn", DisplayText(user.msn)},
                     {"frontPage", DisplayText(user.frontPage)}, {"alias", DisplayText(user.alias)},
                     {"passwordSet", user.passwordSet}, {"viaExternalServer", user.viaExternalServer}});
  }
  json printers = json::array();
  for (const std::string& printer : environment.printers()) printers.push_back(DisplayText(printer));
  // profiles stays empty without a profiles service; desktop tells the page whether
  // /api/frontpages/open can work, which needs openInEditor.
  return {
      {"values", std::move(values)},
      {"secrets", std::move(secrets)},
      {"readOnly", std::move(readOnly)},
      {"extensions", std::move(extensions)},
      {"users", std::move(users)},
      {"distinctAddresses", DistinctAddressCount(views)},
      {"printers", std::move(printers)},
      {"quickViewAvailable", environment.quickViewAvailable()},
      {"coverPages", CoverPageNames(services.coverPageDirectory)},
      {"templateFields", TemplateFieldNames()},
      {"journalStatus", texts.Get(JournalStatusKey(settings))},
      {"needsBasicSetup", NeedsBasicSetup(views)},
      {"profiles", services.profiles ? services.profiles() : std::vector<std::string>{}},
      {"desktop", static_cast<bool>(services.openInEditor)},
  };
}

// A fax user form from the page; a missing or empty password keeps the
// stored one, since the page never has it.
std::optional<FaxUserEdit> UserFromJson(const json& user, std::vector<EditRefusal>& refusals) {
  // A user that is not an object is refused once, against the email field.
  if (!user.is_object()) {
    refusals.push_back({"email", "refuse.notText", ""});
    return std::nullopt;
  }
  FaxUserEdit edit;
  const std::pair<const char*, std::string*> texts[] = {
      {"email", &edit.email}, {"msn", &edit.msn}, {"frontPage", &edit.frontPage}, {"alias", &edit.alias}};
  for (const auto& [name, field] : texts) {
    // A missing member is checked as an empty string; every bad member adds its own refusal, so
    // the page sees all of them at once.
    if (auto text = StoredText(user.contains(name) ? user[name] : json(""), name, refusals)) *field = *text;
  }
  // Only a non-empty string is taken as a new password; otherwise edit.password stays untouched
  // and the stored one is kept.
  if (user.contains("password") && user["password"].is_string() && !user["password"].get<std::string>().empty()) {
    if (auto text = StoredText(user["password"], "password", refusals)) edit.password = *text;
  }
  json flag = user.value("viaExternalServer", json(0));
  // Booleans become 0 or 1, integers pass as they are, a missing flag is 0 and anything else is
  // -1; for example "yes" gives -1.
  edit.viaExternalServer = flag.is_boolean() ? flag.get<bool>() : flag.is_number_integer() ? flag.get<int32_t>() : -1;
  // Any refusal drops the whole form, even the fields that parsed.
  if (!refusals.empty()) return std::nullopt;
  return edit;
}

// A front page name as a file name: no path, no hidden file, nothing a fax
// user entry could not hold.
bool IsFrontPageName(const std::string& name) {
  // For example ".draft", " a", "a/b" and a 101-byte name are all refused; the string built with
  // length 7 keeps the NUL among the forbidden characters, where a plain literal would end.
  return !name.empty() && name.size() <= 100 && name.front() != '.' && name.front() != ' ' && name.back() != ' ' &&
         name.find_first_of(std::string("/\\:\r\n\0", 7)) == std::string::npos;
}

std::string FrontPagePath(const SettingsServices& services, const std::string& name) {
  // Callers pass a name already checked by IsFrontPageName, or the fixed "empty".
  return sys::JoinPath(services.coverPageDirectory, name + ".rtf");
}

// Without a front page folder a name would lead to the working directory.
bool HasFrontPageFolder(const httplib::Request& request, httplib::Response& response,
                        const SettingsServices& services) {
  // A 501 says the feature is not set up, unlike the 400 or 404 for a bad or unknown name.
  if (!services.coverPageDirectory.empty()) return true;
  Fail(response, 501, TextsFor(request).Get("frontPage.missing"));
  return false;
}

// A name from the browser as it is on disk, or a 400/404 answer.
std::optional<std::string> ExistingFrontPage(const httplib::Request& request, httplib::Response& response,
                                             const SettingsServices& services, const std::string& name) {
  if (!HasFrontPageFolder(request, response, services)) return std::nullopt;
  // A name with characters Windows-1252 cannot hold is a bad name, just like one with a slash.
  std::optional<std::string> stored = Windows1252FromUtf8(name);
  if (!stored || !IsFrontPageName(*stored)) {
    Fail(response, 400, TextsFor(request).Get("frontPage.badName"));
    return std::nullopt;
  }
  std::error_code ec;
  // Only an existing regular file passes, so these routes never create a name; upload can only
  // replace.
  if (!fs::is_regular_file(FrontPagePath(services, *stored), ec)) {
    Fail(response, 404, TextsFor(request).Get("frontPage.missing"));
    return std::nullopt;
  }
  return stored;
}

bool HasActionHeader(const httplib::Request& request, httplib::Response& response) {
  // Writing routes need the settings action header, as the main commands need theirs; without it
  // they answer 403 before the body is read.
  if (request.has_header(kSettingsActionHeader)) return true;
  response.status = 403;
  response.set_content("missing " + std::string(kSettingsActionHeader) + " header\n", "text/plain");
  return false;
}

json DirectoryListing(const std::string& directory) {
  json entries = json::array();
  std::error_code ec;
  std::vector<std::pair<std::string, bool>> found;
  // An error opening the folder leaves an empty list with readable false.
  for (const auto& entry : fs::directory_iterator(directory, fs::directory_options::skip_permission_denied, ec)) {
    std::string name = entry.path().filename().string();
    // Hidden entries are left out.
    if (name.empty() || name.front() == '.') continue;
    std::error_code typeError;
    if (entry.is_directory(typeError)) {
      found.emplace_back(name, true);
    } else if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dbf") == 0) {
      found.emplace_back(name, false);
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    // Folders come before files, each group sorted by name: "b.DBF" and the folder "a" list as
    // "a", then "b.DBF".
    return a.second != b.second ? a.second : a.first < b.first;
  });
  for (const auto& [name, isDirectory] : found) entries.push_back({{"name", DisplayText(name)}, {"directory", isDirectory}});
  // At the root, parent_path gives "/" again, so the page cannot climb above it.
  std::string parent = fs::path(directory).parent_path().string();
  return {{"directory", DisplayText(directory)}, {"parent", DisplayText(parent)}, {"entries", std::move(entries)},
          {"readable", !ec}};
}

}  // namespace

void InstallSettingsRoutes(httplib::Server& server, GatewaySettings& settings, SettingsServices services) {
  // The settings pages and their scripts, served like the main page's assets.
  for (const char* name : {"settings.html", "settings.js", "settings.css", "setup.html", "setup.js", "pages.js",
                           "userform.js"}) {
    const std::string path = std::string("web/") + name;
    server.Get(std::string("/") + name, [path](const httplib::Request&, httplib::Response& response) {
      const EmbeddedFile* file = FindEmbeddedFile(path);
      if (!file) {
        response.status = 404;
        return;
      }
      // Anything not .html or .css is served as JavaScript, which fits every other name in the
      // list.
      const bool html = path.ends_with(".html"), css = path.ends_with(".css");
      response.set_header("Cache-Control", "no-store");
      response.set_content(std::string(file->data), html  ? "text/html; charset=utf-8"
                                                    : css ? "text/css; charset=utf-8"
                                                          : "text/javascript; charset=utf-8");
    });
  }

  // The handlers outlive this call, so the services go into one shared copy; settings is held by
  // reference and must outlive the server.
  auto shared = std::make_shared<SettingsServices>(std::move(services));
  auto environment = std::make_shared<EditEnvironment>(DefaultEditEnvironment());
  // A quick-view check from the services replaces the default environment's only when one is
  // given.
  if (shared->quickViewAvailable) environment->quickViewAvailable = shared->quickViewAvailable;
  const std::string coverDirectory = shared->coverPageDirectory;
  // The editor checks front pages against the on-disk names, not the display names sent to the
  // page.
  environment->coverPages = [coverDirectory] { return CoverPageFiles(coverDirectory); };

  server.Get("/api/settings", [&settings, shared, environment](const httplib::Request& request, httplib::Response& response) {
    Reply(response, SettingsJson(settings, *shared, *environment, TextsFor(request)));
  });

  // "apply" saves; "check" only answers the refusals, for a field as it is
  // entered.
  auto settingsRoute = [&settings, environment](bool apply) {
    // Both routes parse the change the same way; parse refusals come back without asking the
    // editor.
    return [&settings, environment, apply](const httplib::Request& request, httplib::Response& response) {
      if (!HasActionHeader(request, response)) return;
      std::optional<json> body = BodyJson(request, response);
      if (!body) return;
      const TextTable& texts = TextsFor(request);
      std::vector<EditRefusal> refusals;
      SettingsChange change = SettingsChangeFromJson(*body, refusals);
      SettingsEditor editor(settings, *environment);
      // Check runs only on a cleanly parsed change, so parse refusals are not mixed with the
      // editor's.
      if (refusals.empty() && !apply) refusals = editor.Check(change);
      if (!apply) {
        // The check answer is always 200; accepted says whether the value would pass.
        Reply(response, {{"accepted", refusals.empty()}, {"refusals", RefusalsJson(refusals, texts)}});
        return;
      }
      if (!refusals.empty()) {
        Reply(response, OutcomeJson(EditOutcome{refusals, false}, texts), 422);
        return;
      }
      EditOutcome outcome = editor.Apply(change);
      // 200 when saved, 500 when accepted but not written, 422 when refused.
      Reply(response, OutcomeJson(outcome, texts), outcome.Accepted() ? (outcome.saved ? 200 : 500) : 422);
    };
  };
  server.Post("/api/settings", settingsRoute(true));
  server.Post("/api/settings/check", settingsRoute(false));

  auto userRoute = [&settings, environment](std::string action) {
    return [&settings, environment, action](const httplib::Request& request, httplib::Response& response) {
      if (!HasActionHeader(request, response)) return;
      std::optional<json> body = BodyJson(request, response);
      if (!body) return;
      const TextTable& texts = TextsFor(request);
      SettingsEditor editor(settings, *environment);
      std::vector<EditRefusal> refusals;
      std::optional<FaxUserEdit> user;
      // Remove needs no form; a missing user member is null and is refused as not an object.
      if (action != "remove") user = UserFromJson(body->value("user", json()), refusals);
      // seenEmail is parsed for every action and passed with the index to change and remove.
      std::optional<std::string> seen = StoredText(json(TextMember(*body, "seenEmail")), "email", refusals);
      if (!refusals.empty()) {
        Reply(response, OutcomeJson(EditOutcome{refusals, false}, texts), 422);
        return;
      }
      std::size_t index = IndexMember(*body);
      // UserFromJson returns nothing only together with refusals, so for add and change *user
      // holds a form here.
      EditOutcome outcome = action == "add"      ? editor.AddFaxUser(*user)
                            : action == "change" ? editor.ChangeFaxUser(index, *seen, *user)
                                                 : editor.RemoveFaxUser(index, *seen);
      Reply(response, OutcomeJson(outcome, texts), outcome.Accepted() ? (outcome.saved ? 200 : 500) : 422);
    };
  };
  server.Post("/api/users/add", userRoute("add"));
  server.Post("/api/users/change", userRoute("change"));
  server.Post("/api/users/remove", userRoute("remove"));

  server.Get("/api/hint", [](const httplib::Request& request, httplib::Response& response) {
    const std::string key = request.get_param_value("key");
    // Hints come in the request's language; an unknown key answers 404 with the key echoed.
    std::optional<std::string> hint = HintFor(TextsFor(request).Language(), key);
    if (!hint) {
      Reply(response, {{"key", key}}, 404);
      return;
    }
    // Vary set before Reply survives, since Reply only sets the status, one header and the body.
    response.set_header("Vary", "Accept-Language");
    Reply(response, {{"key", key}, {"text", DisplayText(*hint)}});
  });

  server.Get("/api/journal-chooser", [&settings](const httplib::Request& request, httplib::Response& response) {
    std::string directory = request.get_param_value("dir");
    // Without dir, the listing starts in the journal's folder, or in HOME when no journal is set
    // or its folder is gone.
    if (directory.empty()) {
      const std::string journal = settings.journalPath.Get();
      directory = fs::path(journal).parent_path().string();
      std::error_code ec;
      if (journal.empty() || !fs::is_directory(directory, ec)) directory = HomeDirectory();
    }
    std::optional<std::string> stored = Windows1252FromUtf8(directory);
    // The path is taken in its on-disk encoding and must be absolute.
    if (!stored || stored->empty() || stored->front() != '/') {
      Fail(response, 400, "not an absolute directory");
      return;
    }
    // For example "/a/b/../c/" normalizes to "/a/c/", whose empty file name makes it "/a/c"; "/"
    // stays as it is.
    fs::path normal = fs::path(*stored).lexically_normal();
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();  // "a/b/" is "a/b"
    Reply(response, DirectoryListing(normal.string()));
  });

  server.Get("/api/frontpages/preview", [shared](const httplib::Request& request, httplib::Response& response) {
    auto name = ExistingFrontPage(request, response, *shared, request.get_param_value("name"));
    if (!name) return;
    std::string error;
    // format=png asks for a PNG; anything else gives a PDF.
    const bool png = request.get_param_value("format") == "png";
    std::string image = shared->renderPreview ? shared->renderPreview(FrontPagePath(*shared, *name), png, error) : "";
    // No renderer, or an empty image, answers 500 with the renderer's error appended.
    if (image.empty()) {
      Fail(response, 500, TextsFor(request).Get("frontPage.noPreview") + " " + error);
      return;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::move(image), png ? "image/png" : "application/pdf");
  });

  server.Get("/api/frontpages/file", [shared](const httplib::Request& request, httplib::Response& response) {
    auto name = ExistingFrontPage(request, response, *shared, request.get_param_value("name"));
    if (!name) return;
    std::string bytes;
    // A true result from ReadWholeFile is treated as failure.
    if (sys::ReadWholeFile(FrontPagePath(*shared, *name), bytes)) {
      Fail(response, 500, TextsFor(request).Get("frontPage.missing"));
      return;
    }
    response.set_header("Cache-Control", "no-store");
    // The download name is the display form of the on-disk name plus .rtf.
    response.set_header("Content-Disposition", "attachment; filename=\"" + DisplayText(*name) + ".rtf\"");
    response.set_content(std::move(bytes), "application/rtf");
  });

  server.Post("/api/frontpages/new", [shared](const httplib::Request& request, httplib::Response& response) {
    if (!HasActionHeader(request, response)) return;
    std::optional<json> body = BodyJson(request, response);
    if (!body) return;
    // The checks run in order: header, body, folder, name, blank template, then existence; a name
    // that already exists answers 409.
    if (!HasFrontPageFolder(request, response, *shared)) return;
    const TextTable& texts = TextsFor(request);
    std::optional<std::string> name = Windows1252FromUtf8(TextMember(*body, "name"));
    if (!name || !IsFrontPageName(*name)) {
      Fail(response, 422, texts.Get("frontPage.badName"));
      return;
    }
    std::string blank;
    // New pages are copies of empty.rtf; without it nothing is created.
    if (sys::ReadWholeFile(FrontPagePath(*shared, "empty"), blank)) {
      Fail(response, 500, texts.Get("frontPage.noBlank"));
      return;
    }
    std::error_code ec;
    if (fs::exists(FrontPagePath(*shared, *name), ec)) {
      Fail(response, 409, texts.Get("frontPage.exists"));
      return;
    }
    // Written atomically with mode 0644, as uploads are.
    if (auto error = sys::WriteFileAtomically(FrontPagePath(*shared, *name), blank, 0644)) {
      Fail(response, 500, texts.Get("frontPage.notSaved") + " " + error.message());
      return;
    }
    Reply(response, {{"accepted", true}, {"saved", true}});
  });

  server.Post("/api/frontpages/upload", [shared](const httplib::Request& request, httplib::Response& response) {
    if (!HasActionHeader(request, response)) return;
    // The name comes from the query and the body is the raw RTF; the page must exist already.
    auto name = ExistingFrontPage(request, response, *shared, request.get_param_value("name"));
    if (!name) return;
    const TextTable& texts = TextsFor(request);
    // rfind at position 0 is a prefix test: the body must start with {\rtf and be at most 8 MiB.
    if (request.body.rfind("{\\rtf", 0) != 0 || request.body.size() > kMaxFrontPageBytes) {
      Fail(response, 422, texts.Get("frontPage.notRtf"));
      return;
    }
    if (auto error = sys::WriteFileAtomically(FrontPagePath(*shared, *name), request.body, 0644)) {
      Fail(response, 500, texts.Get("frontPage.notSaved") + " " + error.message());
      return;
    }
    Reply(response, {{"accepted", true}, {"saved", true}});
  });

  server.Post("/api/frontpages/delete", [shared](const httplib::Request& request, httplib::Response& response) {
    if (!HasActionHeader(request, response)) return;
    std::optional<json> body = BodyJson(request, response);
    if (!body) return;
    auto name = ExistingFrontPage(request, response, *shared, TextMember(*body, "name"));
    if (!name) return;
    // New front pages start from it.
    if (*name == "empty") {
      Fail(response, 422, TextsFor(request).Get("frontPage.keepBlank"));
      return;
    }
    std::error_code ec;
    // fs::remove returns false when nothing was removed; the error code's message is appended.
    if (!fs::remove(FrontPagePath(*shared, *name), ec)) {
      Fail(response, 500, TextsFor(request).Get("frontPage.notDeleted") + " " + ec.message());
      return;
    }
    Reply(response, {{"accepted", true}, {"saved", true}});
  });

  server.Post("/api/frontpages/open", [shared](const httplib::Request& request, httplib::Response& response) {
    if (!HasActionHeader(request, response)) return;
    std::optional<json> body = BodyJson(request, response);
    if (!body) return;
    auto name = ExistingFrontPage(request, response, *shared, TextMember(*body, "name"));
    if (!name) return;
    // Without an editor service the answer is 501, matching desktop false in the settings JSON.
    if (!shared->openInEditor) {
      Fail(response, 501, TextsFor(request).Get("frontPage.noDesktop"));
      return;
    }
    if (std::string error = shared->openInEditor(FrontPagePath(*shared, *name)); !error.empty()) {
      Fail(response, 500, TextsFor(request).Get("frontPage.notOpened") + " " + error);
      return;
    }
    Reply(response, {{"accepted", true}, {"saved", true}});
  });

  // The folder browser reads one level per request, as a tree node opens.
  server.Get("/api/folders", [shared](const httplib::Request& request, httplib::Response& response) {
    // store and folder arrive as hex and are decoded for the folders service; the ids in the
    // answer go back as hex for the next level.
    const std::string store = request.get_param_value("store"), folder = request.get_param_value("folder");
    std::string error = "not available";
    std::vector<StoreFolder> folders;
    // Without a folders service the answer is 500 with "not available".
    if (shared->folders) {
      error.clear();
      folders = shared->folders(HexToBytes(store), HexToBytes(folder), error);
    }
    if (!error.empty()) {
      Fail(response, 500, TextsFor(request).Get("folders.notRead") + " " + error);
      return;
    }
    json list = json::array();
    for (const StoreFolder& entry : folders) {
      list.push_back({{"name", DisplayText(entry.name)}, {"store", BytesToHex(entry.storeId)},
                      {"entry", BytesToHex(entry.entryId)}, {"hasChildren", entry.hasChildren}});
    }
    Reply(response, {{"folders", std::move(list)}});
  });

  server.Post("/api/create-fax-folders", [shared](const httplib::Request& request, httplib::Response& response) {
    if (!HasActionHeader(request, response)) return;
    // An empty error from the service means the folders were made.
    std::string error = shared->createFaxFolders ? shared->createFaxFolders() : "not available";
    if (!error.empty()) {
      Fail(response, 500, TextsFor(request).Get("folders.notCreated") + " " + error);
      return;
    }
    Reply(response, {{"accepted", true}, {"saved", true}});
  });
}

}  // namespace shell
