// The gateway's one settings record: every value it keeps in the registry
// (two keys under HKCU) and in the template files of the program directory.
// One process-wide instance, Settings(); read by every thread. Integers are
// atomic words, texts and lists are replaced whole through SharedValue.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/shell/FaxPrinterSearch.h"
#include "gateway/shell/FaxUserRecord.h"
#include "gateway/shell/SharedValue.h"

// Where Load looks for mail servers on this machine; tests point it elsewhere.
struct SettingsProbe {
  int smtpPort = 25;
  int pop3Port = 110;
  int timeoutMs = 500;
  // A configuration check reads; only a real start makes the first fax user
  // (and its password, which the owner must be shown).
  bool createFirstFaxUser = true;
};

using SettingText = SharedValue<std::string>;
using SettingInt = std::atomic<int32_t>;

class GatewaySettings {
 public:
  GatewaySettings();  // every field at its default
  GatewaySettings(const GatewaySettings&) = delete;
  GatewaySettings& operator=(const GatewaySettings&) = delete;

  // Registry value names in comments; (V) key "Software\Harlund\VeredEvarod",
  // (P) key "Software\Harlund\Pellgate".
  SettingText receiveFolderEntryId;  // ReceiveFolderEntryID (V), bytes, stored as upper-case hex
  SettingText receiveFolderStoreId;  // ReceiveFolderStoreID (V), bytes
  SettingText sendFolderEntryId;     // SendFolderEntryID (V), bytes
  SettingText sendFolderStoreId;     // SendFolderStoreID (V), bytes
  SettingText batchPath;             // BatchPath (P), kept and saved only
  SettingText batchType;             // BatchTyp (P), kept and saved only
  SettingInt batchAllPages{0};       // BatchAllPages (P), kept and saved only
  SettingText receiveFolderName;     // ReceiveFolderName (V)
  SettingText sendFolderName;        // SendFolderName (V)
  // Notification mail templates, first line = subject; files in the program
  // directory: mail_received.txt, mail_success.txt, mail_abort.txt, mail_noauth.txt.
  SettingText templateReceived;
  SettingText templateSuccess;
  SettingText templateAbort;
  SettingText templateNoAuth;
  SettingText templateNotFaxed;      // mail_notfaxed.txt: what of a mail was not faxed, and why
  SettingInt recordCount{0};         // RecordCount (V): journal records at the last import pass
  SettingInt importSeconds{0};       // Seconds (V): seconds between import checks
  SettingInt proxyPop3{20110};       // ProxyPOP3 (P): our POP3 listener port; stored 0 -> 2110
  SettingInt proxySmtp{20025};       // ProxySMTP (P): our SMTP listener port; stored 0 -> 2025
  SettingInt useProxy{0};            // UseProxy (P): use the external mail servers
  // Recipients (V), enciphered REG_BINARY: one FaxUserRecord text per user,
  // kept as text so entries are saved back exactly as they were read.
  SharedValue<std::vector<std::string>> faxUsers;
  SharedValue<std::vector<std::string>> extensions;  // Extensions (V), REG_MULTI_SZ ".ext:title pattern"
  SettingInt allRecipients{0};       // AllRecipients (V)
  SettingInt sendExtensions{0};      // SendExtensions (V), kept and saved only
  SettingInt allExtensions{0};       // AllExtensions (V)
  SettingInt changeFritzHigh{0};     // ChangeFritzHigh (V): last seen journal change time, high half
  SettingInt changeFritzLow{0};      // ChangeFritzLow (V): low half
  SettingInt portSmtp{25};           // PortSMTP (P): external SMTP server port
  SettingInt portPop3{110};          // PortPOP3 (P): external POP3 server port
  SettingText printerName;           // PrinterName (P): the fax printer; derived when empty
  SettingText senderEmail;           // SenderEmail (P)
  SettingText countryCode{"+49"};    // CountryCode (P)
  SettingText cityCode{"40"};        // CityCode (P)
  SettingInt faxSpoolTime{10};       // FaxSpoolTime (P): seconds between inbound spool passes
  SettingText spoolDirectory;        // not stored: application data + "Harlund/Velkor/Spool"
  SettingText journalPath;           // DirectoryName (V): full path of the fax journal file
  SettingText fileName;              // FileName (V)
  SettingText profile;               // Profile (V): MAPI profile, empty = default
  SettingText pop3Server;            // POP3Server (P): external POP3 host; derived when empty
  SettingText pop3Email;             // POP3Email (P)
  SettingText pop3User;              // POP3User (P)
  SettingText pop3Password;          // POP3Password (P)
  SettingText smtpServer;            // SMTPServer (P): external SMTP host; derived when empty
  SettingText smtpEmail;             // SMTPEmail (P)
  SettingText smtpUsername;          // SMTPUsername (P)
  SettingText smtpPassword;          // SMTPPassword (P)
  SettingText pop3Security;          // POP3Security (P): none, starttls or tls; empty = by PortPOP3
  SettingText smtpSecurity;          // SMTPSecurity (P): none, starttls or tls; empty = by PortSMTP
  SettingText mailCaFile;            // MailCAFile (P): PEM authorities for both; empty = the system's
  SettingText smtpSender;            // SMTPSender (P), default gateway::kGatewayMailbox
  SettingText smtpSenderName{"Fax"}; // SMTPSenderName (P)
  SettingInt sameAsPop3{0};          // SameAsPOP3 (P)
  SettingInt quickViewPlus{0};       // QuickViewPlus (P)
  // AllowedNetworks (P): client networks the SMTP and POP3 servers talk to,
  // "a.b.c.d/len" separated by commas; empty = loopback + this host's networks.
  SettingText allowedNetworks;
  SettingInt requireAuth{0};         // RequireAuth (P): 1 = SMTP AUTH before MAIL, sender = the user
  SettingText tlsCertificate;        // TlsCertificate (P): PEM chain; empty with TlsKey = self-signed pair
  SettingText tlsKey;                // TlsKey (P): PEM private key
  SettingInt proxySmtps{0};          // ProxySMTPS (P): implicit-TLS SMTP port, 0 = off
  SettingInt proxyPop3s{0};          // ProxyPOP3S (P): implicit-TLS POP3 port, 0 = off

  // Fills the record once at start-up: the template files of the program
  // directory, the two registry keys, the registered settings groups, then
  // the derived defaults (listener ports, mail servers on this machine,
  // journal path, extensions, fax printer, default fax user). Returns what
  // the user must be told (no fax printer; a hive file that does not parse):
  // the caller shows each as an activity line and a web notice.
  std::vector<SettingsNotice> Load(const SettingsProbe& probe = SettingsProbe());

  // Writes the template files and every value of both keys (each key in one
  // atomic update). False when something could not be written; the reason
  // is traced.
  bool Save();
  // Writes only the named values (each key in one atomic update), leaving
  // every other stored value as it is: what the gateway records for itself
  // (record count, journal change time, folder ids) must not put back
  // settings an administrator changed since they were loaded.
  bool SaveValues(std::initializer_list<std::string_view> valueNames);
  bool SaveValues(const std::vector<std::string_view>& valueNames);
  // Writes only the named template files ("mail_success.txt", ...).
  bool SaveTemplateFiles(const std::vector<std::string>& fileNames);
  // Takes the fax user list as it is stored now (another program may have
  // changed it since it was loaded). False, keeping the list held, when
  // none is stored or the settings cannot be read.
  bool ReloadFaxUsers();

  // The fax user list parsed, in order.
  std::vector<FaxUserRecord> FaxUserRecords() const;

  // The password of the first fax user whose alias equals `alias` exactly
  // (case-sensitive) into `password`; false when no user has that alias. An
  // empty alias never matches.
  bool LookupPassword(const std::string& alias, std::string& password) const;
};

// The process-wide settings record.
GatewaySettings& Settings();

// The default attachment types, in order: the classic three, then the office
// types the shipped print command table converts.
std::vector<std::string> DefaultExtensions();
