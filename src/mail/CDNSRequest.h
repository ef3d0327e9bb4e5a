// The own DNS client: one MX query over UDP to the configured server and the
// decoding of its answer section (A, PTR and MX records). Not thread-safe;
// OwnMxResolver serialises its use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mail/DnsAnswer.h"

class CDNSRequest {
 public:
  static constexpr int kTypeA = 1;
  static constexpr int kTypePtr = 12;
  static constexpr int kTypeMx = 15;
  static constexpr int kClassIn = 1;
  static constexpr int kWindowMs = 2000;  // how long one query waits for its answer

  CDNSRequest();

  // "host" or "host:port".
  void SetServer(const std::string& server) { server_ = server; }
  const std::string& Server() const { return server_; }

  // Sends an MX query for `domain` and decodes the answer into Answers().
  // Returns the query id, or 0 when the query could not be built or sent.
  uint16_t MXLookup(const std::string& domain);

  // Decodes one response datagram (header, first question, answer records).
  // Needs 12 bytes or more and non-zero flags. Records decoded before a
  // malformed one are kept; the result says whether the whole answer
  // section was well-formed.
  bool Received(const uint8_t* packet, std::size_t size);

  // The query packet for `domain` (header, one question of `type`, class IN).
  // False when the name cannot be encoded (a label over 63 bytes, a name over
  // 255 bytes).
  static bool BuildQuery(uint16_t id, const std::string& domain, int type,
                         std::vector<uint8_t>& packet);

  const std::vector<uint8_t>& Query() const { return query_; }
  uint16_t QueryId() const { return queryId_; }
  const std::vector<DnsAnswer>& Answers() const { return answers_; }

  // The decoded header and question of the last response.
  std::size_t responseSize = 0;
  uint16_t responseId = 0;
  int rcode = 0;
  bool isResponse = false;
  bool authoritative = false;
  bool truncated = false;
  bool recursionAvailable = false;
  int questionCount = 0;
  int answerCount = 0;
  int authorityCount = 0;
  int additionalCount = 0;
  std::string questionName;
  int questionType = 0;
  int questionClass = 0;
  int mxCount = 0;
  int addressCount = 0;
  int pointerCount = 0;

 private:
  bool SendQuery();
  void ClearResponse();

  std::vector<uint8_t> query_;
  uint16_t queryId_ = 1;
  std::string server_;
  std::vector<DnsAnswer> answers_;
};
