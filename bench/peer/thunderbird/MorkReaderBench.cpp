// Reading a 20,000-card address book with the Mork reader, beside a
// floor that only splits the same file's bytes into Mork's tokens
// (dictionaries, cells, rows) with a hand-written scanner.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MorkWriter.h"
#include "nsILocalFile.h"
#include "nsXPCOM.h"
#include "peer/thunderbird/nsMorkReader.h"

namespace {

const size_t kCards = 20000;

// Writes the book on the first call and returns the same path from then on, so both benchmarks
// read one file. Any failure in the setup aborts, as neither could run without it.
const std::string& BookPath() {
  static const std::string path = [] {
    if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) abort();
    char pattern[] = "/tmp/ovmork-bench-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    std::string file = std::string(pattern) + "/abook.mab";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(file, std::ios::binary) << morktest::WriteCards(kCards, 11).Text();
    // Static because the exit handler captures nothing; being built before the handler is
    // registered, it is destroyed after the handler has run.
    static std::string dir = pattern;
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    return file;
  }();
  return path;
}

void BM_MorkReaderParseFile(benchmark::State& aState) {
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(nsCString(BookPath().c_str()), PR_TRUE, getter_AddRefs(file));
  for (auto _ : aState) {
    // A fresh reader each time, so the row count checked below belongs to one parse.
    nsMorkReader reader;
    reader.Init();
    if (NS_FAILED(reader.ParseFile(file)) || reader.GetRowCount() != kCards) aState.SkipWithError("parse failed");
    benchmark::DoNotOptimize(reader.GetRowCount());
  }
  aState.SetItemsProcessed(int64_t(aState.iterations() * kCards));
}

// The floor: read the file and count its tokens, "\" escapes and line
// continuations honoured, nothing stored.
void BM_MorkTokenScanFloor(benchmark::State& aState) {
  std::vector<char> buffer(1 << 16);
  for (auto _ : aState) {
    FILE* in = fopen(BookPath().c_str(), "rb");
    size_t dictionaries = 0, cells = 0, rows = 0;
    // Both flags live outside the fread loop, so a cell or an escape cut by the end of the buffer
    // carries on: a "\" in byte 65535 still escapes byte 0 of the next block.
    int depth = 0;  // inside "(": 1
    bool escaped = false;
    size_t got;
    while ((got = fread(buffer.data(), 1, buffer.size(), in)) > 0) {
      for (size_t i = 0; i < got; ++i) {
        char c = buffer[i];
        if (escaped) {
          escaped = false;
          continue;
        }
        if (c == '\\') {
          escaped = true;
        } else if (depth) {
          // Inside a cell only an unescaped ")" counts, so "(a=b[c)" is one cell and no row.
          if (c == ')') depth = 0;
        } else if (c == '(') {
          depth = 1;
          ++cells;
        } else if (c == '<') {
          ++dictionaries;
        } else if (c == '[') {
          ++rows;
        }
      }
    }
    fclose(in);
    // A lower bound, as every unescaped "[" outside a cell is counted, whatever it opens.
    if (rows < kCards) aState.SkipWithError("scan failed");
    benchmark::DoNotOptimize(dictionaries + cells + rows);
  }
  aState.SetItemsProcessed(int64_t(aState.iterations() * kCards));
}

}  // namespace

BENCHMARK(BM_MorkTokenScanFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MorkReaderParseFile)->Unit(benchmark::kMillisecond);
