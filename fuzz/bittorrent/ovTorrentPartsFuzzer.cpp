// Any .torrentparts text, loaded as the map of a torrent of one of a few
// sizes the way a folder cache loads it: the map always ends up of the
// torrent's size; a text that does not serve is set aside (the file gone,
// "<file>.corrupt" in its place) and the map rebuilt from nothing; one
// that serves stays where it is. The windows of three files answer their
// states and ranges inside themselves.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "XmlFuzzSupport.h"
#include "bittorrent/src/ovTorrentFolderCache.h"
#include "file/src/ovDataValidity.h"
#include "nsMemory.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/ov-fuzz-torrentparts-XXXXXX";
    xmlfuzz::Check(mkdtemp(pattern.data()) != nullptr);
    return pattern;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  xmlfuzz::StartPlatform();
  if (aSize < 1) return 0;
  static const PRUint64 kTotals[] = {1, 15, 21, 65536, 1ull << 40};
  const PRUint64 total = kTotals[aData[0] % 5];
  const std::string text(reinterpret_cast<const char*>(aData) + 1, aSize - 1);
  const std::string path = Folder() + "/map.torrentparts";
  std::error_code ec;
  std::filesystem::remove(path + ".corrupt", ec);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

  nsCOMPtr<nsILocalFile> file;
  xmlfuzz::Check(NS_SUCCEEDED(NS_NewNativeLocalFile(nsCString(path), PR_TRUE, getter_AddRefs(file))));
  nsCOMPtr<ovIDataValidity> map = new ovDataValidity();
  bool rebuild = false;
  xmlfuzz::Check(NS_SUCCEEDED(ovTorrentFolderCache::LoadMap(map, file, total, &rebuild)));
  PRUint64 length = 0;
  xmlfuzz::Check(NS_SUCCEEDED(map->GetLength(&length)) && length == total);
  if (rebuild) {
    xmlfuzz::Check(!std::filesystem::exists(path) && std::filesystem::exists(path + ".corrupt"));
  } else {
    xmlfuzz::Check(std::filesystem::exists(path));
  }
  const PRUint64 cuts[] = {0, total / 3, total / 2, total};
  for (int i = 0; i < 3; ++i) {
    nsCOMPtr<ovIDataValidity> window;
    xmlfuzz::Check(NS_SUCCEEDED(map->CreateSubValidity(cuts[i], cuts[i + 1] - cuts[i], getter_AddRefs(window))));
    PRUint32 state = 0;
    xmlfuzz::Check(NS_SUCCEEDED(window->GetState(&state)));
    PRUint64 *offsets = nullptr, *lengths = nullptr;
    PRUint32 count = 0;
    if (cuts[i + 1] > cuts[i] &&
        NS_SUCCEEDED(map->GetRanges(cuts[i], cuts[i + 1] - cuts[i], ovIDataValidity::STATE_VALIDATED, &offsets,
                                    &lengths, &count))) {
      for (PRUint32 r = 0; r < count; ++r)
        xmlfuzz::Check(offsets[r] >= cuts[i] && lengths[r] > 0 && offsets[r] + lengths[r] <= cuts[i + 1]);
      nsMemory::Free(offsets);
      nsMemory::Free(lengths);
    }
  }
  // Detached: the file goes with it.
  map->LoadFromFile(nullptr);
  std::filesystem::remove(path, ec);
  return 0;
}
