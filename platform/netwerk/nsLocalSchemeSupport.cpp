/*
 * Builds standard URLs, directory file URIs and lower-case names for handlers that map URLs to
 * local files.
 */
#include "nsLocalSchemeSupport.h"

#include "nsCOMPtr.h"
#include "nsIURL.h"
#include "nsStandardURL.h"

#define OV_LOG_MODULE "netwerk"

std::string NS_LowerCaseASCII(std::string_view aText) {
  std::string out(aText);
  // Touches A to Z alone, whatever the locale; other bytes, such as those of UTF-8 text, pass
  // unchanged.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

nsresult NS_NewStandardURI(PRUint32 aURLType, const nsACString& aSpec, const char* aOriginCharset, nsIURI* aBaseURI,
                           nsIURI** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIStandardURL> url = new nsStandardURL();
  // The -1 means no default port.
  nsresult rv = url->Init(aURLType, -1, aSpec, aOriginCharset, aBaseURI);
  if (NS_FAILED(rv)) return rv;
  return url->QueryInterface(NS_GET_IID(nsIURI), reinterpret_cast<void**>(aResult));
}

nsresult NS_NewDirectoryURI(nsIIOService* aIO, nsIFile* aDirectory, nsIURI** aResult) {
  nsCOMPtr<nsIURI> uri;
  nsresult rv = aIO->NewFileURI(aDirectory, getter_AddRefs(uri));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIURL> url = do_QueryInterface(uri);
  if (url) {
    nsCString filePath;
    url->GetFilePath(filePath);
    // Without the slash, relative resolution would replace the last segment: x against /a/b gives
    // /a/x, against /a/b/ it gives /a/b/x.
    if (filePath.IsEmpty() || filePath.Last() != '/') {
      filePath.Append('/');
      url->SetFilePath(filePath);
    }
  }
  *aResult = uri.forget().take();
  return NS_OK;
}
