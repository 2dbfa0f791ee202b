// Four input clones of one 64 MiB file reading interleaved 16 KiB blocks
// (each clone every fourth block), beside pread of the same blocks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <prlock.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/src/ovAutoLockWrapper.h"
#include "core/src/ovInputStreamSynchronizer.h"
#include "nsIFileInputStream.h"
#include "nsILocalFile.h"
#include "nsISupportsImpl.h"
#include "nsXPCOM.h"
#include "ovIFileStreamOpener.h"

namespace {

// 64 MiB in 16 KiB blocks makes 4096 blocks, so each of the four clones reads 1024 of them per
// pass.
constexpr size_t kFileSize = 64u << 20;
constexpr size_t kBlock = 16u << 10;

// The file cache's opener, reduced to what the synchronizers ask.
class Opener final : public ovIFileStreamOpener {
 public:
  NS_DECL_ISUPPORTS
  explicit Opener(const std::string& aPath) : mPath(aPath), mLock(PR_NewLock()) {
    // The wrapper is given the opener's own lock, so everyone who asks this opener for its wrapper
    // works under that one lock.
    mWrapper = new ovAutoLockWrapper();
    mWrapper->SetLock(mLock);
  }
  NS_IMETHOD GetLockWrapper(ovIAutoLockWrapper** aWrapper) override {
    *aWrapper = mWrapper;
    // The caller receives its own reference, as getter_AddRefs expects.
    NS_ADDREF(*aWrapper);
    return NS_OK;
  }
  NS_IMETHOD SetLockWrapper(ovIAutoLockWrapper* aWrapper) override {
    mWrapper = aWrapper;
    return NS_OK;
  }
  // Each call opens the file anew, so streams from separate calls do not share a file position.
  // The file is opened read-only, so the mode bits create nothing.
  NS_IMETHOD OpenInputStream(nsIInputStream** aStream) override {
    nsCOMPtr<nsILocalFile> file;
    NS_NewNativeLocalFile(nsCString(mPath), PR_TRUE, getter_AddRefs(file));
    return NS_NewLocalFileInputStream(aStream, file, PR_RDONLY, 0700);
  }
  NS_IMETHOD OpenOutputStream(nsIOutputStream**) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~Opener() {
    // The opener drops its wrapper before destroying the lock the wrapper was given. Left to the
    // member's destructor, this would happen after the lock was gone.
    mWrapper = nullptr;
    PR_DestroyLock(mLock);
  }
  std::string mPath;
  PRLock* mLock;
  nsCOMPtr<ovIAutoLockWrapper> mWrapper;
};
NS_IMPL_ISUPPORTS(Opener, ovIFileStreamOpener)

const std::string& Path() {
  static const std::string kPath = [] {
    if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) abort();
    char pattern[] = "/tmp/ovsync-bench-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    std::string path = std::string(pattern) + "/data";
    std::string data(kFileSize, '\0');
    // Fills the file with a fixed, varied byte pattern: bits 24 to 31 of the product. For i = 1
    // the product is 0x9E3779B1, giving 0x9E; for i = 2 it is 0x13C6EF362, giving 0x3C.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 2654435761u >> 24);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any benchmark opens the file.
    std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path(Path()).parent_path(), ignored);
    });
    return path;
  }();
  return kPath;
}

void BM_InterleavedBlocks_Synchronizer(benchmark::State& aState) {
  nsRefPtr<Opener> opener = new Opener(Path());
  nsCOMPtr<ovIInputStreamSynchronizer> root = new ovInputStreamSynchronizer();
  root->Init(opener);
  nsCOMPtr<ovIInputStreamSynchronizer> clones[4];
  std::string buf(kBlock, '\0');
  for (auto _ : aState) {
    // The clones are made anew in each pass, inside the timed part, and each getter_AddRefs lets
    // go of the clone from the pass before.
    for (int c = 0; c < 4; ++c) root->Clone(PRInt64(c * kBlock), -1, getter_AddRefs(clones[c]));
    for (size_t block = 0; block < kFileSize / kBlock; ++block) {
      ovIInputStreamSynchronizer* clone = clones[block % 4];
      nsCOMPtr<nsISeekableStream> seek = do_QueryInterface(clone);
      // A clone's next block is never the one that follows its last read, so each read needs a
      // seek first. Block 5, for instance, goes to clone 1 at offset 81920, after that clone read
      // block 1.
      seek->Seek(nsISeekableStream::NS_SEEK_SET, PRInt64(block * kBlock));
      PRUint32 n = 0;
      clone->Read(buf.data(), kBlock, &n);
      benchmark::DoNotOptimize(buf.data());
    }
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_InterleavedBlocks_Synchronizer)->Unit(benchmark::kMillisecond);

void BM_InterleavedBlocks_Pread(benchmark::State& aState) {
  // Path() creates the file if no other benchmark has done so yet, before timing starts.
  int fd = open(Path().c_str(), O_RDONLY);
  std::string buf(kBlock, '\0');
  for (auto _ : aState) {
    for (size_t block = 0; block < kFileSize / kBlock; ++block) {
      // pread takes its offset as an argument and leaves the descriptor's position alone, so this
      // baseline needs neither a seek nor a lock.
      ssize_t n = pread(fd, buf.data(), kBlock, off_t(block * kBlock));
      benchmark::DoNotOptimize(n);
    }
  }
  close(fd);
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_InterleavedBlocks_Pread)->Unit(benchmark::kMillisecond);

}  // namespace
