// GMime 3 parsing and decoding the same mails as BM_ParseLargeMail and
// BM_ParseSmallMails, in the same program run, so the two are compared
// under the same machine load. Built only where GMime is installed.
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <memory>
#include <string>
#include <vector>

#include "MailBenchInputs.h"

namespace {

// The mail text as a GByteArray made once, so that no iteration pays for a
// copy our parser does not make either.
class GMimeInput {
 public:
  explicit GMimeInput(const std::string& text) : bytes_(g_byte_array_sized_new(static_cast<guint>(text.size()))) {
    g_byte_array_append(bytes_, reinterpret_cast<const guint8*>(text.data()), static_cast<guint>(text.size()));
  }
  ~GMimeInput() { g_byte_array_unref(bytes_); }
  GMimeInput(const GMimeInput&) = delete;
  GMimeInput& operator=(const GMimeInput&) = delete;

  // A stream over the bytes that leaves them to us.
  GMimeStream* NewStream() const {
    GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(bytes_);
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    return stream;
  }

 private:
  GByteArray* bytes_;
};

void DecodeLeaf(GMimeObject* /*parent*/, GMimeObject* part, gpointer total) {
  if (!GMIME_IS_PART(part)) return;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (!content) return;
  GMimeStream* decoded = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(content, decoded);
  *static_cast<std::size_t*>(total) += g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded))->len;
  g_object_unref(decoded);
}

// Parses the mail and decodes every leaf body into memory, as our Parse
// does; returns the decoded bytes.
std::size_t ParseAndDecode(const GMimeInput& input) {
  GMimeStream* stream = input.NewStream();
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  std::size_t total = 0;
  if (message) {
    g_mime_message_foreach(message, DecodeLeaf, &total);
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return total;
}

void InitGMime() {
  static const bool done = [] {
    g_mime_init();
    return true;
  }();
  (void)done;
}

void BM_GMimeParseLargeMail(benchmark::State& state) {
  InitGMime();
  const std::string& mail = LargeMail();
  const GMimeInput input(mail);
  std::size_t decoded = 0;
  for (auto _ : state) benchmark::DoNotOptimize(decoded = ParseAndDecode(input));
  if (decoded < (20u << 20)) state.SkipWithError("GMime did not decode the attachment");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mail.size()));
}
BENCHMARK(BM_GMimeParseLargeMail)->Unit(benchmark::kMillisecond);

void BM_GMimeParseSmallMails(benchmark::State& state) {
  InitGMime();
  const auto& mails = SmallMails();
  std::vector<std::unique_ptr<GMimeInput>> inputs;
  for (const auto& text : mails) inputs.push_back(std::make_unique<GMimeInput>(text));
  std::size_t decoded = 0;
  for (auto _ : state) {
    decoded = 0;
    for (const auto& input : inputs) decoded += ParseAndDecode(*input);
    benchmark::DoNotOptimize(decoded);
  }
  if (decoded < mails.size() * 2500) state.SkipWithError("GMime did not decode the attachments");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalSize(mails)));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * mails.size()));
}
BENCHMARK(BM_GMimeParseSmallMails)->Unit(benchmark::kMillisecond);

}  // namespace
