// Parse and compose throughput of the mail model on large and many small
// mails, base64 decoding of MIME-formatted bodies, and the inputs that would
// expose quadratic costs (many headers, one huge header line, many parts).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "mail/CMailMessage.h"
#include "mail/CMimeMultipart.h"
#include "mail/TransferCodecs.h"

namespace {

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

// A builder-made mail: a text part and one base64 attachment of `size` bytes.
std::string ComposeMail(std::size_t attachmentSize, unsigned seed) {
  CMailMessage m;
  m.fromName = "Anna";
  m.fromAddress = "anna@example.org";
  m.subject = "Bericht";
  m.recipients.push_back({CMailAddress::kTo, "Fax", "0301234@fax"});
  auto root = std::make_unique<CMimeMultipart>();
  root->boundary = "----_=_NextPart_1234_5678_9abcdef0.1234";
  CMimePart* rootPart = root.get();
  m.root = std::move(root);
  m.SetText("Hallo,\r\nanbei der Bericht.\r\n")->Encode();
  m.AttachTextPart(rootPart);
  auto pdf = std::make_unique<CMimePart>();
  pdf->type = "application";
  pdf->subtype = "pdf";
  pdf->name = "bericht.pdf";
  pdf->disposition = "attachment";
  pdf->transferEncoding = "base64";
  pdf->body.SetBinary(RandomBytes(attachmentSize, seed));
  pdf->Encode();
  rootPart->children.push_back(std::move(pdf));
  return std::string(m.Compose());
}

const std::string& LargeMail() {
  static const std::string mail = ComposeMail(20u << 20, 1);
  return mail;
}

const std::vector<std::string>& SmallMails() {
  static const std::vector<std::string> mails = [] {
    std::vector<std::string> out;
    for (unsigned i = 0; i < 10000; ++i) out.push_back(ComposeMail(2500, i));
    return out;
  }();
  return mails;
}

void BM_ParseLargeMail(benchmark::State& state) {
  const std::string& mail = LargeMail();
  for (auto _ : state) {
    CMailMessage m;
    m.Parse(mail);
    benchmark::DoNotOptimize(m.root->children.back()->body.Length());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mail.size()));
}
BENCHMARK(BM_ParseLargeMail)->Unit(benchmark::kMillisecond);

void BM_ParseSmallMails(benchmark::State& state) {
  const auto& mails = SmallMails();
  std::size_t bytes = 0;
  for (const auto& m : mails) bytes += m.size();
  for (auto _ : state) {
    for (const auto& text : mails) {
      CMailMessage m;
      m.Parse(text);
      benchmark::DoNotOptimize(m.root.get());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * mails.size()));
}
BENCHMARK(BM_ParseSmallMails)->Unit(benchmark::kMillisecond);

void BM_ComposeLargeMail(benchmark::State& state) {
  const std::string data = RandomBytes(20u << 20, 1);
  std::size_t produced = 0;
  for (auto _ : state) {
    CMailMessage m;
    auto root = std::make_unique<CMimeMultipart>();
    root->boundary = "b";
    auto pdf = std::make_unique<CMimePart>();
    pdf->type = "application";
    pdf->subtype = "pdf";
    pdf->transferEncoding = "base64";
    pdf->body.SetBinary(data);
    pdf->Encode();
    root->children.push_back(std::move(pdf));
    m.root = std::move(root);
    produced = m.Compose().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["output_MB"] = static_cast<double>(produced) / 1e6;
}
BENCHMARK(BM_ComposeLargeMail)->Unit(benchmark::kMillisecond);

void BM_Base64DecodeMimeLines(benchmark::State& state) {
  const std::string encoded = CBase64Codec::Encode(RandomBytes(20u << 20, 2));
  for (auto _ : state) benchmark::DoNotOptimize(CBase64Codec::Decode(encoded).size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_Base64DecodeMimeLines)->Unit(benchmark::kMillisecond);

// Inputs scaled by state.range(0): the time per item must stay flat.
std::string ManyAddressHeaders(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "To: \"User " + std::to_string(i) + "\" <u" + std::to_string(i) + "@x>\r\n";
  return text + "\r\nbody\r\n";
}

std::string HugeHeaderLine(std::size_t n) {
  std::string text = "Subject: ";
  for (std::size_t i = 0; i < n; ++i) text += "=?iso-8859-1?Q?w=E4rt?=\r\n ";
  return text + "x\r\n\r\nbody\r\n";
}

std::string ManyParts(std::size_t n) {
  std::string text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (std::size_t i = 0; i < n; ++i) text += "--b\r\nContent-Type: text/plain\r\n\r\npart " + std::to_string(i) + "\r\n";
  return text + "--b--\r\n";
}

template <std::string (*Make)(std::size_t)>
void BM_Scaling(benchmark::State& state) {
  const std::string text = Make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    CMailMessage m;
    m.Parse(text);
    benchmark::DoNotOptimize(m.headers.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_TEMPLATE(BM_Scaling, ManyAddressHeaders)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Scaling, HugeHeaderLine)->Arg(8000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Scaling, ManyParts)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
