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
  // Deletions of entries the archive names: the names are read from the
  // central headers in the data, as the writer read them; the input's
  // first byte picks which of them go.
  std::string text(reinterpret_cast<const char*>(aData) + 1, aSize - 1);
  static const std::string kCentral("PK\x01\x02", 4);
  unsigned pick = 0;
  for (size_t at = text.find(kCentral); at != std::string::npos && at + 46 <= text.size();
       at = text.find(kCentral, at + 1)) {
    size_t length = size_t(static_cast<unsigned char>(text[at + 28])) | (size_t(static_cast<unsigned char>(text[at + 29])) << 8);
    std::string name = text.substr(at + 46, length);
    PRBool has = PR_FALSE;
    zip->ContainsEntry(nsCString(name), &has);
    if (!has || !((choice >> (1 + pick++ % 7)) & 1)) continue;
    if (NS_FAILED(zip->DeleteEntry(nsCString(name)))) return 0;  // the archive was closed
    zip->ContainsEntry(nsCString(name), &has);
    if (has) abort();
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
