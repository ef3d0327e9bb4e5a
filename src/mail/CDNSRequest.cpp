// MX query over UDP (RFC 1035 4.1) and decoding of the answer section.
// Only an answer carrying our query id is taken; short datagrams and strays
// are skipped while the 2000 ms window lasts.
#include "mail/CDNSRequest.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "mail/ClientSocket.h"
#include "mail/DnsPacketReader.h"
#include "mail/DnsServerAddress.h"
#include "mail/StopFlag.h"
#include "platform/sys/Clock.h"
#include "trace/TraceLine.h"

namespace {
// The DNS header is 12 bytes: the id, the flags word and four 16-bit section counts.
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxDatagram = 4096;
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 255;

// The first "nameserver" of the system configuration; loopback when none.
std::string DefaultServer() {
  // A missing file yields no lines, which leads to the loopback fallback.
  std::ifstream in("/etc/resolv.conf");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    if (words >> key >> value && key == "nameserver") {
      // A colon means an IPv6 address, which is bracketed so its colons are not read as the
      // "host:port" separator; for example, "::1" becomes "[::1]".
      return value.find(':') != std::string::npos ? "[" + value + "]" : value;
    }
  }
  return "127.0.0.1";
}

// A name inside record data: pointers may reach anywhere in the packet, but
// the name's own bytes must end within the record.
bool ReadNameWithin(const uint8_t* packet, std::size_t size, std::size_t start,
                    std::size_t end, std::string& name) {
  DnsPacketReader reader(packet, size);
  // The reader spans the whole packet, so compression pointers can jump to earlier names.
  // Position() after the read must not pass `end`, which keeps the name's own bytes inside the
  // record data.
  return reader.Seek(start) && reader.ReadName(name) && reader.Position() <= end;
}

// Writes network byte order, high byte first; for example, 0x0100 becomes 0x01 then 0x00.
void PutU16(std::vector<uint8_t>& out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}
}  // namespace

CDNSRequest::CDNSRequest() : server_(DefaultServer()) {}

bool CDNSRequest::BuildQuery(uint16_t id, const std::string& domain, int type,
                             std::vector<uint8_t>& packet) {
  packet.clear();
  PutU16(packet, id);
  PutU16(packet, 0x0100);  // standard query, recursion desired
  // One question, and zero answer, authority and additional records.
  PutU16(packet, 1);
  PutU16(packet, 0);
  PutU16(packet, 0);
  PutU16(packet, 0);
  std::size_t start = 0;
  // Starts at 1 for the terminating zero byte, and each label adds its length plus its length
  // byte. For "mx.example.com" that gives 1+3+8+4 = 16.
  std::size_t nameLength = 1;
  // An empty label (two dots) is kept as a zero-length label at that place.
  for (;;) {
    const std::size_t dot = domain.find('.', start);
    const std::string label = domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.size() > kMaxLabel) return false;
    nameLength += label.size() + 1;
    if (nameLength > kMaxName) return false;
    packet.push_back(static_cast<uint8_t>(label.size()));
    packet.insert(packet.end(), label.begin(), label.end());
    if (dot == std::string::npos) break;
    start = dot + 1;
    // For "example.com." the loop stops after "com", so only the terminating zero below encodes
    // the root.
    if (start == domain.size()) break;  // a trailing dot names the root
  }
  packet.push_back(0);
  PutU16(packet, static_cast<unsigned>(type));
  PutU16(packet, kClassIn);
  return true;
}

uint16_t CDNSRequest::MXLookup(const std::string& domain) {
  // Clearing first means a failed lookup leaves no answers or header fields from an earlier
  // response.
  answers_.clear();
  ClearResponse();
  try {
    if (!BuildQuery(queryId_, domain, kTypeMx, query_)) {
      TraceLine(2, "CDNSRequest::MXLookup cannot encode name %s", domain.c_str());
      return 0;
    }
    return SendQuery() ? queryId_ : 0;
  } catch (...) {
    TraceLine("Absturz bei CDNSRequest::MXLookup");
    answers_.clear();
    return 0;
  }
}

bool CDNSRequest::SendQuery() {
  try {
    // The window starts before the connect and the send, so their time counts against the same
    // 2000 ms.
    const uint64_t start = sys::TickCountMs();
    DnsServerAddress address;
    if (!ParseDnsServerAddress(server_, address)) return false;
    ClientSocket socket;
    if (!socket.ConnectUdp(address.host, address.port)) return false;
    if (!socket.SendAll(query_.data(), query_.size(), kWindowMs)) return false;
    uint8_t buffer[kMaxDatagram];
    for (;;) {
      const uint64_t elapsed = sys::TickCountMs() - start;
      if (elapsed >= static_cast<uint64_t>(kWindowMs)) break;
      // Waits only for the time left: after 500 ms have elapsed, it waits at most 1500 ms.
      if (socket.WaitReadable(kWindowMs - static_cast<int>(elapsed)) != ClientSocket::Wait::kReady) break;
      const long n = socket.Receive(buffer, sizeof buffer);
      if (n < 0) break;  // e.g. ICMP port unreachable: no answers
      TraceLine("Reading %d bytes from DNS", static_cast<int>(n));
      if (n == 0) break;
      // A datagram shorter than a header is dropped without ending the wait.
      if (static_cast<std::size_t>(n) < kHeaderSize) continue;  // short datagram: keep waiting
      const uint16_t id = static_cast<uint16_t>((buffer[0] << 8) | buffer[1]);
      // 0x80 in the third byte is the QR bit, so a datagram with the right id that is not a
      // response is skipped as a stray.
      if (id != queryId_ || !(buffer[2] & 0x80)) {
        TraceLine("DNS answer with id %d ignored", id);
        continue;
      }
      // The decoding result is not checked. SendQuery still returns true, as it does when the
      // window passes with no answer, leaving Answers() empty in that case.
      Received(buffer, static_cast<std::size_t>(n));
      break;
    }
    return true;
  } catch (...) {
    TraceLine("Absturz bei SendQuery");
    return false;
  }
}

void CDNSRequest::ClearResponse() {
  responseSize = 0;
  responseId = 0;
  rcode = 0;
  isResponse = authoritative = truncated = recursionAvailable = false;
  questionCount = answerCount = authorityCount = additionalCount = 0;
  questionName.clear();
  questionType = questionClass = 0;
  mxCount = addressCount = pointerCount = 0;
}

bool CDNSRequest::Received(const uint8_t* packet, std::size_t size) {
  try {
    if (!packet || size < kHeaderSize) return false;
    DnsPacketReader reader(packet, size);
    uint16_t id = 0, flags = 0, qd = 0, an = 0, ns = 0, ar = 0;
    // These header reads cannot run short, because at least 12 bytes were checked above.
    reader.ReadU16(id);
    reader.ReadU16(flags);
    // This return comes before ClearResponse, so a zero flags word leaves the previous response's
    // fields as they were.
    if (flags == 0) return false;
    reader.ReadU16(qd);
    reader.ReadU16(an);
    reader.ReadU16(ns);
    reader.ReadU16(ar);
    ClearResponse();
    answers_.clear();
    responseSize = size;
    responseId = id;
    // For flags 0x8183 this gives rcode 3, isResponse and recursionAvailable set, and
    // authoritative and truncated clear. The recursion-desired bit is not stored.
    rcode = flags & 0x0F;
    isResponse = (flags & 0x8000) != 0;
    authoritative = (flags & 0x0400) != 0;
    truncated = (flags & 0x0200) != 0;
    recursionAvailable = (flags & 0x0080) != 0;
    questionCount = qd;
    answerCount = an;
    authorityCount = ns;
    additionalCount = ar;

    if (qd != 0) {
      uint16_t type = 0, klass = 0;
      // Only the first question's name, type and class are kept.
      if (!reader.ReadName(questionName) || !reader.ReadU16(type) || !reader.ReadU16(klass)) {
        TraceLine(2, "DNS answer malformed in question");
        return false;
      }
      questionType = type;
      questionClass = klass;
      // Further questions are skipped so the answers are found after them.
      for (int i = 1; i < qd; ++i) {
        std::string skipped;
        // Each further question is a name followed by 4 bytes of type and class.
        if (!reader.ReadName(skipped) || !reader.Skip(4)) return false;
      }
    }
    if (an == 0) return true;
    TraceLine("DNS sent %d answers", an);
    for (int index = 0; index < an; ++index) {
      DnsAnswer answer;
      uint16_t type = 0, klass = 0, length = 0;
      if (!reader.ReadName(answer.name) || !reader.ReadU16(type) || !reader.ReadU16(klass) ||
          !reader.ReadU32(answer.ttl) || !reader.ReadU16(length) ||
          reader.Size() - reader.Position() < length) {
        TraceLine(2, "DNS answer #%d malformed", index);
        return false;
      }
      answer.type = type;
      answer.klass = klass;
      answer.dataLength = length;
      const std::size_t dataStart = reader.Position();
      const std::size_t dataEnd = dataStart + length;
      // This reader ends at dataEnd, so fixed-size reads of the record data cannot spill into the
      // next record.
      DnsPacketReader data(packet, dataEnd);
      data.Seek(dataStart);
      bool ok = true;
      if (type == kTypeA) {
        ok = length == 4 && data.ReadRaw32(answer.address);
        answer.description = "DnsQueryA";
        if (ok) ++addressCount;
      } else if (type == kTypePtr) {
        // ReadNameWithin gets the full packet size, so a PTR name may point back into earlier
        // names.
        ok = ReadNameWithin(packet, size, dataStart, dataEnd, answer.target);
        answer.description = "DnsQueryPTR " + answer.target;
        if (ok) ++pointerCount;
      } else if (type == kTypeMx) {
        uint16_t preference = 0;
        ok = data.ReadU16(preference) &&
             ReadNameWithin(packet, size, dataStart + 2, dataEnd, answer.target);
        answer.preference = preference;
        char text[300];
        // snprintf cuts a description that would exceed 299 characters.
        std::snprintf(text, sizeof text, "DnsQueryMX %d %s", answer.preference, answer.target.c_str());
        answer.description = text;
        if (ok) ++mxCount;
      }
      // Records of other types leave ok true, and they are stored with only name, type, class, ttl
      // and length set.
      if (!ok) {
        TraceLine(2, "DNS answer #%d malformed", index);
        return false;
      }
      TraceLine("Answer #%d = %s", index, answer.description.c_str());
      answers_.push_back(std::move(answer));
      // Moves on from dataEnd whatever the typed read consumed, so unknown record data is skipped
      // whole.
      reader.Seek(dataEnd);
    }
    return true;
  } catch (...) {
    TraceLine("Absturz in CDNSRequest::Received");
    return false;
  }
}
