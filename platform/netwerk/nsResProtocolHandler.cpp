/*
 * Serves resource URLs by rewriting them onto other URLs. The host names a root, ResolveURI swaps
 * that root for its base URI through FindSubstitution, and NewChannel lets the IO service open the
 * resulting text. Roots come from a map that mLock guards, with the application directory standing
 * behind a few built-in names. Root names are lowered before each map access, so they match
 * without case.
 */
#include "nsResProtocolHandler.h"

#include "nsDirectoryServiceDefs.h"
#include "nsIChannel.h"
#include "nsIDirectoryService.h"
#include "nsIFile.h"
#include "nsIIOService.h"
#include "nsIURL.h"
#include "nsLocalSchemeSupport.h"
#include "nsPlatformComponents.h"
#include "nsServiceManagerUtils.h"
#include "nsStandardURL.h"

#define OV_LOG_MODULE "netwerk"

NS_IMPL_ISUPPORTS(nsResProtocolHandler, nsIResProtocolHandler, nsIProtocolHandler)

NS_IMETHODIMP nsResProtocolHandler::GetScheme(nsACString& aScheme) {
  aScheme.AssignLiteral("resource");
  return NS_OK;
}

NS_IMETHODIMP nsResProtocolHandler::GetDefaultPort(PRInt32* aDefaultPort) {
  NS_ENSURE_ARG_POINTER(aDefaultPort);
  *aDefaultPort = -1;
  return NS_OK;
}

NS_IMETHODIMP nsResProtocolHandler::GetProtocolFlags(PRUint32* aProtocolFlags) {
  NS_ENSURE_ARG_POINTER(aProtocolFlags);
  *aProtocolFlags = URI_STD;
  return NS_OK;
}

NS_IMETHODIMP nsResProtocolHandler::NewURI(const nsACString& aSpec, const char* aOriginCharset, nsIURI* aBaseURI,
                                           nsIURI** aResult) {
  return NS_NewStandardURI(nsIStandardURL::URLTYPE_STANDARD, aSpec, aOriginCharset, aBaseURI, aResult);
}

NS_IMETHODIMP nsResProtocolHandler::NewChannel(nsIURI* aURI, nsIChannel** aResult) {
  NS_ENSURE_ARG_POINTER(aURI);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCString urlText;
  nsresult rv = ResolveURI(aURI, urlText);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIChannel> channel;
  rv = io->NewChannel(urlText, nullptr, nullptr, getter_AddRefs(channel));
  if (NS_FAILED(rv)) return rv;
  // The channel was made from the resolved text; this puts the resource URI back as the one it was
  // asked for.
  rv = channel->SetOriginalURI(aURI);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = channel.forget().take();
  return NS_OK;
}

NS_IMETHODIMP nsResProtocolHandler::AllowPort(PRInt32 aPort, const char* aScheme, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  return NS_OK;
}

// Registers or replaces a root; a null aBaseURI removes it, after which app, gre and the empty
// root fall back to the application directory.
NS_IMETHODIMP nsResProtocolHandler::SetSubstitution(const nsACString& aRoot, nsIURI* aBaseURI) {
  std::string root = NS_LowerCaseASCII(aRoot.View());
  nsCOMPtr<nsIURI> base;
  if (aBaseURI) {
    // A copy of its own, as a directory: paths resolve below it.
    nsresult rv = aBaseURI->Clone(getter_AddRefs(base));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIURL> url = do_QueryInterface(base);
    // A base that is not an nsIURL is stored as cloned, without the slash handling.
    if (url) {
      nsCString filePath;
      url->GetFilePath(filePath);
      url->SetQuery(EmptyCString());
      url->SetRef(EmptyCString());
      // With /a/b as base path, ./x would resolve to /a/x; with /a/b/ it gives /a/b/x.
      if (filePath.IsEmpty() || filePath.Last() != '/') {
        filePath.Append('/');
        rv = url->SetFilePath(filePath);
        if (NS_FAILED(rv)) return rv;
      }
    }
  }
  // Taken late, so that no cloning or path editing runs under the lock.
  std::lock_guard<std::mutex> lock(mLock);
  if (base)
    mSubstitutions[root] = base;
  else
    mSubstitutions.erase(root);
  return NS_OK;
}

// aRoot must already be lower case. A substitution wins over the built-in names.
nsresult nsResProtocolHandler::FindSubstitution(const std::string& aRoot, nsIURI** aResult) {
  {
    // The lock covers the lookup alone: mLock is not recursive, so a service below that called
    // back into this handler would deadlock if it were still held.
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mSubstitutions.find(aRoot);
    if (it != mSubstitutions.end()) return it->second.CopyTo(aResult);
  }
  if (!aRoot.empty() && aRoot != "app" && aRoot != "gre") return NS_ERROR_NOT_AVAILABLE;
  nsresult rv;
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  // Reported like an unknown root, whatever the directory service said.
  if (NS_FAILED(rv)) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsIFile> appDir;
  rv = directories->Get(NS_APP_RESOURCE_APP_DIR, NS_GET_IID(nsIFile), getter_AddRefs(appDir));
  if (NS_FAILED(rv)) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Built anew on each call and not stored in the map.
  return NS_NewDirectoryURI(io, appDir, aResult);
}

// Sees the map alone: for gre without a substitution this fails, although ResolveURI can still
// succeed.
NS_IMETHODIMP nsResProtocolHandler::GetSubstitution(const nsACString& aRoot, nsIURI** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mSubstitutions.find(NS_LowerCaseASCII(aRoot.View()));
  if (it == mSubstitutions.end()) return NS_ERROR_NOT_AVAILABLE;
  return it->second.CopyTo(aResult);
}

NS_IMETHODIMP nsResProtocolHandler::HasSubstitution(const nsACString& aRoot, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::lock_guard<std::mutex> lock(mLock);
  *aResult = mSubstitutions.count(NS_LowerCaseASCII(aRoot.View())) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// For host GRE and path /res/a.css the root is gre and the relative path ./res/a.css; a base with
// the path /app/ then yields /app/res/a.css.
NS_IMETHODIMP nsResProtocolHandler::ResolveURI(nsIURI* aResourceURI, nsACString& aResult) {
  NS_ENSURE_ARG_POINTER(aResourceURI);
  nsresult rv;
  nsCOMPtr<nsIURL> url = do_QueryInterface(aResourceURI, &rv);
  if (NS_FAILED(rv)) return NS_ERROR_MALFORMED_URI;
  nsCString host, filePath;
  url->GetHost(host);
  url->GetFilePath(filePath);
  nsCOMPtr<nsIURI> base;
  rv = FindSubstitution(NS_LowerCaseASCII(host.View()), getter_AddRefs(base));
  if (NS_FAILED(rv)) return rv;
  // The path has no dot segments left; without its leading slashes and
  // behind "./" it is a relative path that cannot leave the base nor read
  // as a scheme.
  std::string_view rest = filePath.View();
  while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  nsCString relative("./");
  relative.Append(rest);
  return base->Resolve(relative, aResult);
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsResProtocolHandler)
NS_PLATFORM_COMPONENT(ResProtocolHandler, "Resource Protocol Handler", NS_RESPROTOCOLHANDLER_CID,
                      NS_RESPROTOCOLHANDLER_CONTRACTID, nsResProtocolHandlerConstructor);
