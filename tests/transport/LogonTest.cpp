// Logging on: what a missing configuration does, the identity and status
// row the logon publishes, and the status object's properties.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/mapi/EntryIds.h"
#include "platform/mapi/SizedTagArray.h"
#include "platform/mapi/TransportStatusRows.h"
#include "transport/CXPLogon.h"
#include "transport/CXPProvider.h"
#include "TransportHome.h"

namespace {

using namespace mapi;

// Field order as in the missing-settings message: server, user name (also the sender's display
// name), port, password, own e-mail address, fax mailbox address.
pelltrans::TransportSettings Gw1() {
  return {"gw1", "Anna Berg", 2025, "secret", "anna@example.org", "fax@gw1"};
}

class LogonTest : public TransportHome {
 protected:
  // Logs on with `flags`; the form (if any) reads `input`, its output goes
  // to form_.
  HRESULT Logon(ULONG flags, const std::string& input = "") {
    // A fresh provider each call; callers that log on twice release the previous provider_ first,
    // or it would leak.
    provider_ = new pelltrans::CXPProvider(nullptr);
    std::string typed = input;
    // fmemopen needs a writable buffer, hence the copy in `typed`.
    FILE* in = fmemopen(typed.data(), typed.size() + 1, "r");
    char* shown = nullptr;
    size_t size = 0;
    // Everything the form prints is collected here; `shown` is complete only after fclose.
    FILE* out = open_memstream(&shown, &size);
    // The console streams travel as the window handle, so the form reads `in` and writes `out`.
    ConsoleWindow window{in, out, "en"};
    ULONG logonFlags = flags;
    MAPIERROR* error = nullptr;
    HRESULT hr = provider_->TransportLogon(support_, reinterpret_cast<ULONG_PTR>(&window), profile_.c_str(),
                                           &logonFlags, &error, &logon_);
    // The text is copied out before MAPIFreeBuffer frees the error structure; it stays empty when
    // no error was returned.
    error_ = error && error->lpszError ? error->lpszError : "";
    MAPIFreeBuffer(error);
    std::fclose(in);
    std::fclose(out);
    form_ = shown;
    std::free(shown);
    return hr;
  }
  // The logon is released before the provider that created it.
  void TearDown() override {
    if (logon_) logon_->Release();
    if (provider_) provider_->Release();
    TransportHome::TearDown();
  }
  // Assumes logon_ came from CXPProvider, which is the only provider these tests create.
  pelltrans::CXPLogon* Ours() { return static_cast<pelltrans::CXPLogon*>(logon_); }

  IXPProvider* provider_ = nullptr;
  IXPLogon* logon_ = nullptr;
  std::string form_;
  std::string error_;  // the logon's extended error text
};

TEST_F(LogonTest, UnconfiguredService) {
  struct Case {
    const char* name;
    bool withPort;
    ULONG flags;
    std::string input;
    HRESULT result;
    bool formShown;
  };
  const Case cases[] = {
      {"no port, no dialog allowed", false, LOGON_NO_DIALOG, "", MAPI_E_UNCONFIGURED, false},
      {"no port, dialog allowed: shown, still unconfigured", false, 0, "\n\n\n\n\n\no\n", MAPI_E_UNCONFIGURED, true},
  };
  // Nothing is stored in either case, and the caller is told so by name.
  const std::string missing = "the service has no server, port, user name, password, your e-mail address, "
                              "e-mail address of the fax mailbox stored; configure the service";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh profile; TearDown releases but does not clear the pointers, so they
    // are nulled to keep the next TearDown from releasing them again.
    TearDown();
    logon_ = nullptr;
    provider_ = nullptr;
    SetUp();
    PropMap props;
    if (c.withPort) Configure(Gw1());
    EXPECT_EQ(c.result, Logon(c.flags, c.input));
    EXPECT_EQ(nullptr, logon_);
    EXPECT_EQ(c.formShown, !form_.empty());
    EXPECT_EQ(missing, error_);
  }
}

TEST_F(LogonTest, OtherPropertyMissing) {
  // Only the port is there: the others are asked for, or the logon fails.
  PropMap props = ServiceSection();
  // PropMap is keyed by property id; 0x6602 is PR_PELL_PORT's id.
  props[0x6602] = LongProp(pelltrans::PR_PELL_PORT, 2025);
  ASSERT_EQ(S_OK, ProfileAdmin::WriteSection(profile_, serviceUid_, props));
  EXPECT_EQ(MAPI_E_UNCONFIGURED, Logon(LOGON_NO_DIALOG));
  EXPECT_EQ("", form_);
  // Only the missing settings are named, in fixed order, so the port is absent here.
  EXPECT_EQ("the service has no server, user name, password, your e-mail address, e-mail address of the fax "
            "mailbox stored; configure the service",
            error_);
  provider_->Release();
  provider_ = nullptr;
  // "c" cancels: the result is a warning, not S_OK, and the typed server is not stored.
  EXPECT_EQ(MAPI_W_ERRORS_RETURNED, Logon(0, "gw2\n\n\n\n\n\nc\n"));
  EXPECT_EQ(0u, ServiceSection().count(0x6600));
  provider_->Release();
  provider_ = nullptr;
  // With "o" the typed server is stored and used, and the blank lines keep the form's defaults for
  // the other settings.
  ASSERT_EQ(S_OK, Logon(0, "gw2\n\n\n\n\n\no\n"));
  EXPECT_EQ("gw2", ServiceSection()[0x6600].bytes);
  EXPECT_EQ("gw2", Ours()->ServerHost());
}

TEST_F(LogonTest, IdentityAndStatusRow) {
  Configure(Gw1());
  ASSERT_EQ(S_OK, Logon(LOGON_NO_DIALOG));
  // Three entries, in order: sender name, one-off entry id, search key.
  const SPropValue* identity = Ours()->Identity();
  ASSERT_NE(nullptr, identity);
  EXPECT_EQ(PR_SENDER_NAME, identity[0].ulPropTag);
  EXPECT_STREQ("Anna Berg", identity[0].Value.lpszA);
  ASSERT_EQ(PR_SENDER_ENTRYID, identity[1].ulPropTag);
  OneOffAddress oneOff;
  ASSERT_EQ(S_OK, ParseOneOff(identity[1].Value.bin.lpb, identity[1].Value.bin.cb, oneOff));
  EXPECT_EQ("Anna Berg", oneOff.displayName);
  EXPECT_EQ("FAX", oneOff.addressType);
  EXPECT_EQ("anna@example.org", oneOff.address);
  ASSERT_EQ(PR_SENDER_SEARCH_KEY, identity[2].ulPropTag);
  const std::string key(reinterpret_cast<const char*>(identity[2].Value.bin.lpb), identity[2].Value.bin.cb);
  // The search key is "FAX:" + the upper-cased address + NUL: 4 + 16 + 1 = 21 bytes.
  EXPECT_EQ(std::string("FAX:ANNA@EXAMPLE.ORG\0", 21), key);
  EXPECT_EQ(std::string("anna@example.org").size() + 5, key.size());

  auto rows = StatusRowsOf(profile_);
  ASSERT_EQ(1u, rows.size());
  PropMap& row = rows[0];
  EXPECT_EQ("online", row[PROP_ID(PR_STATUS_STRING)].bytes);
  EXPECT_EQ("VELKOR Transport", row[PROP_ID(PR_DISPLAY_NAME)].bytes);
  // Long values are compared in their stored byte form, as LongProp encodes them.
  EXPECT_EQ(LongProp(PR_STATUS_CODE, 0x00300001).bytes, row[PROP_ID(PR_STATUS_CODE)].bytes);
  EXPECT_EQ(LongProp(PR_RESOURCE_METHODS, 3).bytes, row[PROP_ID(PR_RESOURCE_METHODS)].bytes);
  EXPECT_EQ("Anna Berg", row[PROP_ID(PR_IDENTITY_DISPLAY)].bytes);
  EXPECT_EQ(key, row[PROP_ID(PR_IDENTITY_SEARCH_KEY)].bytes);
}

TEST_F(LogonTest, AddressTypesAndNotifications) {
  Configure(Gw1());
  ASSERT_EQ(S_OK, Logon(LOGON_NO_DIALOG));
  // Preset to values other than zero, so the checks show AddressTypes really writes the outputs.
  ULONG flags = 99, count = 0, uidCount = 99;
  char** types = nullptr;
  MAPIUID** uids = nullptr;
  ASSERT_EQ(S_OK, logon_->AddressTypes(&flags, &count, &types, &uidCount, &uids));
  EXPECT_EQ(0u, flags);
  ASSERT_EQ(1u, count);
  EXPECT_STREQ("FAX", types[0]);
  EXPECT_EQ(0u, uidCount);

  struct Step {
    ULONG notify;
    ULONG status;
  };
  // The status code carries over from step to step, so each expectation depends on the steps
  // before it; reordering them changes the expected codes.
  const Step steps[] = {
      {NOTIFY_BEGIN_INBOUND, 0x00950001},  {NOTIFY_END_INBOUND, 0x00940001},
      {NOTIFY_END_OUTBOUND, 0x00840001},   {NOTIFY_BEGIN_OUTBOUND, 0x00940001},
      {NOTIFY_END_INBOUND_FLUSH, 0x00900001}, {NOTIFY_BEGIN_OUTBOUND_FLUSH, 0x00D00001},
      {NOTIFY_ABORT_DEFERRED | NOTIFY_CANCEL_MESSAGE, 0x00D00001},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.notify);
    ULONG f = s.notify;
    EXPECT_EQ(S_OK, logon_->TransportNotify(&f, nullptr));
    EXPECT_EQ(s.status, Ours()->StatusCode());
  }
  // A flush request made by an earlier step is still recorded, and the support object has seen
  // NOTIFY_SENTDEFERRED.
  EXPECT_TRUE(Ours()->FlushRequested());
  EXPECT_EQ(NOTIFY_SENTDEFERRED, support_->NotifyFlags());

  // incoming starts at 7, so Poll must write the 0.
  ULONG incoming = 7, endFlags = 0;
  EXPECT_EQ(S_OK, logon_->Poll(&incoming));
  EXPECT_EQ(0u, incoming);
  EXPECT_EQ(S_OK, logon_->EndMessage(0, &endFlags));
  EXPECT_EQ(END_DONT_RESEND, endFlags);
  EXPECT_EQ(MAPI_E_NO_SUPPORT, logon_->FlushQueues(0, 0, nullptr, 0));
  EXPECT_EQ(MAPI_E_NO_SUPPORT, logon_->Idle(0));
}

class StatusObjectTest : public LogonTest {
 protected:
  void SetUp() override {
    LogonTest::SetUp();
    Configure(Gw1());
    ASSERT_EQ(S_OK, Logon(LOGON_NO_DIALOG));
    ULONG type = 0;
    // Opening the status object for writing is refused; only read access succeeds.
    ASSERT_EQ(E_ACCESSDENIED, logon_->OpenStatusEntry(nullptr, MAPI_MODIFY, &type, &status_));
    ASSERT_EQ(S_OK, logon_->OpenStatusEntry(nullptr, 0, &type, &status_));
    EXPECT_EQ(MAPI_STATUS, type);
  }
  void TearDown() override {
    if (status_) status_->Release();
    LogonTest::TearDown();
  }
  IMAPIStatus* status_ = nullptr;
};

TEST_F(StatusObjectTest, PropertiesWithoutATagList) {
  ULONG count = 0;
  SPropValue* values = nullptr;
  ASSERT_EQ(S_OK, status_->GetProps(nullptr, 0, &count, &values));
  // Values are checked by position, so the order of the 13 properties is part of what is tested.
  ASSERT_EQ(13u, count);
  EXPECT_EQ(PR_OBJECT_TYPE, values[0].ulPropTag);
  EXPECT_EQ(10, values[0].Value.l);
  EXPECT_EQ(0x00200001, values[1].Value.l);
  EXPECT_STREQ("XPPELL.DLL", values[3].Value.lpszA);
  EXPECT_EQ(14, values[4].Value.l);
  EXPECT_EQ(4, values[5].Value.l);
  EXPECT_EQ(36, values[6].Value.l);
  EXPECT_STREQ("", values[7].Value.lpszA);
  EXPECT_STREQ("VELKOR Transport (gw1)", values[8].Value.lpszA);
  EXPECT_STREQ("Anna Berg", values[9].Value.lpszA);
  EXPECT_EQ(std::string("FAX:ANNA@EXAMPLE.ORG\0", 21),
            std::string(reinterpret_cast<const char*>(values[11].Value.bin.lpb), values[11].Value.bin.cb));
  // (1 << 32) | 1 = 4294967297, a 64-bit value with both halves set to 1.
  EXPECT_EQ((int64_t{1} << 32) | 1, values[12].Value.li);
  MAPIFreeBuffer(values);
}

TEST_F(StatusObjectTest, AskedTags) {
  struct Case {
    const char* name;
    ULONG tag;
    ULONG returnedTag;
    HRESULT result;
  };
  // An unknown tag comes back typed PT_ERROR with MAPI_E_NOT_FOUND and a warning result; a
  // PT_UNSPECIFIED tag is matched by id and returned with the type from the list.
  const Case cases[] = {
      {"display name", PR_DISPLAY_NAME, PR_DISPLAY_NAME, S_OK},
      {"a tag outside the list", PR_SUBJECT, CHANGE_PROP_TYPE(PR_SUBJECT, PT_ERROR), MAPI_W_ERRORS_RETURNED},
      {"the identifier decides, the type follows the list", CHANGE_PROP_TYPE(PR_STATUS_CODE, PT_UNSPECIFIED),
       PR_STATUS_CODE, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SizedTagArray<1> tags{c.tag};
    ULONG count = 0;
    SPropValue* values = nullptr;
    EXPECT_EQ(c.result, status_->GetProps(tags.get(), 0, &count, &values));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(c.returnedTag, values[0].ulPropTag);
    if (c.tag == PR_DISPLAY_NAME) EXPECT_STREQ("VELKOR Transport (gw1)", values[0].Value.lpszA);
    if (c.result != S_OK) EXPECT_EQ(MAPI_E_NOT_FOUND, values[0].Value.err);
    MAPIFreeBuffer(values);
  }
  EXPECT_EQ(MAPI_E_NO_SUPPORT, status_->SetProps(0, nullptr, nullptr));
  SPropTagArray* list = nullptr;
  ASSERT_EQ(S_OK, status_->GetPropList(0, &list));
  EXPECT_EQ(13u, list->cValues);
  MAPIFreeBuffer(list);
}

TEST_F(StatusObjectTest, SettingsDialogTakesTheProfilesServer) {
  PropMap props = ServiceSection();
  props[0x6600] = TextProp(pelltrans::PR_PELL_SERVER, "gw9");
  ASSERT_EQ(S_OK, ProfileAdmin::WriteSection(profile_, serviceUid_, props));
  // With flags 0x1 the logon keeps gw1; with 0 it rereads the profile and takes gw9, which the
  // display name then shows.
  EXPECT_EQ(S_OK, status_->SettingsDialog(0, 0x1));
  EXPECT_EQ("gw1", Ours()->ServerHost());
  EXPECT_EQ(S_OK, status_->SettingsDialog(0, 0));
  EXPECT_EQ("gw9", Ours()->ServerHost());
  SizedTagArray<1> tags{PR_DISPLAY_NAME};
  ULONG count = 0;
  SPropValue* values = nullptr;
  ASSERT_EQ(S_OK, status_->GetProps(tags.get(), 0, &count, &values));
  EXPECT_STREQ("VELKOR Transport (gw9)", values[0].Value.lpszA);
  MAPIFreeBuffer(values);
}

}  // namespace
