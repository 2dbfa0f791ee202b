// SetIntPref per second on a real profile: as callers now meet it (the
// change is saved by the saver thread after a delay) beside the
// synchronous path every change took before (the same change followed by
// the save of prefs.js: temporary file, fsync, rename, directory fsync).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsHostDirectoryProvider.h"
#include "nsILocalFile.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"

namespace {

struct Profile {
  Profile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovbench-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    mDir = mkdtemp(buf.data());
    nsCOMPtr<nsILocalFile> profile;
    NS_NewNativeLocalFile(nsCString(mDir), PR_TRUE, getter_AddRefs(profile));
    nsCOMPtr<nsIDirectoryServiceProvider> provider = new nsHostDirectoryProvider(profile, nullptr, {});
    NS_InitXPCOM2(nullptr, nullptr, provider);
    mService = do_GetService(NS_PREFSERVICE_CONTRACTID);
    mBranch = do_QueryInterface(mService);
    // A profile's worth of values, so each save writes a real file.
    for (int i = 0; i < 200; ++i)
      mBranch->SetIntPref(("ovelandi.bench.filler" + std::to_string(i)).c_str(), i);
    mService->SavePrefFile(nullptr);
  }
  ~Profile() {
    mBranch = nullptr;
    mService = nullptr;
    NS_ShutdownXPCOM(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(mDir, ignored);
  }
  std::string mDir;
  nsCOMPtr<nsIPrefService> mService;
  nsCOMPtr<nsIPrefBranch> mBranch;
};

Profile& TheProfile() {
  static Profile profile;
  return profile;
}

void BM_SetIntPref(benchmark::State& aState) {
  Profile& p = TheProfile();
  PRInt32 n = 0;
  for (auto _ : aState) p.mBranch->SetIntPref("ovelandi.bench.value", ++n);
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_SetIntPref);

void BM_Baseline_SetIntPrefThenSynchronousSave(benchmark::State& aState) {
  Profile& p = TheProfile();
  PRInt32 n = 0;
  for (auto _ : aState) {
    p.mBranch->SetIntPref("ovelandi.bench.value", ++n);
    p.mService->SavePrefFile(nullptr);
  }
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_Baseline_SetIntPrefThenSynchronousSave);

}  // namespace
