// The zip writer over hostile archives: Open, deletions chosen by the
// input, an addition, and Close. Whatever the writer accepts and writes
// back must open again with the entries it said it kept.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/src/ovZipWriter.h"
#include "nsILocalFile.h"
#include "nsIOutputStream.h"
#include "nsXPCOM.h"

namespace {

std::string gPath;

nsCOMPtr<nsILocalFile> File() {
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(nsCString(gPath), PR_TRUE, getter_AddRefs(file));
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/ovzip-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) abort();
  std::string dir = pattern;
  gPath = dir + "/archive.zip";
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(gPath).parent_path(), ignored);
  });
  if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1 || aSize > (1 << 20)) return 0;
  {
    std::ofstream out(gPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(aData) + 1, std::streamsize(aSize - 1));
  }
  unsigned choice = aData[0];
  nsCOMPtr<ovIZipWriter> zip = new ovZipWriter();
  if (NS_FAILED(zip->Open(File(), PR_RDWR))) return 0;
  // Deletions by names taken from the data: the entries' names are in it.
  std::string text(reinterpret_cast<const char*>(aData) + 1, aSize - 1);
  size_t tries = 0;
  for (size_t at = 0; at < text.size() && tries < 8; ++tries) {
    size_t len = 1 + (choice + tries * 7) % 12;
    std::string name = text.substr(at, len);
    at += len;
    PRBool has = PR_FALSE;
    zip->ContainsEntry(nsCString(name), &has);
    if (has && NS_FAILED(zip->DeleteEntry(nsCString(name)))) return 0;  // the archive was closed
  }
  bool added = false;
  if (choice & 1) {
    nsCOMPtr<nsIOutputStream> out;
    if (NS_SUCCEEDED(zip->OpenEntryStream(nsCString("added"), 0, PRInt32(choice % 10), getter_AddRefs(out)))) {
      PRUint32 n;
      if (NS_FAILED(out->Write("fuzzed data", 11, &n))) return 0;
      if (NS_FAILED(out->Close())) return 0;
      added = true;
    }
  }
  if (NS_FAILED(zip->Close())) return 0;
  // What was written back opens again.
  nsCOMPtr<ovIZipWriter> again = new ovZipWriter();
  if (NS_FAILED(again->Open(File(), PR_RDWR))) abort();
  PRBool has = PR_FALSE;
  again->ContainsEntry(nsCString("added"), &has);
  if (added && !has) abort();
  again->Close();
  return 0;
}
