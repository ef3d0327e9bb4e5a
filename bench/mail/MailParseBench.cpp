// Parse and compose throughput of the mail model on large and many small
// mails, base64 decoding of MIME-formatted bodies, and the inputs that would
// expose quadratic costs (many headers, one huge header line, many parts).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "MailBenchInputs.h"
#include "mail/CMailMessage.h"
#include "mail/CMimeMultipart.h"
#include "mail/TransferCodecs.h"

namespace {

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
  const std::size_t bytes = TotalSize(mails);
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
    root->boundary = std::string("----=_bench");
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

// 76-column lines with CR LF, as a composed mail carries them. The 1 MB
// input stays in cache and shows the decoder itself; the 20 MB one is bound
// by memory as much as by the decoder, so a plain copy of the same bytes is
// measured beside it.
void BM_Base64DecodeMimeLines(benchmark::State& state) {
  const std::string encoded = CBase64Codec::Encode(RandomBytes(static_cast<std::size_t>(state.range(0)), 2));
  for (auto _ : state) benchmark::DoNotOptimize(CBase64Codec::Decode(encoded).size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_Base64DecodeMimeLines)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

void BM_CopyMimeLines(benchmark::State& state) {
  const std::string encoded = CBase64Codec::Encode(RandomBytes(static_cast<std::size_t>(state.range(0)), 2));
  for (auto _ : state) {
    std::string copy(encoded);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_CopyMimeLines)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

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
BENCHMARK_TEMPLATE(BM_Scaling, ManyAddressHeaders)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Scaling, HugeHeaderLine)->Arg(8000)->Arg(80000)->Arg(800000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Scaling, ManyParts)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
