/*
 * Serves chrome URLs by rewriting them to URLs in a package's directory and letting the IO service
 * open the result. NewChannel calls ConvertChromeURL, which splits the URL, picks a folder for
 * content, locale or skin, and resolves it against the directory from GetPackageRoot. Package
 * names are lower-cased both when a root is set and when a URL is converted, so the map holds one
 * spelling. mLock guards mRoots and mLocale; it is not recursive and GetPackageRoot takes it, so a
 * caller must not hold it there.
 */
#include "nsChromeProtocolHandler.h"

#include "nsDirectoryServiceDefs.h"
#include "nsEscape.h"
#include "nsIChannel.h"
#include "nsIDirectoryService.h"
#include "nsIIOService.h"
#include "nsISimpleEnumerator.h"
#include "nsIURL.h"
#include "nsLocalSchemeSupport.h"
#include "nsPlatformComponents.h"
#include "nsServiceManagerUtils.h"
#include "nsStandardURL.h"

#define OV_LOG_MODULE "netwerk"

NS_IMPL_ISUPPORTS(nsChromeProtocolHandler, nsIProtocolHandler, nsIChromeRegistry)

NS_IMETHODIMP nsChromeProtocolHandler::GetScheme(nsACString& aScheme) {
  aScheme.AssignLiteral("chrome");
  return NS_OK;
}

NS_IMETHODIMP nsChromeProtocolHandler::GetDefaultPort(PRInt32* aDefaultPort) {
  NS_ENSURE_ARG_POINTER(aDefaultPort);
  *aDefaultPort = -1;
  return NS_OK;
}

NS_IMETHODIMP nsChromeProtocolHandler::GetProtocolFlags(PRUint32* aProtocolFlags) {
  NS_ENSURE_ARG_POINTER(aProtocolFlags);
  *aProtocolFlags = URI_STD;
  return NS_OK;
}

NS_IMETHODIMP nsChromeProtocolHandler::NewURI(const nsACString& aSpec, const char* aOriginCharset,
                                              nsIURI* aBaseURI, nsIURI** aResult) {
  // A chrome URL always names its package: the host is required.
  return NS_NewStandardURI(nsIStandardURL::URLTYPE_AUTHORITY, aSpec, aOriginCharset, aBaseURI, aResult);
}

NS_IMETHODIMP nsChromeProtocolHandler::NewChannel(nsIURI* aURI, nsIChannel** aResult) {
  NS_ENSURE_ARG_POINTER(aURI);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIURI> target;
  // The converted URI, not the chrome one, decides which kind of channel the IO service makes.
  nsresult rv = ConvertChromeURL(aURI, getter_AddRefs(target));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIChannel> channel;
  rv = io->NewChannelFromURI(target, getter_AddRefs(channel));
  if (NS_FAILED(rv)) return rv;
  // The channel was made from the target and knows nothing of the chrome URL, so it is recorded
  // here as the original URI.
  rv = channel->SetOriginalURI(aURI);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = channel.forget().take();
  return NS_OK;
}

NS_IMETHODIMP nsChromeProtocolHandler::AllowPort(PRInt32 aPort, const char* aScheme, PRBool* aResult) {
  // The answer is no for whatever port is asked about.
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  return NS_OK;
}

nsresult nsChromeProtocolHandler::GetPackageRoot(const std::string& aPackage, nsIFile** aResult) {
  {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mRoots.find(aPackage);
    // The caller gets its own copy, so changing that nsIFile does not alter the stored root.
    if (it != mRoots.end()) return it->second->Clone(aResult);
  }
  // The fallback is looked up anew on each call and not stored in mRoots, so a root set later
  // takes effect at once.
  nsresult rv;
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsISimpleEnumerator> list;
  rv = directories->Get(NS_XRE_EXTENSIONS_DIR_LIST, NS_GET_IID(nsISimpleEnumerator), getter_AddRefs(list));
  if (NS_FAILED(rv)) return NS_ERROR_NOT_AVAILABLE;
  PRBool more = PR_FALSE;
  // An empty list counts the same as a missing one: there is no root.
  if (NS_FAILED(list->HasMoreElements(&more)) || !more) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsISupports> first;
  rv = list->GetNext(getter_AddRefs(first));
  if (NS_FAILED(rv)) return NS_ERROR_NOT_AVAILABLE;
  // QueryInterface adds the reference the caller receives, and fails if the entry is not an
  // nsIFile.
  return first->QueryInterface(NS_GET_IID(nsIFile), reinterpret_cast<void**>(aResult));
}

NS_IMETHODIMP nsChromeProtocolHandler::ConvertChromeURL(nsIURI* aChromeURL, nsIURI** aResult) {
  NS_ENSURE_ARG_POINTER(aChromeURL);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  PRBool isChrome = PR_FALSE;
  // The result is not looked at: isChrome starts false, so a call that leaves it alone ends in
  // NS_ERROR_INVALID_ARG.
  aChromeURL->SchemeIs("chrome", &isChrome);
  if (!isChrome) return NS_ERROR_INVALID_ARG;
  nsresult rv;
  nsCOMPtr<nsIURL> url = do_QueryInterface(aChromeURL, &rv);
  if (NS_FAILED(rv)) return NS_ERROR_MALFORMED_URI;
  nsCString host, filePath;
  url->GetHost(host);
  url->GetFilePath(filePath);
  std::string package = NS_LowerCaseASCII(host.View());
  if (package.empty()) return NS_ERROR_MALFORMED_URI;

  // The path is free of dot segments already: "/<part>/<rest>".
  std::string_view path = filePath.View();
  if (path.empty() || path[0] != '/') return NS_ERROR_MALFORMED_URI;
  path.remove_prefix(1);
  size_t slash = path.find('/');
  std::string part(path.substr(0, slash));
  std::string rest = slash == std::string_view::npos ? std::string() : std::string(path.substr(slash + 1));
  std::string folder;
  if (part == "content") {
    folder = "chrome/content/";
    if (rest.empty()) rest = package + ".xul";
  } else if (part == "locale") {
    std::string locale;
    {
      // Another thread may be setting the locale, so it is copied under the lock; the scope ends
      // before GetPackageRoot needs the same mutex.
      std::lock_guard<std::mutex> lock(mLock);
      locale = mLocale;
    }
    nsCString escaped;
    // The locale is plain text about to enter a URL, where "?" or "#" would end the path;
    // esc_Forced has "%" escaped too. The rest comes from a URL path and is not escaped again.
    NS_EscapeURL(locale.data(), PRInt32(locale.size()), esc_FileBaseName | esc_Forced | esc_AlwaysCopy, escaped);
    folder = "chrome/locale/" + escaped.Storage() + "/";
    if (rest.empty()) rest = package + ".dtd";
  } else if (part == "skin") {
    folder = "chrome/skin/classic/";
    if (rest.empty()) rest = package + ".css";
  } else {
    return NS_ERROR_MALFORMED_URI;
  }

  nsCOMPtr<nsIFile> root;
  rv = GetPackageRoot(package, getter_AddRefs(root));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIURI> rootURI;
  rv = NS_NewDirectoryURI(io, root, getter_AddRefs(rootURI));
  if (NS_FAILED(rv)) return rv;
  nsCString urlText;
  rv = rootURI->Resolve(nsCString(folder + rest), urlText);
  if (NS_FAILED(rv)) return rv;
  return io->NewURI(urlText, nullptr, nullptr, aResult);
}

NS_IMETHODIMP nsChromeProtocolHandler::SetPackageRoot(const nsACString& aPackage, nsIFile* aDirectory) {
  std::string package = NS_LowerCaseASCII(aPackage.View());
  NS_ENSURE_TRUE(!package.empty(), NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsIFile> copy;
  // A null directory removes the entry, and the package goes back to the fallback root.
  if (aDirectory) {
    // The copy shields the stored root from later changes to the caller's object, and is made
    // before the lock so that no call into it runs under mLock.
    nsresult rv = aDirectory->Clone(getter_AddRefs(copy));
    if (NS_FAILED(rv)) return rv;
  }
  std::lock_guard<std::mutex> lock(mLock);
  if (copy)
    mRoots[package] = copy;
  else
    mRoots.erase(package);
  return NS_OK;
}

NS_IMETHODIMP nsChromeProtocolHandler::GetSelectedLocale(nsACString& aLocale) {
  std::lock_guard<std::mutex> lock(mLock);
  aLocale.Assign(mLocale.data(), PRUint32(mLocale.size()));
  return NS_OK;
}

NS_IMETHODIMP nsChromeProtocolHandler::SetSelectedLocale(const nsACString& aLocale) {
  std::string_view locale = aLocale.View();
  // A locale names one folder: no separators, no dot segments.
  NS_ENSURE_TRUE(!locale.empty() && locale.find('/') == std::string_view::npos && locale != "." && locale != "..",
                 NS_ERROR_INVALID_ARG);
  std::lock_guard<std::mutex> lock(mLock);
  // Applies to URLs converted from now on; URIs already handed out keep the old folder.
  mLocale.assign(locale);
  return NS_OK;
}

// Defines the constructor function that the component entry below refers to by name.
NS_GENERIC_FACTORY_CONSTRUCTOR(nsChromeProtocolHandler)
NS_PLATFORM_COMPONENT(ChromeProtocolHandler, "Chrome Protocol Handler", NS_CHROMEPROTOCOLHANDLER_CID,
                      NS_CHROMEPROTOCOLHANDLER_CONTRACTID, nsChromeProtocolHandlerConstructor);
