// The transport's SMTP client against a scripted server: reply handling,
// the HELO rule, "250 AUTH", and the reason a failed delivery gives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mail/SmtpPeer.h"
#include "support/TempDir.h"
#include "transport/TransportSendSMTP.h"

namespace {

using testing_support::SmtpPeer;

// The line starting with '.' checks dot-stuffing: the peer must receive it as "..dot line".
constexpr const char* kMail = "From: anna@example.org\r\nSubject: fax\r\n\r\nline one\r\n.dot line\r\n";

class TransportSendSmtpTest : public ::testing::Test {
 protected:
  // Puts "--mode script" in front of the given options, so every peer in this file runs scripted.
  // A peer that is not ready is still returned, after a failed expectation.
  std::unique_ptr<SmtpPeer> Peer(std::vector<std::string> options) {
    options.insert(options.begin(), {"--mode", "script"});
    auto peer = std::make_unique<SmtpPeer>(dir_.Path() + "/peer.log", options);
    EXPECT_TRUE(peer->Ready());
    return peer;
  }
  pelltrans::CSendSMTP Client(int port) {
    pelltrans::CSendSMTP smtp;
    smtp.smarthost = "127.0.0.1";
    smtp.port = static_cast<uint16_t>(port);
    smtp.heloName = "client.test";
    smtp.sender = "anna@example.org";
    smtp.recipients = {"fax@localhost"};
    smtp.text = kMail;
    smtp.socketTimeoutMs = 10000;
    return smtp;
  }
  testing_support::TempDir dir_;
};

TEST_F(TransportSendSmtpTest, Outcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int result;
    bool delivered;
    bool dataSent = false;  // the server had the data before it answered
  };
  // A 4xx reply is a transport failure, except 421 to HELO, which counts as a rejection. A 5xx
  // reply is a rejection. A 554 after DATA still leaves the mail in the peer's log.
  const Case cases[] = {
      {"delivered", {}, pelltrans::CSendSMTP::kDelivered, true},
      {"HELO answered with 421 is a rejection", {"--helo-code", "421"}, pelltrans::CSendSMTP::kRejected, false},
      {"HELO answered with 400 is a temporary failure", {"--helo-code", "400"}, pelltrans::CSendSMTP::kTransportFailure, false},
      {"RCPT 450 is not taken for accepted", {"--rcpt-code", "450"}, pelltrans::CSendSMTP::kTransportFailure, false},
      {"RCPT 550 is a rejection", {"--rcpt-code", "550"}, pelltrans::CSendSMTP::kRejected, false},
      {"554 after the data", {"--data-code", "554"}, pelltrans::CSendSMTP::kRejected, false, true},
      {"a greeting in pieces", {"--split-replies"}, pelltrans::CSendSMTP::kDelivered, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is removed so that Messages shows only this case's peer.
    std::remove((dir_.Path() + "/peer.log").c_str());
    auto peer = Peer(c.options);
    auto smtp = Client(peer->Port());
    EXPECT_EQ(c.result, smtp.SendMail("localhost"));
    auto messages = peer->Messages();
    // A mail reaches the peer's log when it was delivered, or when the server had the data before
    // refusing it.
    ASSERT_EQ(c.delivered || c.dataSent ? 1u : 0u, messages.size());
    if (c.delivered) {
      EXPECT_EQ("From: anna@example.org\r\nSubject: fax\r\n\r\nline one\r\n..dot line\r\n", SmtpPeer::Data(messages[0]));
      EXPECT_TRUE(smtp.failureText.empty());
    } else {
      EXPECT_FALSE(smtp.failureText.empty());
    }
  }
}

TEST_F(TransportSendSmtpTest, SessionLines) {
  auto peer = Peer({});
  auto smtp = Client(peer->Port());
  ASSERT_EQ(0, smtp.SendMail("localhost"));
  // Without useAuth the client greets with HELO. The commands come one per line, with QUIT after
  // the data.
  EXPECT_EQ((std::vector<std::string>{"HELO client.test\r\n", "MAIL FROM:<anna@example.org>\r\n",
                                      "RCPT TO:<fax@localhost>\r\n", "DATA\r\n", "QUIT\r\n"}),
            peer->CommandLines());
}

TEST_F(TransportSendSmtpTest, AuthOfferedWithASpaceAfter250IsTaken) {
  // AUTH is offered first as the final reply line ("250 ") and then as a continuation line
  // ("250-"). In both cases it must be taken.
  for (const char* line : {"250 AUTH LOGIN", "250-AUTH LOGIN"}) {
    SCOPED_TRACE(line);
    std::remove((dir_.Path() + "/peer.log").c_str());
    // '|' separates reply lines. 8BITMIME goes before the "250 " line and after the "250-" line,
    // so that the "250 " line always ends the reply.
    auto peer = Peer({"--ehlo-reply", std::string("250-peer.test|") + (line[3] == ' ' ? "250-8BITMIME|" : "") + line +
                                          (line[3] == ' ' ? "" : "|250 8BITMIME")});
    auto smtp = Client(peer->Port());
    smtp.useAuth = true;
    smtp.authUser = "anna";
    smtp.authPassword = "secret";
    EXPECT_EQ(0, smtp.SendMail("localhost"));
    auto lines = peer->CommandLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("EHLO client.test\r\n", lines[0]);
    // rfind with position 0 returns 0 exactly when the line starts with "AUTH LOGIN ".
    EXPECT_EQ(0u, lines[1].rfind("AUTH LOGIN ", 0)) << lines[1];
  }
}

TEST_F(TransportSendSmtpTest, NoServerNamesTheServerInTheReason) {
  // Nothing listens on the free port, so the connection fails. The reason must name the host and
  // port tried.
  const int port = testing_support::FreeLoopbackPort(SOCK_STREAM);
  auto smtp = Client(port);
  EXPECT_EQ(pelltrans::CSendSMTP::kTransportFailure, smtp.SendMail("localhost"));
  EXPECT_NE(std::string::npos, smtp.failureText.find("127.0.0.1:" + std::to_string(port))) << smtp.failureText;
}

}  // namespace
