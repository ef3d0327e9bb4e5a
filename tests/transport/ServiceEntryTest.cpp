// The message-service entry: contexts that return at once, the settings
// passed in, and the form with OK, Cancel and read-only.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/RefCounted.h"
#include "transport/CXPProvider.h"
#include "transport/ProviderInit.h"
#include "transport/ServiceEntry.h"
#include "TransportHome.h"

namespace {

using namespace mapi;

// Provider administration that opens the service's section and counts how
// often anyone asked.
class CountingAdmin : public RefCounted<IProviderAdmin> {
 public:
  // Opens the test profile's service section for every request, whatever uid or interface is
  // passed, and counts the calls in `opened`; every other admin call is refused.
  CountingAdmin(std::string profile, std::string uid) : profile_(std::move(profile)), uid_(std::move(uid)) {}
  HRESULT QueryInterface(const IID&, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetLastError(HRESULT, ULONG, MAPIERROR**) override { return S_OK; }
  HRESULT GetProviderTable(ULONG, IMAPITable**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CreateProvider(const char*, ULONG, const SPropValue*, ULONG_PTR, ULONG, MAPIUID*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT DeleteProvider(const MAPIUID*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenProfileSection(const MAPIUID*, const IID*, ULONG flags, IProfSect** section) override {
    ++opened;
    return OpenProfileSectionObject(profile_, uid_, flags, section);
  }
  int opened = 0;

 private:
  std::string profile_, uid_;
};

class ServiceEntryTest : public TransportHome {
 protected:
  void SetUp() override {
    TransportHome::SetUp();
    admin_ = new CountingAdmin(profile_, serviceUid_);
  }
  void TearDown() override {
    admin_->Release();
    TransportHome::TearDown();
  }

  // Runs the entry with `input` typed into the form; returns its result.
  HRESULT Run(ULONG context, ULONG flags, const std::string& input, std::vector<SPropValue> values = {}) {
    std::string typed = input;
    FILE* in = fmemopen(typed.data(), typed.size() + 1, "r");
    char* shown = nullptr;
    size_t shownSize = 0;
    FILE* out = open_memstream(&shown, &shownSize);
    ConsoleWindow window{in, out, "en"};
    HRESULT hr = pelltrans::ServiceEntryImpl(nullptr, support_, reinterpret_cast<ULONG_PTR>(&window), flags, context,
                                             static_cast<ULONG>(values.size()), values.empty() ? nullptr : values.data(),
                                             admin_);
    std::fclose(in);
    std::fclose(out);
    form_ = shown;
    std::free(shown);
    return hr;
  }

  std::string Text(ULONG id) {
    auto props = ServiceSection();
    return props.count(id) ? props[id].bytes : std::string("<none>");
  }

  CountingAdmin* admin_ = nullptr;
  std::string form_;
};

TEST_F(ServiceEntryTest, UninstallAndProviderContextsReturnWithoutOpeningTheProfile) {
  // These contexts return at once, even with SERVICE_UI_ALWAYS: no profile section is opened and
  // no form is printed.
  for (ULONG context : {MSG_SERVICE_UNINSTALL, MSG_SERVICE_PROVIDER_CREATE, MSG_SERVICE_PROVIDER_DELETE}) {
    SCOPED_TRACE(context);
    EXPECT_EQ(S_OK, Run(context, SERVICE_UI_ALWAYS, "o\n"));
    EXPECT_EQ(0, admin_->opened);
    EXPECT_EQ("", form_);
  }
}

TEST_F(ServiceEntryTest, FormAnswers) {
  struct Case {
    const char* name;
    ULONG flags;
    std::string input;
    const char* server;  // stored afterwards ("<none>": not stored)
    const char* port;    // the stored port's 4 bytes as a number, or "<none>"
  };
  // Input lines are the server, the port, four more fields and then "o" (OK) or "c" (Cancel);
  // 99999 and "abc" are rejected before 25, running out of input counts as Cancel, and read-only
  // stores nothing even after "o".
  const Case cases[] = {
      {"OK with the defaults stores them", SERVICE_UI_ALWAYS, "\n\n\n\n\n\no\n", "localhost", "20025"},
      {"typed values are stored", SERVICE_UI_ALLOWED, "gw1\n2525\n\n\n\n\no\n", "gw1", "2525"},
      {"a bad port is asked again", SERVICE_UI_ALWAYS, "\n99999\nabc\n25\n\n\n\n\no\n", "localhost", "25"},
      {"Cancel leaves the profile unchanged", SERVICE_UI_ALWAYS, "gw1\n2525\n\n\n\n\nc\n", "<none>", "<none>"},
      {"the end of input is Cancel", SERVICE_UI_ALWAYS, "gw1\n", "<none>", "<none>"},
      {"read-only shows and changes nothing", SERVICE_UI_ALWAYS | UI_READONLY, "o\n", "<none>", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh profile and a fresh admin.
    TearDown();
    SetUp();
    EXPECT_TRUE(SUCCEEDED(Run(MSG_SERVICE_CONFIGURE, c.flags, c.input)));
    EXPECT_EQ(c.server, Text(0x6600));
    auto props = ServiceSection();
    std::string port = "<none>";
    // The port is stored as a 4-byte LONG, read here in host byte order.
    if (props.count(0x6602)) port = std::to_string(*reinterpret_cast<const LONG*>(props[0x6602].bytes.data()));
    EXPECT_EQ(c.port, port);
    // The form text appears in every case, read-only included.
    EXPECT_NE(std::string::npos, form_.find("Proxy Logon"));
  }
}

TEST_F(ServiceEntryTest, PassedValuesWithoutFormAreStoredAndTheFirstOfATagWins) {
  char first[] = "first.example";
  char second[] = "second.example";
  SPropValue a{}, b{}, port{}, other{};
  a.ulPropTag = pelltrans::PR_PELL_SERVER;
  a.Value.lpszA = first;
  b.ulPropTag = pelltrans::PR_PELL_SERVER;
  b.Value.lpszA = second;
  port.ulPropTag = pelltrans::PR_PELL_PORT;
  port.Value.ul = 2025;
  other.ulPropTag = PR_SUBJECT;
  other.Value.lpszA = second;
  // Flags 0 means no form; the first of the two server values is stored, and PR_SUBJECT is not.
  EXPECT_EQ(S_OK, Run(MSG_SERVICE_CONFIGURE, 0, "", {a, b, port, other}));
  EXPECT_EQ("first.example", Text(0x6600));
  EXPECT_EQ("<none>", Text(PROP_ID(PR_SUBJECT)));
  EXPECT_EQ("", form_);
}

// A service whose first form was cancelled has nothing stored; configuring
// it without the form must leave it usable, not just hold the one value.
TEST_F(ServiceEntryTest, ConfigureWithoutTheFormCompletesTheSettings) {
  // Missing settings are filled from defaults (localhost, 20025, localuser, fax@localhost) and
  // stored ones are kept, so the logon then succeeds; a create context without the form stores
  // nothing, and the logon reports MAPI_E_UNCONFIGURED.
  struct Case {
    const char* name;
    bool storedBefore;  // gw0:2525 with user "Anna" stored first
    ULONG context;
    const char* server;  // passed, or nullptr
    ULONG port;          // passed when not 0
    const char* storedServer;
    const char* storedUser;
    const char* storedPort;
    const char* storedMailbox;
    bool logsOn;
  };
  const Case cases[] = {
      {"nothing stored, the server given", false, MSG_SERVICE_CONFIGURE, "gw1", 0, "gw1", "localuser", "20025",
       "fax@localhost", true},
      {"nothing stored, the port given", false, MSG_SERVICE_CONFIGURE, nullptr, 2526, "localhost", "localuser", "2526",
       "fax@localhost", true},
      {"nothing stored, nothing given", false, MSG_SERVICE_CONFIGURE, nullptr, 0, "localhost", "localuser", "20025",
       "fax@localhost", true},
      {"stored values stay where none is given", true, MSG_SERVICE_CONFIGURE, "gw1", 0, "gw1", "Anna", "2525",
       "fax@gw0", true},
      {"creating without the form stores nothing", false, MSG_SERVICE_CREATE, nullptr, 0, "<none>", "<none>",
       "<none>", "<none>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.storedBefore) Configure({"gw0", "Anna", 2525, "secret", "anna@example.org", "fax@gw0"});
    std::vector<SPropValue> values;
    // lpszA needs a char*, so the name is copied into a writable buffer; snprintf truncates
    // anything longer than 31 characters.
    char server[32] = {};
    if (c.server) {
      std::snprintf(server, sizeof server, "%s", c.server);
      SPropValue v{};
      v.ulPropTag = pelltrans::PR_PELL_SERVER;
      v.Value.lpszA = server;
      values.push_back(v);
    }
    if (c.port) {
      SPropValue v{};
      v.ulPropTag = pelltrans::PR_PELL_PORT;
      v.Value.ul = c.port;
      values.push_back(v);
    }
    EXPECT_EQ(S_OK, Run(c.context, 0, "", values));
    EXPECT_EQ("", form_);
    EXPECT_EQ(c.storedServer, Text(0x6600));
    EXPECT_EQ(c.storedUser, Text(0x6601));
    EXPECT_EQ(c.storedMailbox, Text(0x6605));
    auto props = ServiceSection();
    std::string port = "<none>";
    if (props.count(0x6602)) port = std::to_string(*reinterpret_cast<const LONG*>(props[0x6602].bytes.data()));
    EXPECT_EQ(c.storedPort, port);

    // Logging on with no dialog and no window shows whether the stored settings are complete.
    pelltrans::CXPProvider* provider = new pelltrans::CXPProvider(nullptr);
    ULONG flags = LOGON_NO_DIALOG;
    IXPLogon* logon = nullptr;
    EXPECT_EQ(c.logsOn ? S_OK : MAPI_E_UNCONFIGURED,
              provider->TransportLogon(support_, 0, profile_.c_str(), &flags, nullptr, &logon));
    if (logon) logon->Release();
    provider->Release();
  }
}

TEST_F(ServiceEntryTest, DeleteReadsAndWritesNothing) {
  EXPECT_EQ(S_OK, Run(MSG_SERVICE_DELETE, SERVICE_UI_ALWAYS, "o\n"));
  // Delete opens the section once but writes nothing to it.
  EXPECT_EQ(1, admin_->opened);
  EXPECT_EQ("<none>", Text(0x6600));
}

TEST(ProviderInit, RefusesAnOlderSubsystemAndReportsItsOwnVersion) {
  struct Case {
    ULONG mapiVersion;
    HRESULT result;
  };
  // 0x00010000 is refused, 0x00010010 and above are accepted, and the provider reports 0x00010010
  // in every case, refusal included.
  for (const Case c : {Case{0x00010000, MAPI_E_VERSION}, Case{0x00010010, S_OK}, Case{0x00020000, S_OK}}) {
    SCOPED_TRACE(c.mapiVersion);
    ULONG version = 0;
    IXPProvider* provider = nullptr;
    EXPECT_EQ(c.result, pelltrans::ProviderInit(nullptr, nullptr, &MAPIAllocateBuffer, &MAPIAllocateMore,
                                                &MAPIFreeBuffer, 0, c.mapiVersion, &version, &provider));
    EXPECT_EQ(0x00010010u, version);
    EXPECT_EQ(c.result == S_OK, provider != nullptr);
    if (provider) {
      void* unknown = nullptr;
      EXPECT_EQ(S_OK, provider->QueryInterface(IID_IXPProvider, &unknown));
      EXPECT_EQ(E_NOINTERFACE, provider->QueryInterface(IID_IMessage, &unknown));
      provider->Release();
      // Two releases: one for the reference from the successful QueryInterface, one for the
      // reference ProviderInit returned.
      provider->Release();
    }
  }
}

}  // namespace
