// Pages per second rendering into a PDF job: a 50-page plain-text document
// and a 10-page RTF letter, from bytes to the finished PDF in memory; beside
// it `unrtf --text` on the same letter (text extraction only, a floor).
#include <benchmark/benchmark.h>

#include <cairo-pdf.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/sys/AtomicFile.h"

#include "platform/print/FormatRange.h"
#include "platform/print/PlainTextReader.h"
#include "platform/print/RtfReader.h"

namespace {

cairo_status_t Collect(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// One-inch margins on A4 at 600 dpi, as the gateway prints.
int RenderPages(const print::RichDocument& doc, std::string& pdf) {
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(Collect, &pdf, 595.2, 841.8);
  cairo_t* cr = cairo_create(surface);
  int pages = 0;
  std::size_t pos = 0;
  do {
    pos = print::FormatRange(doc, pos, {1440, 1440, 10080, 14400}, cr);
    cairo_show_page(cr);
    ++pages;
  } while (pos < doc.Length());
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return pages;
}

std::string LongText() {
  std::string text;
  for (int i = 0; i < 50 * 57; ++i)
    text += "Line " + std::to_string(i) + ": Sehr geehrte Damen und Herren, anbei die Unterlagen.\r\n";
  return text;
}

std::string RtfLetter() {
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman Times New Roman;}}"
                    "\\viewkind4\\uc1\\pard\\sa200\\f0\\fs22 ";
  for (int i = 0; i < 10 * 9; ++i) {
    rtf += "\\b Abschnitt " + std::to_string(i) + "\\b0\\par \\pard\\qj\\sa120\\f1\\fs24 Wir bedanken uns f\\'fcr Ihre "
           "Anfrage und \\i best\\'e4tigen\\i0  hiermit den Eingang. Die Lieferung erfolgt in der \\ul n\\'e4chsten\\ulnone "
           "Woche; bei R\\'fcckfragen stehen wir Ihnen gern zur Verf\\'fcgung. Mit diesem Schreiben erhalten Sie au\\'dferdem "
           "die aktuelle Preisliste.\\par\\pard\\sa200\\f0\\fs22 ";
  }
  return rtf + "}";
}

void BM_PlainText50Pages(benchmark::State& state) {
  const std::string text = LongText();
  int pages = 0;
  for (auto _ : state) {
    std::string pdf;
    pages = RenderPages(print::ReadPlainText(text), pdf);
    benchmark::DoNotOptimize(pdf.data());
  }
  state.counters["pages"] = pages;
  state.counters["pages_per_s"] = benchmark::Counter(pages * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainText50Pages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RtfLetter10Pages(benchmark::State& state) {
  const std::string rtf = RtfLetter();
  int pages = 0;
  for (auto _ : state) {
    std::string pdf;
    pages = RenderPages(print::ReadRtf(rtf), pdf);
    benchmark::DoNotOptimize(pdf.data());
  }
  state.counters["pages"] = pages;
  state.counters["pages_per_s"] = benchmark::Counter(pages * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtfLetter10Pages)->Unit(benchmark::kMillisecond)->UseRealTime();

// One paragraph without a blank, all its pages: the cost must grow with the
// length, not its square (hostile or careless mails send such runs).
void BM_UnbrokenRunAllPages(benchmark::State& state) {
  const std::string run(static_cast<std::size_t>(state.range(0)), 'x');
  const std::string rtf = "{\\rtf1\\ansi " + run + "}";
  int pages = 0;
  for (auto _ : state) {
    std::string pdf;
    pages = RenderPages(print::ReadRtf(rtf), pdf);
    benchmark::DoNotOptimize(pdf.data());
  }
  state.counters["pages"] = pages;
  state.SetBytesProcessed(static_cast<int64_t>(run.size()) * state.iterations());
}
BENCHMARK(BM_UnbrokenRunAllPages)->Arg(25000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 times the usual plain-text mail: one paragraph of 1 MB.
void BM_PlainTextParagraph1MB(benchmark::State& state) {
  std::string text;
  for (int i = 0; text.size() < 1024 * 1024; ++i) text += "Wort" + std::to_string(i % 997) + " ";
  int pages = 0;
  for (auto _ : state) {
    std::string pdf;
    pages = RenderPages(print::ReadPlainText(text), pdf);
    benchmark::DoNotOptimize(pdf.data());
  }
  state.counters["pages"] = pages;
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_PlainTextParagraph1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading alone, the letter as it is and 100 times over (one document).
void BM_RtfReadOnly(benchmark::State& state) {
  const std::string letter = RtfLetter();
  std::string rtf = letter.substr(0, letter.size() - 1);
  for (int64_t i = 1; i < state.range(0); ++i) rtf += letter.substr(letter.find("\\pard"), letter.size() - 1 - letter.find("\\pard"));
  rtf += "}";
  for (auto _ : state) benchmark::DoNotOptimize(print::ReadRtf(rtf).Length());
  state.SetBytesProcessed(static_cast<int64_t>(rtf.size()) * state.iterations());
}
BENCHMARK(BM_RtfReadOnly)->Arg(1)->Arg(100);

// The peer: unrtf extracting the text of the same letter, one process per run.
void BM_UnrtfTextFloor(benchmark::State& state) {
  if (std::system("command -v unrtf >/dev/null 2>&1") != 0) {
    state.SkipWithError("unrtf is not installed (scripts/install-deps test)");
    return;
  }
  char path[] = "/tmp/pellbench_XXXXXX.rtf";
  int fd = ::mkstemps(path, 4);
  if (fd < 0) {
    state.SkipWithError("cannot create a temporary file");
    return;
  }
  ::close(fd);
  sys::WriteFileAtomically(path, RtfLetter());
  const std::string command = std::string("unrtf --text ") + path + " >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("unrtf failed");
      break;
    }
  }
  ::unlink(path);
  state.counters["pages_per_s"] = benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UnrtfTextFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
