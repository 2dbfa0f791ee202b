// ScanTXT with links, glyphs, phrases and escaping (modes 30) beside the
// escape-only pass (16) over the same text: 64 KiB of chat, and 1 MiB of
// "a.a.a..." and of "*a *a ..." (texts that made the old scan quadratic).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/src/ovTXTToHTMLConv.h"
#include "nsMemory.h"
#include "nsXPCOM.h"

namespace {

// Repeats the unit and cuts the result to aSize code units, possibly inside a unit: "a." at size 3
// gives "a.a". The unit must not be empty, or the loop would not end.
std::u16string Repeat(const char* aUnit, size_t aSize) {
  std::u16string out;
  while (out.size() < aSize)
    for (const char* p = aUnit; *p; ++p) out += char16_t(*p);
  out.resize(aSize);
  return out;
}

// Picks pieces at random from a fixed seed, so the chat is the same in each run. The pieces are
// plain ASCII, so widening each char gives valid UTF-16.
std::u16string Chat() {
  static const char* const kPieces[] = {"hi there ", "see www.example.org/page ", ":-) ", "*really* ", "mail jo@example.org ",
                                        "ok, ", "the file is at http://host.example.net/a?b=1&c=2 ", "x^2 ", "_done_ ",
                                        "\n", "lol ", "<b>not markup</b> "};
  std::mt19937 gen(3);
  std::u16string out;
  while (out.size() < (64u << 10))
    for (const char* p = kPieces[gen() % 12]; *p; ++p) out += char16_t(*p);
  out.resize(64u << 10);
  return out;
}

// The first call builds all three texts. aWhich is not checked and must be 0 to 2, as the Arg
// values below are.
const std::u16string& Text(int aWhich) {
  static const std::u16string kTexts[] = {Chat(), Repeat("a.", 1u << 20), Repeat("*a ", 1u << 20)};
  return kTexts[aWhich];
}

// XPCOM is started before the converter is made. The one reference taken here is never released,
// so the converter lasts until the process ends.
ovTXTToHTMLConv* Converter() {
  static ovTXTToHTMLConv* conv = [] {
    if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) abort();
    auto* c = new ovTXTToHTMLConv();
    c->AddRef();
    return c;
  }();
  return conv;
}

// The text and the converter are fetched before the loop, which keeps their setup out of the
// figure. Freeing each result is part of the timed work.
void Scan(benchmark::State& aState, PRUint32 aModes) {
  const std::u16string& text = Text(int(aState.range(0)));
  ovTXTToHTMLConv* conv = Converter();
  for (auto _ : aState) {
    PRUnichar* out = nullptr;
    conv->ScanTXT(text.c_str(), aModes, &out);
    benchmark::DoNotOptimize(out);
    nsMemory::Free(out);
  }
  // Throughput is counted in bytes of UTF-16 input, two per code unit, so the 64 Ki units of chat
  // count as 128 KiB.
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(text.size() * 2));
}

// 0: chat, 1: "a.a.a...", 2: "*a *a ...".
void BM_ScanTXT_Modes30(benchmark::State& aState) { Scan(aState, 30); }
BENCHMARK(BM_ScanTXT_Modes30)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_ScanTXT_EscapeOnly(benchmark::State& aState) { Scan(aState, 16); }
BENCHMARK(BM_ScanTXT_EscapeOnly)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
