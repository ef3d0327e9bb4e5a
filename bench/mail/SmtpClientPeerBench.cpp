// Delivers N copies of one message through the SMTP client to a smarthost on
// loopback, one connection per message, from 1..n sender threads, and prints
// the rate. smtp_client_peers.py runs it next to other SMTP clients.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "mail/CSendSMTP.h"

namespace {

// Returned by main as exit status 2 whenever Parse rejects the arguments; an unreadable message
// file also exits with 2, but without this text.
int Usage() {
  std::cerr << "usage: smtp_client_peer_bench --port PORT [--host ADDRESS] [--messages N]\n"
               "                              [--senders N] [--size BYTES | --message FILE]\n"
               "Sends N messages, one connection each, split over the sender threads.\n"
               "Prints: delivered=D failed=F seconds=S per_second=R\n";
  return 2;
}

// Counts failed deliveries instead of spooling them for a retry.
class CountingSend : public CSendSMTP {
 public:
  // Logs the destination with errorText and bumps failures; the sender thread adds that count to
  // its own slot once Send returns, so a message that reports more than one error counts more than
  // once.
  bool OnError(int /*type*/, const std::string& destination) override {
    std::cerr << "delivery to " << destination << " failed: " << errorText << "\n";
    ++failures;
    return true;
  }
  bool WriteSpoolFile() override { return false; }
  int failures = 0;
};

// The header block is 130 bytes; whole 60-byte lines are added while they fit, then 'x' padding
// and a final newline land on exactly `bytes`. For 2048: 31 lines reach 1990, 57 x's make 2047 and
// the newline makes 2048. Any size below 130, such as the minimum 64, yields the bare header.
std::string MessageOfSize(std::size_t bytes) {
  std::string text =
      "From: fax@gateway.test\nTo: user@one.test\nDate: Sat, 12 Dec 2026 12:00:00 +0000\n"
      "Message-ID: <bench.1@gateway.test>\nSubject: bench\n\n";
  const std::string line = "A line of the fax notification text, 60 characters long....\n";
  while (text.size() + line.size() <= bytes) text += line;
  text.append(bytes > text.size() ? bytes - text.size() - 1 : 0, 'x');
  if (text.back() != '\n') text += '\n';
  return text;
}

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  long messages = 1000;
  int senders = 1;
  std::size_t size = 2048;
  std::string messageFile;
};

// Accepts only a whole base-10 number in [low, high]. Empty text, trailing characters such as
// "25x" and out-of-range values fail and leave out unchanged. strtol clamps overflow to LONG_MAX,
// which every caller's upper bound rejects.
bool ParseNumber(const std::string& text, long low, long high, long& out) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < low || value > high) return false;
  out = value;
  return true;
}

// Every option needs a value. A known option with a bad number falls through to the final else and
// fails like an unknown one. A repeated option keeps its last value, and --message beats --size
// because main checks messageFile first.
bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    long n = 0;
    if (a == "--host") {
      o.host = v;
    } else if (a == "--port" && ParseNumber(v, 1, 65535, n)) {
      o.port = static_cast<int>(n);
    } else if (a == "--messages" && ParseNumber(v, 1, 100000000, n)) {
      o.messages = n;
    } else if (a == "--senders" && ParseNumber(v, 1, 1024, n)) {
      o.senders = static_cast<int>(n);
    } else if (a == "--size" && ParseNumber(v, 64, 1L << 30, n)) {
      o.size = static_cast<std::size_t>(n);
    } else if (a == "--message") {
      o.messageFile = v;
    } else {
      return false;
    }
  }
  return o.port != 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) return Usage();
  std::string text;
  if (options.messageFile.empty()) {
    text = MessageOfSize(options.size);
  } else {
    std::ifstream in(options.messageFile, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that cannot be opened is refused, and so is an empty one.
    if (!in || text.empty()) {
      std::cerr << "cannot read the message from " << options.messageFile << "\n";
      return 2;
    }
  }

  // One slot per sender thread, so no two threads write the same element; they are summed only
  // after every thread has joined.
  std::vector<int> failures(static_cast<std::size_t>(options.senders), 0);
  std::vector<long> sent(static_cast<std::size_t>(options.senders), 0);
  const auto start = std::chrono::steady_clock::now();
  {
    // The jthreads join when this block ends, so the time taken below covers every delivery.
    std::vector<std::jthread> senders;
    // With 10 messages over 3 senders, sender 0 gets 4 and senders 1 and 2 get 3 each.
    for (int s = 0; s < options.senders; ++s) {
      // The shares differ by one message at most.
      const long share = options.messages / options.senders + (s < options.messages % options.senders ? 1 : 0);
      // s and share are copied because the loop changes them; text, options and the slot vectors
      // are taken by reference and outlive the threads.
      senders.emplace_back([&, s, share] {
        for (long m = 0; m < share; ++m) {
          // A fresh client per message, as the gateway makes one per notification.
          CountingSend mail;
          mail.smarthost = options.host;
          mail.port = static_cast<uint16_t>(options.port);
          mail.heloName = "bench.gateway.test";
          mail.sender = "fax@gateway.test";
          mail.recipients = {"user@one.test"};
          mail.text = text;
          mail.Send();
          failures[static_cast<std::size_t>(s)] += mail.failures;
          ++sent[static_cast<std::size_t>(s)];
        }
      });
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long failed = 0;
  long attempted = 0;
  for (int s = 0; s < options.senders; ++s) {
    failed += failures[static_cast<std::size_t>(s)];
    attempted += sent[static_cast<std::size_t>(s)];
  }
  const long delivered = attempted - failed;
  std::printf("delivered=%ld failed=%ld seconds=%.6f per_second=%.1f\n", delivered, failed, seconds,
              seconds > 0 ? static_cast<double>(delivered) / seconds : 0.0);
  return failed == 0 && delivered == options.messages ? 0 : 1;
}
