/*
 * Creates URIs for schemes that have no handler of their own and refuses to open channels for
 * them. It also answers whether an outside application takes a scheme, from one table shared by
 * the whole process. NS_SetExternalAppForScheme changes that table and ExternalAppExistsForScheme
 * reads it, both under its mutex and with the scheme put in lower case.
 */
#include "nsExternalProtocolHandler.h"

#include <mutex>
#include <set>
#include <string>

#include "nsCOMPtr.h"
#include "nsIURI.h"
#include "nsPlatformComponents.h"
#include "nsSimpleURI.h"

#define OV_LOG_MODULE "netwerk"

namespace {

struct AppSchemes {
  std::mutex mMutex;
  std::set<std::string> mSchemes{"http", "https", "ftp", "mailto"};
};

// Created on first use and never deleted, so the table stays usable while other static objects are
// being destroyed at exit.
AppSchemes& Schemes() {
  static AppSchemes* schemes = new AppSchemes();
  return *schemes;
}

// Shifts only A to Z, by the ASCII distance of 32 ('A' 65 to 'a' 97), so the locale has no say in
// which schemes match.
std::string Lower(const nsACString& aScheme) {
  std::string s(aScheme.BeginReading(), aScheme.Length());
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

}  // namespace

// Adding a scheme already present or removing an absent one changes nothing. The built-in entries
// can be removed like the others.
void NS_SetExternalAppForScheme(const nsACString& aScheme, PRBool aExists) {
  AppSchemes& schemes = Schemes();
  std::lock_guard<std::mutex> lock(schemes.mMutex);
  if (aExists) schemes.mSchemes.insert(Lower(aScheme));
  else schemes.mSchemes.erase(Lower(aScheme));
}

NS_IMPL_ISUPPORTS(nsExternalProtocolHandler, nsIExternalProtocolHandler, nsIProtocolHandler)

NS_IMETHODIMP nsExternalProtocolHandler::GetScheme(nsACString& aScheme) {
  aScheme.AssignLiteral("default");
  return NS_OK;
}

NS_IMETHODIMP nsExternalProtocolHandler::GetDefaultPort(PRInt32* aDefaultPort) {
  NS_ENSURE_ARG_POINTER(aDefaultPort);
  *aDefaultPort = -1;
  return NS_OK;
}

NS_IMETHODIMP nsExternalProtocolHandler::GetProtocolFlags(PRUint32* aProtocolFlags) {
  NS_ENSURE_ARG_POINTER(aProtocolFlags);
  *aProtocolFlags = URI_NORELATIVE | URI_NOAUTH;
  return NS_OK;
}

NS_IMETHODIMP nsExternalProtocolHandler::NewURI(const nsACString& aSpec, const char* aOriginCharset,
                                                nsIURI* aBaseURI, nsIURI** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCString urlText(aSpec);
  // With a base, the resolved text replaces the copy of aSpec; without one, aSpec must stand as a
  // URI by itself.
  if (aBaseURI) {
    nsresult rv = aBaseURI->Resolve(aSpec, urlText);
    if (NS_FAILED(rv)) return rv;
  }
  nsCOMPtr<nsIURI> uri = new nsSimpleURI();
  nsresult rv = uri->SetSpec(urlText);
  // On failure the smart pointer releases the new URI and *aResult stays null.
  if (NS_FAILED(rv)) return rv;
  *aResult = uri.forget().take();
  return NS_OK;
}

NS_IMETHODIMP nsExternalProtocolHandler::NewChannel(nsIURI* aURI, nsIChannel** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  return NS_ERROR_UNKNOWN_PROTOCOL;
}

NS_IMETHODIMP nsExternalProtocolHandler::AllowPort(PRInt32 aPort, const char* aScheme, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsExternalProtocolHandler::ExternalAppExistsForScheme(const nsACString& aScheme, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  AppSchemes& schemes = Schemes();
  std::lock_guard<std::mutex> lock(schemes.mMutex);
  *aResult = schemes.mSchemes.count(Lower(aScheme)) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsExternalProtocolHandler)
NS_PLATFORM_COMPONENT(ExternalProtocolHandler, "Default Protocol Handler", NS_EXTERNALPROTOCOLHANDLER_CID,
                      NS_EXTERNALPROTOCOLHANDLER_CONTRACTID, nsExternalProtocolHandlerConstructor);
