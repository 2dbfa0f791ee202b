// Thumbnails of a 12-megapixel JPEG through the image component (load
// from a path, fit into 96 x 96 with the box filter, save as JPEG into a
// storage stream), beside the same three library calls made directly.
#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "file/src/ovImage.h"
#include "nsCOMPtr.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsXPCOM.h"

namespace {

const std::string& Picture() {
  static const std::string kPath = [] {
    // Both benchmarks come through here before their timed loops, so XPCOM and the image library
    // are started once, before the first image is loaded, and later calls only return the path.
    if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) abort();
    ovImage::InitialiseLibrary();
    char pattern[] = "/tmp/ov-thumb-bench-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    std::string path = std::string(pattern) + "/picture.jpg";
    std::string command = "convert-im6.q16 -size 4000x3000 gradient:red-blue -attenuate 0.5 +noise Gaussian "
                          "-quality 90 JPEG:'" + path + "' >/dev/null 2>&1";
    // A missing converter also ends here, since the shell then returns a non-zero status; its
    // message goes to /dev/null.
    if (std::system(command.c_str()) != 0) abort();
    return path;
  }();
  return kPath;
}

void BM_ImageComponentThumbnail(benchmark::State& aState) {
  const std::string& path = Picture();
  size_t bytes = 0;
  for (auto _ : aState) {
    // A fresh image in each iteration keeps the JPEG load inside the measured work, as
    // FreeImage_Load does in the direct version.
    nsCOMPtr<ovIImage> image = new ovImage();
    if (NS_FAILED(image->LoadFromPath(nsCString(path.c_str())))) abort();
    nsCOMPtr<ovIImage> thumbnail;
    if (NS_FAILED(image->CreateThumbnail(96, 96, 1, getter_AddRefs(thumbnail)))) abort();
    nsCOMPtr<nsIStorageStream> storage;
    NS_NewStorageStream(4096, PR_UINT32_MAX, getter_AddRefs(storage));
    nsCOMPtr<nsIOutputStream> out;
    storage->GetOutputStream(0, getter_AddRefs(out));
    if (NS_FAILED(thumbnail->SaveToStream(ovIMediaFile::FORMAT_JPEG, out))) abort();
    PRUint32 length = 0;
    storage->GetLength(&length);
    bytes += length;
  }
  benchmark::DoNotOptimize(bytes);
  // kIsRate divides the iteration count by the elapsed time, with one thumbnail made per
  // iteration.
  aState.counters["thumbnails/s"] = benchmark::Counter(double(aState.iterations()), benchmark::Counter::kIsRate);
}

void BM_FreeImageLoadRescaleSave(benchmark::State& aState) {
  const std::string& path = Picture();
  size_t bytes = 0;
  for (auto _ : aState) {
    FIBITMAP* bitmap = FreeImage_Load(FIF_JPEG, path.c_str(), 0);
    if (!bitmap) abort();
    // 96 x 72 is what the 4000 x 3000 picture becomes inside a 96 x 96 box: the width sets the
    // scale, 96 / 4000 = 0.024, and 3000 * 0.024 = 72. A picture of another shape would need other
    // numbers here.
    FIBITMAP* scaled = FreeImage_Rescale(bitmap, 96, 72, FILTER_BOX);
    // The rescaled bitmap is a separate one, so the source can go before scaled is checked.
    FreeImage_Unload(bitmap);
    FIMEMORY* memory = FreeImage_OpenMemory();
    if (!scaled || !FreeImage_SaveToMemory(FIF_JPEG, scaled, memory, 0)) abort();
    BYTE* data = nullptr;
    DWORD size = 0;
    // data points into the memory stream's own buffer, so it is not freed here and is valid only
    // until FreeImage_CloseMemory.
    FreeImage_AcquireMemory(memory, &data, &size);
    bytes += size;
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(scaled);
  }
  benchmark::DoNotOptimize(bytes);
  aState.counters["thumbnails/s"] = benchmark::Counter(double(aState.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FreeImageLoadRescaleSave)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ImageComponentThumbnail)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
