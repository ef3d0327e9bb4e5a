// The own DNS client: query bytes, answer decoding (well-formed and hostile
// datagrams), and the receive window against a scripted UDP peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "mail/ChildProcess.h"
#include "mail/CDNSRequest.h"
#include "mail/DnsServerAddress.h"
#include "mail/DnsTestPackets.h"

namespace {

using dnstest::Bytes;

// Lower-case hex, two digits per byte, high nibble first.
std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(CDNSRequestTest, QueryPacketLayout) {
  // Each expected packet is a 12-byte header (id 1, flags 0x0100, one question), then
  // length-prefixed labels ending in a zero byte, then type 15 (MX) and class 1. The trailing dot
  // in "mx.test." adds no extra label.
  struct Case { const char* domain; const char* hex; } cases[] = {
      {"example.org", "000101000001000000000000" "076578616d706c65036f726700" "000f0001"},
      {"a..b", "000101000001000000000000" "0161000162" "00" "000f0001"},
      {"mx.test.", "000101000001000000000000" "026d780474657374" "00" "000f0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    Bytes packet;
    ASSERT_TRUE(CDNSRequest::BuildQuery(1, c.domain, CDNSRequest::kTypeMx, packet));
    EXPECT_EQ(c.hex, Hex(packet));
  }
}

// The first name has a 64-byte label, one over the 63-byte limit. The second is five 60-byte
// labels plus "org", over 255 bytes in total.
TEST(CDNSRequestTest, QueryRefusesNamesDnsCannotCarry) {
  Bytes packet;
  EXPECT_FALSE(CDNSRequest::BuildQuery(1, std::string(64, 'a') + ".org", 15, packet));
  std::string longName;
  for (int i = 0; i < 5; ++i) longName += std::string(60, 'b') + ".";
  EXPECT_FALSE(CDNSRequest::BuildQuery(1, longName + "org", 15, packet));
}

// Answers keep the packet's order and resolve compressed names. The per-type counts split the four
// records into two MX, one A and one PTR, and an MX description is "DnsQueryMX <preference>
// <target>".
TEST(CDNSRequestTest, DecodesAnswersInOrderWithCompressedNames) {
  CDNSRequest request;
  const Bytes packet = dnstest::MxResponse(7);
  ASSERT_TRUE(request.Received(packet.data(), packet.size()));
  EXPECT_EQ(7, request.responseId);
  EXPECT_TRUE(request.isResponse);
  EXPECT_TRUE(request.authoritative);
  EXPECT_TRUE(request.recursionAvailable);
  EXPECT_FALSE(request.truncated);
  EXPECT_EQ(0, request.rcode);
  EXPECT_EQ("example.org", request.questionName);
  EXPECT_EQ(15, request.questionType);
  EXPECT_EQ(1, request.questionClass);
  EXPECT_EQ(4, request.answerCount);
  EXPECT_EQ(2, request.mxCount);
  EXPECT_EQ(1, request.addressCount);
  EXPECT_EQ(1, request.pointerCount);
  const auto& answers = request.Answers();
  ASSERT_EQ(4u, answers.size());
  EXPECT_EQ("DnsQueryMX 20 mx2.example.org", answers[0].description);
  EXPECT_EQ("mx2.example.org", answers[0].target);
  EXPECT_EQ(20, answers[0].preference);
  EXPECT_EQ("example.org", answers[0].name);
  EXPECT_EQ(3600u, answers[0].ttl);
  EXPECT_EQ("DnsQueryMX 10 mx1.example.org", answers[1].description);
  EXPECT_EQ("DnsQueryA", answers[2].description);
  // The address is read byte by byte from memory: the first byte is 192 and the last is 7, which
  // is network order.
  const uint8_t* ip = reinterpret_cast<const uint8_t*>(&answers[2].address);
  EXPECT_EQ(192, ip[0]);
  EXPECT_EQ(7, ip[3]);
  EXPECT_EQ("DnsQueryPTR ptr.example.org", answers[3].description);
  EXPECT_EQ("ptr.example.org", answers[3].target);
  // A second response replaces the answers of the first.
  ASSERT_TRUE(request.Received(packet.data(), packet.size()));
  EXPECT_EQ(4u, request.Answers().size());
}

// Each cut of a real answer decodes only the records that are complete in it,
// and never more than the whole answer gives.
TEST(CDNSRequestTest, TruncatedAnswersKeepOnlyCompleteRecords) {
  const Bytes full = dnstest::MxResponse();
  CDNSRequest whole;
  ASSERT_TRUE(whole.Received(full.data(), full.size()));
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    // The cast turns cut into a signed iterator offset.
    Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
    CDNSRequest request;
    EXPECT_FALSE(request.Received(part.data(), part.size()));
    ASSERT_LT(request.Answers().size(), whole.Answers().size());
    for (std::size_t i = 0; i < request.Answers().size(); ++i)
      EXPECT_EQ(whole.Answers()[i].description, request.Answers()[i].description);
  }
}

TEST(CDNSRequestTest, HostileDatagramsEndDecodingCleanly) {
  using namespace dnstest;
  struct Case { const char* name; Bytes packet; std::size_t answersKept; };
  std::vector<Case> cases;
  {
    // Eleven bytes, one short of the 12-byte header.
    Bytes b = {0, 1, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0};
    cases.push_back({"shorter than a header", b, 0});
  }
  {
    Bytes b;
    // Flags 0 leave the response bit clear, so an otherwise well-formed packet is rejected.
    Header(b, 1, 0, 1, 0);
    Name(b, "example.org");
    U16(b, 15); U16(b, 1);
    cases.push_back({"zero flags", b, 0});
  }
  {
    Bytes b;
    Header(b, 1, 0x8180, 1, 0);
    // 0xC00C is a compression pointer to offset 12, where this very name starts.
    U16(b, 0xC00C);  // the question name points at itself
    U16(b, 15); U16(b, 1);
    cases.push_back({"pointer to itself", b, 0});
  }
  {
    Bytes b;
    Header(b, 1, 0x8180, 0, 1);
    // answer name at 12: label "a" then pointer to 16, which points back to 12
    b.insert(b.end(), {1, 'a', 0xC0, 16, 0xC0, 12});
    U16(b, 1); U16(b, 1); U32(b, 1); U16(b, 4);
    b.insert(b.end(), {1, 2, 3, 4});
    cases.push_back({"two pointers in a loop", b, 0});
  }
  {
    Bytes b;
    Header(b, 1, 0x8180, 1, 0);
    // Five labels of 60 bytes make a name of more than 300 bytes, over the 255-byte limit.
    for (int i = 0; i < 5; ++i) {
      b.push_back(60);
      b.insert(b.end(), 60, 'x');
    }
    b.push_back(0);
    U16(b, 15); U16(b, 1);
    cases.push_back({"name over 255 bytes", b, 0});
  }
  {
    Bytes b;
    Header(b, 1, 0x8180, 0, 2);
    // a label of 63 bytes repeated by pointers: each hop adds 64 wire bytes
    b.push_back(63);
    b.insert(b.end(), 63, 'y');
    U16(b, 0xC00C);
    U16(b, 1); U16(b, 1); U32(b, 1); U16(b, 4);
    b.insert(b.end(), {1, 2, 3, 4});
    cases.push_back({"label repeated by a pointer loop", b, 0});
  }
  {
    Bytes b = MxResponse();
    // Only the last record's length changes, so the three records before it are still kept.
    b[b.size() - 8] = 0x40;  // PTR data length now runs far past the end
    cases.push_back({"data length past the end", b, 3});
  }
  {
    Bytes b;
    Header(b, 1, 0x8180, 0, 2);
    Name(b, "a.org");
    // The data length of 3 cannot hold the 2-byte preference and the 4-byte name that follow.
    U16(b, 15); U16(b, 1); U32(b, 1); U16(b, 3);  // data too short for its name
    U16(b, 5); b.insert(b.end(), {2, 'm', 'x', 0});
    cases.push_back({"MX name runs past its record", b, 0});
  }
  {
    Bytes b;
    Header(b, 1, 0x8180, 0, 1);
    Name(b, "a.org");
    U16(b, 1); U16(b, 1); U32(b, 1); U16(b, 2);
    // An A record needs 4 data bytes; this one has 2.
    b.insert(b.end(), {10, 0});
    cases.push_back({"A record of two bytes", b, 0});
  }
  {
    Bytes b;
    Header(b, 1, 0x8180, 0, 1);
    // A lone 0xC0 starts a pointer whose second byte is missing.
    b.insert(b.end(), {0xC0});  // pointer cut in half at the end
    cases.push_back({"half a pointer", b, 0});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDNSRequest request;
    EXPECT_FALSE(request.Received(c.packet.data(), c.packet.size()));
    EXPECT_EQ(c.answersKept, request.Answers().size());
  }
}

// Type 16 is not decoded: the record keeps its type, gets an empty description, and does not count
// toward mxCount.
TEST(CDNSRequestTest, UnknownRecordTypesAreKeptWithoutDescription) {
  using namespace dnstest;
  Bytes b;
  Header(b, 1, 0x8180, 0, 1);
  Name(b, "a.org");
  U16(b, 16); U16(b, 1); U32(b, 1); U16(b, 3);
  b.insert(b.end(), {2, 'h', 'i'});
  CDNSRequest request;
  ASSERT_TRUE(request.Received(b.data(), b.size()));
  ASSERT_EQ(1u, request.Answers().size());
  EXPECT_EQ(16, request.Answers()[0].type);
  EXPECT_EQ("", request.Answers()[0].description);
  EXPECT_EQ(0, request.mxCount);
}

TEST(CDNSRequestTest, ServerSettingCarriesAnOptionalPort) {
  // The port is optional and defaults to "53". Brackets allow a port after an IPv6 address, while
  // a bare "::1" is taken whole as the host. Port 0, ports above 65535, a non-numeric port, an
  // empty host and empty text are all refused.
  struct Case { const char* text; bool ok; const char* host; const char* port; } cases[] = {
      {"ns.example.org", true, "ns.example.org", "53"},
      {"127.0.0.1:5353", true, "127.0.0.1", "5353"},
      {"[::1]:5353", true, "::1", "5353"},
      {"[::1]", true, "::1", "53"},
      {"::1", true, "::1", "53"},
      {"127.0.0.1:0", false, "", ""},
      {"127.0.0.1:70000", false, "", ""},
      {"127.0.0.1:x", false, "", ""},
      {":53", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DnsServerAddress address;
    ASSERT_EQ(c.ok, ParseDnsServerAddress(c.text, address));
    if (!c.ok) continue;
    EXPECT_EQ(c.host, address.host);
    EXPECT_EQ(c.port, address.port);
  }
}

// A UDP peer on loopback that waits for one query and answers with a script
// of datagrams.
class ScriptedDnsPeer {
 public:
  // The serving thread starts only after fd_ and port_ are set, because Serve reads fd_.
  explicit ScriptedDnsPeer(std::vector<Bytes> replies) : replies_(std::move(replies)) {
    fd_ = testing_support::BindLoopback(SOCK_DGRAM, port_);
    thread_ = std::thread([this] { Serve(); });
  }
  // The thread is joined before the socket is closed, so Serve never uses a closed descriptor. If
  // no query arrives, the join waits up to the 5-second poll limit.
  ~ScriptedDnsPeer() {
    thread_.join();
    close(fd_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  const Bytes& QuerySeen() const { return query_; }

 private:
  void Serve() {
    pollfd pfd{fd_, POLLIN, 0};
    // Waiting at most 5000 ms stops a lookup that never sends from hanging the test. On timeout or
    // error the peer sends nothing.
    if (poll(&pfd, 1, 5000) != 1) return;
    uint8_t buffer[512];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    // The query is kept so tests can compare it with request.Query().
    query_.assign(buffer, buffer + n);
    // All scripted replies go back to back to the address the query came from.
    for (const Bytes& reply : replies_)
      sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }

  std::vector<Bytes> replies_;
  int fd_ = -1;
  int port_ = 0;
  Bytes query_;
  std::thread thread_;
};

TEST(CDNSRequestTest, SkipsShortAndStrangerDatagramsUntilItsAnswer) {
  // The script sends a 3-byte fragment, then an answer with id 99, then the answer with id 1. The
  // request must pass over the first two and decode only the last.
  ScriptedDnsPeer peer({Bytes{0, 1, 0x81}, dnstest::MxResponse(99), dnstest::MxResponse(1)});
  CDNSRequest request;
  request.SetServer(peer.Address());
  EXPECT_EQ(1, request.MXLookup("example.org"));
  EXPECT_EQ(request.Query(), peer.QuerySeen());
  ASSERT_EQ(4u, request.Answers().size());
  EXPECT_EQ(1, request.responseId);
  EXPECT_EQ("mx2.example.org", request.Answers()[0].target);
}

TEST(CDNSRequestTest, OnlyShortDatagramsGiveNoAnswers) {
  // MXLookup still returns 1 when every reply is too short, but no answers are kept.
  ScriptedDnsPeer peer({Bytes{0, 1, 0x81}, Bytes{0, 1}});
  CDNSRequest request;
  request.SetServer(peer.Address());
  EXPECT_EQ(1, request.MXLookup("example.org"));
  EXPECT_TRUE(request.Answers().empty());
}

TEST(CDNSRequestTest, NewLookupDropsThePreviousAnswers) {
  CDNSRequest request;
  {
    ScriptedDnsPeer peer({dnstest::MxResponse(1)});
    request.SetServer(peer.Address());
    request.MXLookup("example.org");
    ASSERT_EQ(4u, request.Answers().size());
  }
  // This peer replies with a single byte, so the only change the second lookup can make is
  // dropping the earlier four answers.
  ScriptedDnsPeer silent({Bytes{1}});
  request.SetServer(silent.Address());
  request.MXLookup("example.org");
  EXPECT_TRUE(request.Answers().empty());
}

TEST(CDNSRequestTest, UnusableServerSettingFailsTheLookup) {
  CDNSRequest request;
  // The port is not a number, so the lookup returns 0 and keeps no answers.
  request.SetServer("127.0.0.1:notaport");
  EXPECT_EQ(0, request.MXLookup("example.org"));
  EXPECT_TRUE(request.Answers().empty());
}

}  // namespace
