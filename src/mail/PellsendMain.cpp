// pellsend: hands one mail (read from stdin) to the SMTP client as the gateway
// does, or sends what waits in the outgoing spool. For administrators and
// tests. Exit 0 when the mail was delivered or spooled for a retry, 1 when a
// spool run left mail behind, 2 on a usage error.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "mail/CSendSMTP.h"
#include "mail/MailSpoolerSettings.h"
#include "mail/MxResolver.h"
#include "mail/SmtpRetryQueue.h"
#include "mail/SmtpSpoolRunner.h"

namespace {

// Success returns a plain 0.
constexpr int kExitLeftOver = 1;
constexpr int kExitUsage = 2;

int Usage() {
  std::cerr << "usage: pellsend [OPTIONS] --from ADDRESS --to ADDRESS... < message\n"
               "       pellsend [OPTIONS] --flush\n"
               "options: --smarthost HOST[:PORT]  --user NAME --password TEXT\n"
               "         --helo NAME  --spool DIR  --dns HOST[:PORT]\n"
               "         --security none|starttls|tls (default by port: 465 tls, 587 starttls)\n"
               "         --ca FILE  (trusted authorities for the smarthost; default the system's)\n"
               "--flush sends every spooled mail now, whatever its schedule, once.\n"
               "Without --smarthost mail goes to the recipient domains' mail exchangers.\n";
  return kExitUsage;
}

// The port stays 25 unless --smarthost carries one; an empty security text leaves the choice to
// the port.
struct Options {
  std::string smarthost;
  uint16_t port = 25;
  std::string user, password, helo, from;
  std::string security, caFile;
  std::vector<std::string> to;
  bool flush = false;
};

void Configure(CSendSMTP& mail, const Options& o) {
  mail.smarthost = o.smarthost;
  mail.port = o.port;
  // Authentication is switched on only when a user name was given; the password alone does not
  // enable it.
  mail.useAuth = !o.user.empty();
  mail.authUser = o.user;
  mail.authPassword = o.password;
  mail.heloName = o.helo;
  mail.security = ChosenMailSecurity(o.security, SmtpSecurityForPort(o.port));
  mail.caFile = o.caFile;
  mail.onTlsFailure = [](const std::string& text) { std::cerr << "pellsend: " << text << "\n"; };
}

int Flush(const Options& options) {
  const std::string spool = MailSpoolerSettings::Instance().SpoolDirectory();
  // The options are applied before each attempt, but the smarthost stored in the spool file is
  // kept when none was given on the command line; port, credentials and security still come from
  // the options.
  SmtpSpoolRunner runner(spool, [&](CSendSMTP& mail) {
    const std::string stored = mail.smarthost;
    Configure(mail, options);
    if (options.smarthost.empty()) mail.smarthost = stored;
  });
  // Loading comes first so the files on disk enter the queue; any mail whose id is already queued
  // is skipped.
  const int loaded = runner.LoadSpoolDirectory();
  // Only what was there at the start is sent: failures of this run are
  // rescheduled for later, not retried in a loop.
  const int attempted = runner.Tick(std::numeric_limits<std::time_t>::max());
  // Any mail still in the queue after the run counts as left over and gives exit 1.
  const std::size_t left = SmtpRetryQueue::Instance().Size();
  std::cout << "loaded " << loaded << ", attempted " << attempted << ", waiting " << left << "\n";
  return left == 0 ? 0 : kExitLeftOver;
}

}  // namespace

int main(int argc, char** argv) {
  // A peer that drops a TLS connection must not kill the program.
  std::signal(SIGPIPE, SIG_IGN);
  Options options;
  // The arguments without the program name.
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the option's value so the loop then skips it; null when the option is the last
    // argument, so every option except --flush needs a value.
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    const std::string* v = nullptr;
    if (a == "--flush") {
      options.flush = true;
      continue;
    }
    if (!(v = value())) return Usage();
    if (a == "--smarthost") {
      options.smarthost = *v;
      // The last colon splits "relay:587" into host "relay" and port 587; atoi gives 0 for text
      // that is not a number, so a port of 0, a non-number or one above 65535 is a usage error.
      const auto colon = v->rfind(':');
      if (colon != std::string::npos) {
        const int port = std::atoi(v->c_str() + colon + 1);
        if (port <= 0 || port > 65535) return Usage();
        options.port = static_cast<uint16_t>(port);
        options.smarthost.resize(colon);
      }
    } else if (a == "--user") {
      options.user = *v;
    } else if (a == "--password") {
      options.password = *v;
    } else if (a == "--security") {
      // Parsed here only to reject a bad value early; the text itself is stored and used in
      // Configure.
      MailSecurity ignored;
      if (!ParseMailSecurity(*v, ignored)) return Usage();
      options.security = *v;
    } else if (a == "--ca") {
      options.caFile = *v;
    } else if (a == "--helo") {
      options.helo = *v;
    } else if (a == "--from") {
      options.from = *v;
    } else if (a == "--to") {
      options.to.push_back(*v);
    } else if (a == "--spool") {
      // The spool directory and DNS server go straight into the settings singleton; Flush reads
      // the spool directory back from it.
      MailSpoolerSettings::Instance().Apply("SpoolDirectory", *v);
    } else if (a == "--dns") {
      MailSpoolerSettings::Instance().Apply("DNS", *v);
    } else {
      return Usage();
    }
  }
  // In flush mode --from and --to are ignored.
  if (options.flush) return Flush(options);
  // --from may be left empty; only recipients are required.
  if (options.to.empty()) return Usage();

  CSendSMTP mail;
  Configure(mail, options);
  mail.sender = options.from;
  mail.recipients = options.to;
  // All of stdin, byte for byte, becomes the message text.
  mail.text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  if (!mail.Send()) {
    std::cerr << "pellsend: not sent (no recipient with a domain, or stopped)\n";
    return kExitLeftOver;
  }
  // A non-empty queue after a successful Send means the mail was spooled, yet the exit code stays
  // 0.
  const std::size_t spooled = SmtpRetryQueue::Instance().Size();
  std::cout << (spooled ? "spooled " + std::to_string(spooled) + " mail(s) for a retry or as failure mail"
                        : std::string("delivered"))
            << "\n";
  return 0;
}
