// URI parsing and reference resolution. Input: one byte choosing the URL
// kind, then a URL text, optionally followed by a NUL and a reference to
// resolve against it. Whatever parses must come back unchanged when its
// URL text is parsed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIFile.h"
#include "nsIFileURL.h"
#include "nsIStandardURL.h"
#include "nsIURI.h"
#include "nsNetCID.h"
#include "nsXPCOM.h"

namespace {

constexpr PRUint32 kTypes[] = {nsIStandardURL::URLTYPE_STANDARD, nsIStandardURL::URLTYPE_AUTHORITY,
                               nsIStandardURL::URLTYPE_NO_AUTHORITY};

nsCOMPtr<nsIURI> Parse(int aKind, const std::string& aSpec) {
  nsresult rv;
  if (aKind == 3) {
    nsCOMPtr<nsIURI> uri = do_CreateInstance(NS_SIMPLEURI_CONTRACTID, &rv);
    if (!uri || NS_FAILED(uri->SetSpec(nsCString(aSpec)))) return nullptr;
    return uri;
  }
  nsCOMPtr<nsIStandardURL> url = do_CreateInstance(NS_STANDARDURL_CONTRACTID, &rv);
  if (!url) abort();
  PRInt32 defaultPort = aKind == 1 ? 80 : -1;
  if (NS_FAILED(url->Init(kTypes[aKind], defaultPort, nsCString(aSpec), nullptr, nullptr))) return nullptr;
  return do_QueryInterface(url);
}

std::string SpecOf(nsIURI* aURI) {
  nsCString urlText;
  if (NS_FAILED(aURI->GetSpec(urlText))) abort();
  return std::string(urlText.View());
}

// A URL text that parsed must parse again to itself.
void CheckFixedPoint(int aKind, nsIURI* aURI) {
  std::string urlText = SpecOf(aURI);
  nsCOMPtr<nsIURI> again = Parse(aKind, urlText);
  if (!again || SpecOf(again) != urlText) abort();
  nsCOMPtr<nsIFileURL> file = do_QueryInterface(aURI);
  if (file) {
    nsCOMPtr<nsIFile> local;
    file->GetFile(getter_AddRefs(local));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr)) ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  int kind = aData[0] % 4;
  std::string rest(reinterpret_cast<const char*>(aData + 1), aSize - 1);
  size_t nul = rest.find('\0');
  std::string urlText = rest.substr(0, nul);
  nsCOMPtr<nsIURI> uri = Parse(kind, urlText);
  if (!uri) return 0;
  CheckFixedPoint(kind, uri);
  if (nul == std::string::npos) return 0;
  nsCString resolved;
  if (NS_FAILED(uri->Resolve(nsCString(rest.substr(nul + 1)), resolved))) return 0;
  nsCOMPtr<nsIURI> target = Parse(kind, std::string(resolved.View()));
  if (target) CheckFixedPoint(kind, target);
  return 0;
}
