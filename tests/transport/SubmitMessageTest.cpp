// SubmitMessage: which rows the transport takes, the mail it composes and
// what reaches the gateway's SMTP listener.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mail/CMailMessage.h"
#include "mail/SmtpPeer.h"
#include "platform/mapi/MessageStore.h"
#include "platform/mapi/MsgFile.h"
#include "mail/MailVariant.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/SizedTagArray.h"
#include "platform/mapi/SpoolerFolders.h"
#include "transport/CXPLogon.h"
#include "transport/CXPProvider.h"
#include "transport/FaxMail.h"
#include "TransportHome.h"

namespace {

using namespace mapi;

// One recipient row for Compose: the address type as given, case included, and an address that
// also serves as the row's display name.
struct Row {
  std::string type, address;
};

// Each test starts with a fresh store, a service configured for loopback port 1, and a transport
// logon. Tests that need a listening gateway reconfigure the service and log on again. Compose
// puts the message under test into message_.
class SubmitMessageTest : public TransportHome {
 protected:
  void SetUp() override {
    TransportHome::SetUp();
    store_ = NewStore();
    // The fields follow Configure's order: server, user, port, password, reply address and fax
    // mailbox. Nothing is expected to listen on port 1, so a send made through this logon fails to
    // connect, which GatewayNotListeningReportsTheFaxRows relies on.
    Configure({"127.0.0.1", "Anna Berg", 1, "", "anna@example.org", "fax@localhost"});
    provider_ = new pelltrans::CXPProvider(nullptr);
    ULONG flags = LOGON_NO_DIALOG;
    // LOGON_NO_DIALOG makes the logon take its settings from the profile written by Configure
    // without showing any UI.
    ASSERT_EQ(S_OK, provider_->TransportLogon(support_, 0, profile_.c_str(), &flags, nullptr, &logon_));
  }
  void TearDown() override {
    // message_ stays null in tests that never call Compose. The other objects are released in the
    // reverse order of their creation in SetUp.
    if (message_) message_->Release();
    logon_->Release();
    provider_->Release();
    store_->Release();
    TransportHome::TearDown();
  }

  // Creates message_ in the Outbox and adds one recipient per row. The string pointers in each
  // SPropValue point into the caller's Row objects, so those rows must stay alive until
  // ModifyRecipients has returned.
  void Compose(const std::vector<Row>& rows) {
    IMAPIFolder* outbox = nullptr;
    ASSERT_EQ(S_OK, OpenOutbox(store_, &outbox));
    ASSERT_EQ(S_OK, outbox->CreateMessage(nullptr, 0, &message_));
    outbox->Release();
    std::vector<std::vector<SPropValue>> cells;
    for (const Row& r : rows) {
      std::vector<SPropValue> row(3);
      row[0].ulPropTag = PR_ADDRTYPE;
      row[0].Value.lpszA = const_cast<char*>(r.type.c_str());
      row[1].ulPropTag = PR_EMAIL_ADDRESS;
      row[1].Value.lpszA = const_cast<char*>(r.address.c_str());
      row[2].ulPropTag = PR_DISPLAY_NAME;
      row[2].Value.lpszA = const_cast<char*>(r.address.c_str());
      cells.push_back(row);
    }
    // An ADRLIST has the same layout as an SRowSet, so CbNewSRowSet gives the byte size needed for
    // a header plus one entry per row. The block is sized for two entries when there are two rows.
    std::vector<char> block(CbNewSRowSet(static_cast<ULONG>(cells.size())));
    auto* list = reinterpret_cast<ADRLIST*>(block.data());
    list->cRows = static_cast<ULONG>(cells.size());
    // Each entry is built as SRow{0, 3, props}: 0 in the reserved field, then three properties.
    for (size_t i = 0; i < cells.size(); ++i) list->aRow[i] = SRow{0, 3, cells[i].data()};
    ASSERT_EQ(S_OK, message_->ModifyRecipients(MODRECIP_ADD, list));
  }

  // PR_RESPONSIBILITY of each row, in order.
  std::vector<bool> Responsible() {
    IMAPITable* table = nullptr;
    EXPECT_EQ(S_OK, message_->GetRecipientTable(0, &table));
    SRowSet* rows = nullptr;
    // Only one column is requested. A row that lacks PR_RESPONSIBILITY comes back with a different
    // tag in that column, so the tag check below counts the row as not taken.
    SizedTagArray<1> columns{PR_RESPONSIBILITY};
    EXPECT_EQ(S_OK, HrQueryAllRows(table, columns.get(), nullptr, nullptr, 0, &rows));
    table->Release();
    std::vector<bool> out;
    for (ULONG r = 0; r < rows->cRows; ++r)
      out.push_back(rows->aRow[r].lpProps[0].ulPropTag == PR_RESPONSIBILITY && rows->aRow[r].lpProps[0].Value.b);
    // FreeProws releases the row set together with each row's property array.
    FreeProws(rows);
    return out;
  }

  IMsgStore* store_ = nullptr;
  IXPProvider* provider_ = nullptr;
  IXPLogon* logon_ = nullptr;
  IMessage* message_ = nullptr;
};

// Each case composes a fresh message, submits it and reads back which rows the transport marked as
// its own. Only an address type of exactly "FAX" counts.
TEST_F(SubmitMessageTest, TheTransportTakesExactlyTheFaxRows) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<bool> responsible;
  };
  const Case cases[] = {
      {"FAX and SMTP: only the FAX row", {{"FAX", "0401234"}, {"SMTP", "anna@example.org"}}, {true, false}},
      {"lower-case fax is another type", {{"fax", "0401234"}, {"SMTP", "anna@example.org"}}, {false, false}},
      {"three FAX rows", {{"FAX", "1"}, {"FAX", "2"}, {"FAX", "3"}}, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compose assigns message_ without releasing the previous value, so the message from the
    // previous case is released here first.
    if (message_) message_->Release();
    message_ = nullptr;
    Compose(c.rows);
    ULONG ref = 0;
    // The result is not checked. With the fixture's port 1 the send fails, yet the FAX rows are
    // still expected to be marked, so the marking does not depend on delivery.
    logon_->SubmitMessage(0, message_, &ref, nullptr);
    EXPECT_EQ(c.responsible, Responsible());
  }
}

TEST_F(SubmitMessageTest, WithoutFaxRowsNothingIsSentOrReported) {
  // Neither row has the exact type "FAX": lower-case "fax" does not qualify, so the transport has
  // nothing to send.
  Compose({{"fax", "0401234"}, {"SMTP", "anna@example.org"}});
  ULONG ref = 0;
  EXPECT_EQ(S_OK, logon_->SubmitMessage(0, message_, &ref, nullptr));
  // If no row is taken, no row gets a non-delivery report either, and SubmitMessage still returns
  // S_OK.
  EXPECT_TRUE(support_->TakeReports().empty());
}

// The logon of the fixture points at port 1; this one at a recording peer.
class SubmitToPeerTest : public SubmitMessageTest {
 protected:
  // The port is rewritten to the peer's port, and then a new logon replaces the fixture's logon so
  // that the peer's settings are the ones used.
  void SetUp() override {
    SubmitMessageTest::SetUp();
    // Empty options mean the peer's default behaviour. The peer records each received mail in
    // peer.log under the test home.
    peer_ = std::make_unique<testing_support::SmtpPeer>(home_ + "/peer.log", std::vector<std::string>{});
    ASSERT_TRUE(peer_->Ready());
    logon_->Release();
    Configure({"127.0.0.1", "Anna Berg", static_cast<uint32_t>(peer_->Port()), "", "anna@example.org",
               "fax@localhost"});
    ULONG flags = LOGON_NO_DIALOG;
    ASSERT_EQ(S_OK, provider_->TransportLogon(support_, 0, profile_.c_str(), &flags, nullptr, &logon_));
  }
  std::unique_ptr<testing_support::SmtpPeer> peer_;
};

TEST_F(SubmitToPeerTest, OneMailPerFaxNumberEachWithTheMessageFile) {
  // The SMTP row between the FAX rows checks two things: rows of other types are skipped, and the
  // FAX rows keep their order.
  Compose({{"FAX", "0401111"}, {"SMTP", "bert@example.org"}, {"FAX", "0402222"}, {"FAX", "0403333"}});
  SPropValue props[2]{};
  props[0].ulPropTag = PR_SUBJECT;
  props[0].Value.lpszA = const_cast<char*>("Angebot");
  props[1].ulPropTag = PR_BODY;
  props[1].Value.lpszA = const_cast<char*>("Text des Angebots\r\n");
  ASSERT_EQ(S_OK, message_->SetProps(2, props, nullptr));
  ULONG ref = 0;
  ASSERT_EQ(S_OK, logon_->SubmitMessage(0, message_, &ref, nullptr));
  EXPECT_TRUE(support_->TakeReports().empty());
  EXPECT_EQ((std::vector<bool>{true, false, true, true}), Responsible());

  // The gateway faxes the first X-Faxrecip number of a mail only.
  auto messages = peer_->Messages();
  ASSERT_EQ(3u, messages.size());
  std::vector<std::string> faxrecip;
  for (const auto& sent : messages) {
    // The envelope uses the configured reply address as sender and the fax mailbox as the only
    // recipient. The fax number travels only in the X-Faxrecip header.
    EXPECT_EQ("anna@example.org", sent["mail_from"]);
    EXPECT_EQ(nlohmann::json::array({"fax@localhost"}), sent["rcpt_tos"]);
    CMailMessage one;
    one.Parse(testing_support::SmtpPeer::Data(sent));
    int numbers = 0;
    // The header name is compared in lower case, although ComposeFaxMail writes it as
    // "X-Faxrecip". The parser therefore stores header names lower-cased.
    for (const CMailHeader& h : one.headers)
      if (h.name == "x-faxrecip") faxrecip.push_back(h.value), ++numbers;
    EXPECT_EQ(1, numbers);
  }
  // Collected across the three mails, the numbers appear in the order of the FAX rows.
  EXPECT_EQ((std::vector<std::string>{"0401111", "0402222", "0403333"}), faxrecip);
  CMailMessage mail;
  mail.Parse(testing_support::SmtpPeer::Data(messages[0]));
  const CMimePart* msg = nullptr;
  // The attachment is located by its part name, the same "message.msg" that FaxMail's own test
  // checks.
  for (const auto& child : mail.root->children)
    if (child->name == "message.msg") msg = child.get();
  ASSERT_NE(nullptr, msg);

  // The attached file is the message; written as plain text, it keeps its
  // body (the gateway prints it from there).
  IMAPIFolder* outbox = nullptr;
  ASSERT_EQ(S_OK, OpenOutbox(store_, &outbox));
  IMessage* loaded = nullptr;
  // A new Outbox message receives the attachment's bytes so that they can be read back as
  // properties.
  ASSERT_EQ(S_OK, outbox->CreateMessage(nullptr, 0, &loaded));
  outbox->Release();
  std::string problem;
  // On failure, problem holds the loader's reason, which the assertion then prints.
  ASSERT_EQ(S_OK, LoadMsgBytesIntoMessage(msg->body.bytes, loaded, problem)) << problem;
  SPropValue* value = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(loaded, PR_SUBJECT, &value));
  EXPECT_STREQ("Angebot", value->Value.lpszA);
  MAPIFreeBuffer(value);
  value = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(loaded, PR_BODY, &value));
  EXPECT_STREQ("Text des Angebots\r\n", value->Value.lpszA);
  MAPIFreeBuffer(value);
  loaded->Release();

  // The sender the gateway sees is set on the submitted message too.
  value = nullptr;
  // SubmitMessage writes the sender properties onto message_ itself, not only into the mail it
  // sends.
  ASSERT_EQ(S_OK, HrGetOneProp(message_, PR_SENDER_ADDRTYPE, &value));
  EXPECT_STREQ("SMTP", value->Value.lpszA);
  MAPIFreeBuffer(value);
}

TEST_F(SubmitMessageTest, GatewayNotListeningReportsTheFaxRows) {
  // The fixture still points at port 1, so the connection fails. Exactly one report is expected,
  // for the FAX row; the SMTP row is not the transport's and gets none.
  Compose({{"FAX", "0401111"}, {"SMTP", "bert@example.org"}});
  ULONG ref = 0;
  EXPECT_EQ(S_OK, logon_->SubmitMessage(0, message_, &ref, nullptr));
  auto reports = support_->TakeReports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("FAX", reports[0].addressType);
  EXPECT_EQ("0401111", reports[0].address);
  EXPECT_NE(std::string::npos, reports[0].reportText.find("127.0.0.1:1")) << reports[0].reportText;
}

// Each number is its own mail, so each failed number is reported with the
// reason of its own mail; nothing is left behind for nobody to send.
TEST_F(SubmitMessageTest, EachFailedNumberIsReportedWithItsOwnReason) {
  // In script mode the peer answers the end of data for successive mails with the listed codes.
  // Here the first mail gets 250 and is delivered, the second gets 554 and the third gets 451.
  testing_support::SmtpPeer peer(home_ + "/peer.log", {"--mode", "script", "--data-code", "250,554,451"});
  ASSERT_TRUE(peer.Ready());
  // As in SubmitToPeerTest, the port is reconfigured and a new logon made before composing the
  // message.
  logon_->Release();
  Configure({"127.0.0.1", "Anna Berg", static_cast<uint32_t>(peer.Port()), "", "anna@example.org", "fax@localhost"});
  ULONG flags = LOGON_NO_DIALOG;
  ASSERT_EQ(S_OK, provider_->TransportLogon(support_, 0, profile_.c_str(), &flags, nullptr, &logon_));
  Compose({{"FAX", "0401111"}, {"FAX", "0402222"}, {"FAX", "0403333"}});
  ULONG ref = 0;
  ASSERT_EQ(S_OK, logon_->SubmitMessage(0, message_, &ref, nullptr));

  struct Expected {
    const char* address;
    const char* reply;
  };
  // Only the second and third numbers fail. Each report carries its own mail's end-of-data reply,
  // in row order.
  const Expected expected[] = {{"0402222", "554 end of data"}, {"0403333", "451 end of data"}};
  auto reports = support_->TakeReports();
  ASSERT_EQ(std::size(expected), reports.size());
  for (size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(expected[i].address);
    EXPECT_EQ(expected[i].address, reports[i].address);
    EXPECT_NE(std::string::npos, reports[i].reportText.find(expected[i].reply)) << reports[i].reportText;
  }
  // After the submission, no directory under data/pelltrans may exist in the test home. Failed
  // mails are therefore not kept on disk.
  EXPECT_FALSE(std::filesystem::exists(home_ + "/data/pelltrans")) << "a failure mail nobody sends";
}

// ComposeFaxMail builds a single mail for all the given numbers, with one X-Faxrecip header per
// number in the given order. That is unlike SubmitMessage, which sends one mail per number.
TEST(FaxMail, OneMailWithTheFaxRecipientsInOrderAndTheMessageFile) {
  pelltrans::FaxMailInput input;
  input.userName = "Anna Berg";
  input.replyAddress = "anna@example.org";
  input.faxMailbox = "fax@localhost";
  input.subject = "Angebot";
  input.bodyText = "Sehr geehrte Damen und Herren,\r\nanbei das Angebot.\r\n";
  input.faxRecipients = {"0401111", "0402222", "0403333"};
  // The length 12 is passed explicitly so that the string keeps the bytes after the embedded NUL:
  // 4 escaped bytes, then \0 and \1, then 6 letters.
  input.msgFile = std::string("\xD0\xCF\x11\xE0\0\1binary", 12);
  const std::string text = pelltrans::ComposeFaxMail(input);

  std::vector<std::string> faxrecip;
  size_t at = 0;
  // The search starts at a CRLF, so only a header at the start of a line matches. Adding 14, the
  // length of "\r\nX-Faxrecip: ", moves to the value, which runs up to the next CRLF.
  while ((at = text.find("\r\nX-Faxrecip: ", at)) != std::string::npos) {
    at += 14;
    faxrecip.push_back(text.substr(at, text.find("\r\n", at) - at));
  }
  EXPECT_EQ(input.faxRecipients, faxrecip);
  EXPECT_NE(std::string::npos, text.find("X-Mailer: Brimvale\r\n"));
  EXPECT_NE(std::string::npos, text.find("Content-Disposition: attachment; filename=\"message.msg\"\r\n"));
  EXPECT_NE(std::string::npos, text.find("Content-Description: Encoded Outlook Messsage\r\n"));
  EXPECT_NE(std::string::npos, text.find("Content-ID: <oldata>\r\n"));

  CMailMessage mail;
  mail.Parse(text);
  EXPECT_EQ("anna@example.org", mail.fromAddress);
  EXPECT_EQ("Angebot", mail.subject);
  ASSERT_EQ(1u, mail.recipients.size());
  EXPECT_EQ("fax@localhost", mail.recipients[0].address);
  ASSERT_TRUE(mail.root);
  std::vector<const CMimePart*> parts;  // without the preamble
  // Only parts with a subtype are kept, which leaves the text body and the attachment.
  for (const auto& child : mail.root->children)
    if (!child->subtype.empty()) parts.push_back(child.get());
  ASSERT_EQ(2u, parts.size());
  const CMimePart& body = *parts[0];
  EXPECT_EQ("text", body.type);
  EXPECT_EQ("plain", body.subtype);
  EXPECT_EQ("windows-1252", body.charset);  // the parser lower-cases it
  EXPECT_EQ(input.bodyText, body.body.bytes);
  const CMimePart& msg = *parts[1];
  EXPECT_EQ("application", msg.type);
  EXPECT_EQ("octet-stream", msg.subtype);
  EXPECT_EQ("message.msg", msg.name);
  EXPECT_EQ("base64", msg.transferEncoding);
  // The attachment is encoded as base64, so the decoded bytes match the input exactly, including
  // the NUL byte.
  EXPECT_EQ(input.msgFile, msg.body.bytes);
}

// An address without '@' passes unchanged, spaces and '+' included. With an '@', the part before
// the first '@' is dropped and "@localhost" is appended, given the mailbox fax@localhost. For
// example, "a@b@0401234" becomes "b@0401234@localhost".
TEST(FaxMail, RecipientHeaderOfAnAddressWithAnAt) {
  struct Case {
    const char* address;
    const char* header;
  };
  const Case cases[] = {
      {"0401234", "0401234"},
      {"+49 40 1234", "+49 40 1234"},
      {"anna@0401234", "0401234@localhost"},
      {"a@b@0401234", "b@0401234@localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(c.header, pelltrans::FaxRecipientHeader(c.address, "fax@localhost"));
  }
}

}  // namespace
