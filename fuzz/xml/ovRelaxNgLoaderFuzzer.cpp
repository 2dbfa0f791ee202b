// The RELAX NG loader over grammar files in a temporary directory: the
// input is up to four files separated by lines "--FILE--" (a.rng is
// loaded; the others can be included as b.rng, c.rng, d.rng). Every "@NS@"
// becomes a namespace of its own per run, so that a failed load can be
// checked to have registered nothing.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "XmlFuzzSupport.h"
#include "nsIURI.h"
#include "nsISchema.h"
#include "nsNetUtil.h"
#include "ovIRelaxNgGrammar.h"
#include "ovIRelaxNgLoader.h"
#include "ovIXmlSchemaCache.h"
#include "xml/relaxng/src/ovRelaxNgConstructors.h"

namespace {

// Runs its body on the first call only; the static flag makes the call at the start of each later
// input return at once. Each entry of kRows pairs a row number of kOvModuleRows with the
// constructor for it, and the loader's factory has to be registered here before do_CreateInstance
// can find it by contract ID.
void StartRelaxNg() {
  static bool sStarted = false;
  if (sStarted) return;
  sStarted = true;
  xmlfuzz::StartPlatform();
  struct Row {
    PRUint32 row;
    NSConstructorProcPtr constructor;
  };
  static const Row kRows[] = {{32, ovWeakReferenceEnumeratorConstructor},
                              {200, ovProxySchemaServiceConstructor},
                              {201, ovRelaxNgLoaderConstructor}};
  // Each factory is given the address of its entry, so entries must neither move nor die. A deque
  // keeps references valid while emplace_back adds more, which a vector would not, and static
  // storage outlives this function.
  static std::deque<nsModuleComponentInfo> sInfos;
  nsCOMPtr<nsIComponentRegistrar> registrar;
  xmlfuzz::Check(NS_SUCCEEDED(NS_GetComponentRegistrar(getter_AddRefs(registrar))));
  for (const Row& row : kRows) {
    const ovModuleRowSpec& rowEntry = kOvModuleRows[row.row];
    nsModuleComponentInfo& info = sInfos.emplace_back();
    xmlfuzz::Check(info.mCID.Parse(rowEntry.mCID));
    info.mDescription = rowEntry.mDescription;
    info.mContractID = rowEntry.mContractID;
    info.mConstructor = row.constructor;
    nsCOMPtr<nsIGenericFactory> factory;
    xmlfuzz::Check(NS_SUCCEEDED(NS_NewGenericFactory(getter_AddRefs(factory), &info)));
    xmlfuzz::Check(NS_SUCCEEDED(registrar->RegisterFactory(info.mCID, info.mDescription, info.mContractID, factory)));
  }
}

const std::string& Directory() {
  static std::string sDir;
  if (sDir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ov-rng-fuzz-XXXXXX").string();
    // mkdtemp replaces the X characters inside pattern itself, so the real path exists only after
    // this call. sDir is set once and every later run gets the same directory.
    xmlfuzz::Check(mkdtemp(pattern.data()) != nullptr);
    sDir = pattern;
  }
  return sDir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  StartRelaxNg();
  static unsigned sRun = 0;
  // The counter gives the first input "urn:fuzz:1", the next "urn:fuzz:2". A schema that an
  // earlier successful load left in the cache therefore has another name and cannot upset the
  // check at the end.
  const std::string ns = "urn:fuzz:" + std::to_string(++sRun);
  std::string input(reinterpret_cast<const char*>(aData), aSize);
  // Ends because ns holds no "@": every replacement takes a marker away and cannot form a new one.
  for (size_t at; (at = input.find("@NS@")) != std::string::npos;) input.replace(at, 4, ns);
  std::vector<std::string> files(1);
  for (size_t start = 0;;) {
    size_t cut = input.find("\n--FILE--\n", start);
    files.back() = input.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    if (cut == std::string::npos || files.size() == 4) break;
    // The separator is 10 bytes long, both newlines included: in "A\n--FILE--\nB" cut is 1, start
    // becomes 11 and the files are "A" and "B". A newline serves one separator only, so a second
    // "--FILE--" line directly after the first is file content. The fourth file also ends at the
    // next separator, and what follows is dropped.
    start = cut + 10;
    files.emplace_back();
  }
  const char* names[] = {"a.rng", "b.rng", "c.rng", "d.rng"};
  for (size_t i = 0; i < 4; ++i) {
    std::string path = Directory() + "/" + names[i];
    if (i < files.size()) {
      // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
      // file before Load reads it.
      std::ofstream(path, std::ios::binary | std::ios::trunc) << files[i];
    } else {
      // The directory is shared by all runs, so a file left by an earlier input could otherwise be
      // included by this one.
      std::remove(path.c_str());
    }
  }
  nsCOMPtr<ovIRelaxNgLoader> loader = do_CreateInstance(OV_RELAXNGLOADER_CONTRACTID);
  xmlfuzz::Check(loader);
  nsCOMPtr<nsIURI> uri;
  xmlfuzz::Check(NS_SUCCEEDED(NS_NewURI(getter_AddRefs(uri), nsCString(("file://" + Directory() + "/a.rng").c_str()))));
  nsCOMPtr<ovIRelaxNgGrammar> grammar;
  nsresult rv = loader->Load(uri, getter_AddRefs(grammar));
  if (NS_FAILED(rv)) {
    xmlfuzz::Check(!grammar);
    // Reached through do_GetService, so this is the shared cache and not a fresh one.
    nsCOMPtr<ovIXmlSchemaCache> cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID);
    nsCOMPtr<nsISchema> schema;
    cache->GetSchema(NS_ConvertUTF8toUTF16(ns), getter_AddRefs(schema));
    xmlfuzz::Check(!schema);  // a failed load registered its namespace
  }
  return 0;
}
