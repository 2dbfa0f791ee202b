// Adding a 64 MiB file to a new archive: AddFileEntry beside Info-ZIP's
// zip at the same levels (1 and 6), on the same file in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/src/ovZipWriter.h"
#include "nsILocalFile.h"
#include "nsIZipEntry.h"
#include "nsXPCOM.h"

namespace {

// Holds the temporary directory with the input file and both archives. It is built by the first
// benchmark to call Files(), before that one's timed loop, and removed when the static is
// destroyed at exit.
struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/ovzip-bench-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    dir = pattern;
    if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) abort();
    static const char* const kWords[] = {"peer ", "share ", "folder ", "torrent ", "chat ", "hub ", "relay ", "\n"};
    std::mt19937 gen(11);
    std::string data;
    while (data.size() < (64u << 20)) {
      data += kWords[gen() % 8];
      if (gen() % 3 == 0) data += char('a' + gen() % 26);
    }
    // Exactly 64 MiB, because both benchmarks report that size as a constant instead of asking the
    // file.
    data.resize(64u << 20);
    // The temporary stream closes at the end of this statement, so the file is fully written
    // before anything reads it.
    std::ofstream(dir + "/data.bin", std::ios::binary).write(data.data(), std::streamsize(data.size()));
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
};

Scratch& Files() {
  static Scratch scratch;
  return scratch;
}

nsCOMPtr<nsILocalFile> File(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(nsCString(aPath), PR_TRUE, getter_AddRefs(file));
  return file;
}

void BM_AddFileEntry_Ovelandi(benchmark::State& aState) {
  Scratch& s = Files();
  for (auto _ : aState) {
    nsCOMPtr<ovIZipWriter> zip = new ovZipWriter();
    // PR_TRUNCATE empties the archive left by the previous iteration, so each one starts a new
    // archive.
    zip->Open(File(s.dir + "/ours.zip"), PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE);
    nsCOMPtr<nsIZipEntry> entry;
    if (NS_FAILED(zip->AddFileEntry(nsCString("data.bin"), File(s.dir + "/data.bin"), PRInt32(aState.range(0)),
                                    getter_AddRefs(entry))))
      aState.SkipWithError("AddFileEntry failed");
    // Closing is inside the timed loop, so whatever the writer does at that point counts too, as
    // it does for the zip command.
    zip->Close();
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * (64 << 20));
}
BENCHMARK(BM_AddFileEntry_Ovelandi)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddFileEntry_InfoZip(benchmark::State& aState) {
  Scratch& s = Files();
  // The old archive is removed first because zip would otherwise update it instead of making a new
  // one. Changing directory lets the entry be named plain data.bin. An argument of 6 gives "zip -q
  // -6 theirs.zip data.bin".
  std::string command = "cd " + s.dir + " && rm -f theirs.zip && zip -q -" + std::to_string(aState.range(0)) +
                        " theirs.zip data.bin";
  for (auto _ : aState)
    if (system(command.c_str()) != 0) aState.SkipWithError("zip failed");
  aState.SetBytesProcessed(int64_t(aState.iterations()) * (64 << 20));
}
// Wall-clock time matters here: the work is done in child processes, whose CPU time the
// benchmark's own clock would miss.
BENCHMARK(BM_AddFileEntry_InfoZip)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
