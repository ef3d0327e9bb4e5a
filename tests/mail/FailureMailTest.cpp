// The failure mail a sender gets back: readable texts in both languages, a
// valid From address, and a structure the gateway's own parser reads back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "mail/CMailMessage.h"
#include "mail/FailureMail.h"
#include "mail/HeaderWords.h"
#include "mail/SendSmtpTexts.h"

namespace {

// The original mail that every composed failure mail must carry unchanged as its message/rfc822
// attachment.
const char* kOriginal = "From: fax@gateway.test\r\nTo: a@one.test\r\nSubject: Fax received\r\n\r\nOne page\r\n";

// Returns the first header whose stored name matches exactly, or an empty string if none does. The
// callers pass lower-case names.
std::string HeaderValue(const CMailMessage& m, const std::string& name) {
  for (const CMailHeader& h : m.headers)
    if (h.name == name) return h.value;
  return {};
}

// The expected placeholder counts are listed by hand. Comparing the case count with
// AllSendSmtpTexts() makes this test fail when an entry is added without a row here.
TEST(SendSmtpTexts, EveryEntryHasATextInBothLanguagesWithItsArguments) {
  struct Case {
    SendSmtpText text;
    int arguments;
  } cases[] = {{SendSmtpText::kErrSend, 0},   {SendSmtpText::kErrorConnect, 1}, {SendSmtpText::kSysAdmin, 0},
               {SendSmtpText::kSysError1, 2}, {SendSmtpText::kSysError2, 1},    {SendSmtpText::kSysError3, 1},
               {SendSmtpText::kErrDns, 1}};
  ASSERT_EQ(std::size(cases), AllSendSmtpTexts().size());
  for (const auto& c : cases) {
    const std::string key = SendSmtpTextKey(c.text);
    SCOPED_TRACE(key);
    const std::string english = FindMailText(key, "en");
    const std::string german = FindMailText(key, "de");
    ASSERT_FALSE(english.empty());
    // A German text equal to the English one is the fallback, not a translation.
    EXPECT_NE(german, english);
    for (const std::string& text : {english, german}) {
      int placeholders = 0;
      // Each match moves the search past its two characters, so "%s%s" counts as two placeholders.
      for (std::size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + 2)) ++placeholders;
      EXPECT_EQ(c.arguments, placeholders) << text;
      // A text still containing "IDS_" would be a key shown to the user instead of a sentence.
      EXPECT_EQ(std::string::npos, text.find("IDS_")) << text;
    }
  }
  // These keys are used in the failure mail body but are not SendSmtpText entries, so they are
  // checked separately.
  for (const char* key : {"smtp.failedRecipients", "smtp.originalAttached", "smtp.noDetails"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(FindMailText(key, "en").empty());
    EXPECT_NE(FindMailText(key, "de"), FindMailText(key, "en"));
  }
}

TEST(SendSmtpTexts, FormattingFillsArgumentsInOrderAndFallsBackToTheKey) {
  EXPECT_EQ("Could not connect to the mail server mx.one.test",
            FormatSendSmtpText(SendSmtpText::kErrorConnect, {"mx.one.test"}, "en"));
  EXPECT_EQ("Keine Verbindung zum Mailserver mx.one.test",
            FormatSendSmtpText(SendSmtpText::kErrorConnect, {"mx.one.test"}, "de"));
  // Replies end in CR LF; that does not end up in the middle of the text.
  EXPECT_EQ(std::string::npos,
            FormatSendSmtpText(SendSmtpText::kSysError1, {"Time out\r\n", ""}, "en").find("out\r"));
  // An empty system-error argument is replaced by a "none given" wording instead of leaving an
  // empty pair of parentheses.
  EXPECT_NE(std::string::npos,
            FormatSendSmtpText(SendSmtpText::kSysError1, {"Time out\r\n", ""}, "en").find("(system error: none given)"));
  // An unknown language reads English; a key without a text stands in with its arguments.
  EXPECT_EQ(FindMailText("IDS_SENDSMTP_ERRSEND", "en"), FindMailText("IDS_SENDSMTP_ERRSEND", "fr"));
  // A key without a text falls back to the key, a colon, and the non-empty arguments joined by " -
  // ". Here "a", "" and "b" give "a - b".
  EXPECT_EQ("IDS_NO_SUCH_TEXT: a - b", FormatMailText("IDS_NO_SUCH_TEXT", {"a", "", "b"}, "de"));
}

// LC_ALL takes precedence when set and non-empty. An empty LC_ALL falls through to LANG, matching
// is case-insensitive ("DE"), and "C", French or no variables at all give English.
TEST(SendSmtpTexts, LanguageFollowsTheLocale) {
  struct Case {
    const char* lcAll;
    const char* lang;
    const char* expected;
  } cases[] = {{"de_DE.UTF-8", "en_US", "de"}, {"", "de_AT", "de"},  {nullptr, "DE", "de"},
               {"C", "de_DE", "en"},           {"fr_FR", "de", "en"}, {nullptr, nullptr, "en"}};
  // getenv pointers may be invalidated by the later setenv calls, so the values are copied into
  // strings right away. The raw pointers are kept only to remember whether each variable was set.
  const char* savedAll = std::getenv("LC_ALL");
  const char* savedMessages = std::getenv("LC_MESSAGES");
  const char* savedLang = std::getenv("LANG");
  const std::string all = savedAll ? savedAll : "", messages = savedMessages ? savedMessages : "",
                    lang = savedLang ? savedLang : "";
  // LC_MESSAGES is removed for the whole loop so that only LC_ALL and LANG decide each case.
  unsetenv("LC_MESSAGES");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + "/" + (c.lang ? c.lang : "-"));
    c.lcAll ? setenv("LC_ALL", c.lcAll, 1) : unsetenv("LC_ALL");
    c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
    EXPECT_EQ(c.expected, SendSmtpLanguage());
  }
  // The saved environment is restored so that later tests in the process see the locale they
  // started with.
  savedAll ? setenv("LC_ALL", all.c_str(), 1) : unsetenv("LC_ALL");
  savedMessages ? setenv("LC_MESSAGES", messages.c_str(), 1) : unsetenv("LC_MESSAGES");
  savedLang ? setenv("LANG", lang.c_str(), 1) : unsetenv("LANG");
}

TEST(FailureMail, EachFailureTypeComposesAReadableMailTheParserReadsBack) {
  // The 200-character run and the bare CR must still appear verbatim in the decoded reason part.
  // They must also pass the 78-column and bare-CR checks on the raw mail, so the part has to be
  // transfer-encoded.
  const std::string longReply = "550 5.7.1 " + std::string(200, 'x') + " rejected\rby policy =end";
  struct Case {
    const char* name;
    SendSmtpText text;
    std::vector<std::string> arguments;
    const char* language;
    std::vector<std::string> expected;  // in the decoded text part
  } cases[] = {
      {"rejected", SendSmtpText::kSysError3, {"550 5.1.1 <a@one.test>: mailbox unavailable\r\n"}, "en",
       {"the receiving mail server refused it", "The server replied: 550 5.1.1 <a@one.test>: mailbox unavailable",
        "Recipients not reached:", "  a@one.test\r\n", "  b@one.test\r\n", "Your original mail is attached."}},
      {"rejected, long reply", SendSmtpText::kSysError3, {longReply}, "de",
       {"Der empfangende Mailserver hat sie abgelehnt", "Antwort des Servers: " + longReply,
        "Nicht erreichte Empfänger:"}},
      {"retries exhausted with error text", SendSmtpText::kSysError1,
       {"Keine Verbindung zum Mailserver 127.0.0.1", "Connection refused"}, "de",
       {"Es kam keine funktionierende Verbindung zum Mailserver zustande, das Senden wurde aufgegeben.",
        "Letzter Fehler: Keine Verbindung zum Mailserver 127.0.0.1 (Systemfehler: Connection refused)",
        "Ihre ursprüngliche Mail ist angehängt."}},
      {"retries exhausted without error text", SendSmtpText::kSysError2, {"Connection timed out"}, "en",
       {"there was no working connection to the mail server, and sending has been given up.",
        "System error: Connection timed out"}},
      {"no mail exchanger", SendSmtpText::kErrDns, {"one.test"}, "en",
       {"no mail server was found for the domain one.test."}},
  };
  // The pattern allows local-part characters, an "@" and a dotted domain without empty labels. It
  // is used to prove the From address is a plain addr-spec.
  const std::regex addrSpec(R"([A-Za-z0-9!#$%&'*+/=?^_`{|}~.-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailureMailInput input;
    input.recipient = "fax@gateway.test";
    input.failedRecipients = {"a@one.test", "b@one.test:127.0.0.1:2525"};
    input.failureText = FormatMailText(SendSmtpTextKey(c.text), c.arguments, c.language);
    input.originalText = kOriginal;
    input.hostName = "gateway.test";
    input.language = c.language;
    // A fixed time is passed in instead of reading the clock.
    input.now = 1'700'000'000;
    const std::string text = ComposeFailureMail(input);

    std::size_t start = 0;
    // Every CR LF-terminated line of the raw mail is checked. Any text after the last CR LF is not
    // examined.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      EXPECT_LE(end - start, 78u) << "line too long: " << text.substr(start, end - start);
      EXPECT_EQ(std::string::npos, text.substr(start, end - start).find_first_of("\r\n")) << "bare CR or LF";
    }

    CMailMessage m;
    m.Parse(text);
    EXPECT_EQ("MAILER-DAEMON@gateway.test", m.fromAddress);
    EXPECT_TRUE(std::regex_match(m.fromAddress, addrSpec));
    std::string fromName = m.fromName, subject = HeaderValue(m, "subject");
    // The display name and subject may arrive as encoded words, so they are decoded before being
    // compared with the plain texts.
    DecodeHeaderWords(fromName);
    DecodeHeaderWords(subject);
    EXPECT_EQ(FindMailText("IDS_SENDSMTP_SYSADMIN", c.language), fromName);
    EXPECT_EQ(FindMailText("IDS_SENDSMTP_ERRSEND", c.language), subject);
    EXPECT_EQ("auto-replied", HeaderValue(m, "auto-submitted"));
    ASSERT_EQ(1u, m.recipients.size());
    EXPECT_EQ("fax@gateway.test", m.recipients[0].address);
    EXPECT_EQ("multipart", m.topType);
    EXPECT_EQ("mixed", m.topSubtype);
    ASSERT_TRUE(m.root);
    ASSERT_EQ(2u, m.root->children.size());
    const CMimePart& reason = *m.root->children[0];
    EXPECT_EQ("text", reason.type);
    EXPECT_EQ("plain", reason.subtype);
    EXPECT_EQ("utf-8", reason.charset);
    const std::string body(reason.body.View());
    for (const std::string& expected : c.expected) EXPECT_NE(std::string::npos, body.find(expected)) << body;
    EXPECT_EQ(std::string::npos, body.find("127.0.0.1:2525")) << "the route suffix is not the user's business";
    EXPECT_EQ(std::string::npos, body.find("IDS_")) << body;
    const CMimePart& original = *m.root->children[1];
    EXPECT_EQ("message", original.type);
    EXPECT_EQ("rfc822", original.subtype);
    // The raw search proves the original follows the attachment header byte for byte, without any
    // re-encoding.
    EXPECT_NE(std::string::npos, text.find(std::string("Content-Type: message/rfc822\r\n\r\n") + kOriginal));
  }
}

TEST(FailureMail, HostOfTheFromAddressIsAlwaysADomain) {
  EXPECT_EQ("gateway.example.org", FailureMailHost("gateway.example.org"));
  // Each entry cannot be used as a domain: empty, an address literal, a space, a trailing dot, an
  // empty label, or an "@". Each must be replaced by something that matches the domain pattern.
  for (const char* unusable : {"", "[127.0.0.1]", "two words", "trailing.", "a..b", "x@y"}) {
    SCOPED_TRACE(unusable);
    const std::string host = FailureMailHost(unusable);
    EXPECT_NE(unusable, host);
    EXPECT_TRUE(std::regex_match(host, std::regex(R"([A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*)"))) << host;
  }
}

}  // namespace
