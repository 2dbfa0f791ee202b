/*
 * Implements the "http" scheme for the IO service: it reports the scheme's fixed properties and
 * creates its URL and channel objects. NewURI parses a spec, relative to a base if one is given,
 * into a standard URL; NewChannel wraps such a URI in a channel that has yet to be opened. The
 * handler has no state, so calls do not depend on one another.
 */
#include "nsHttpProtocolHandler.h"

#include "nsCOMPtr.h"
#include "nsHttpChannel.h"
#include "nsIGenericFactory.h"
#include "nsPlatformComponents.h"
#include "nsStandardURL.h"

#define OV_LOG_MODULE "netwerk"

NS_IMPL_ISUPPORTS(nsHttpProtocolHandler, nsIProtocolHandler)

NS_IMETHODIMP nsHttpProtocolHandler::GetScheme(nsACString& aScheme) {
  aScheme.AssignLiteral("http");
  return NS_OK;
}

NS_IMETHODIMP nsHttpProtocolHandler::GetDefaultPort(PRInt32* aDefaultPort) {
  NS_ENSURE_ARG_POINTER(aDefaultPort);
  *aDefaultPort = 80;
  return NS_OK;
}

NS_IMETHODIMP nsHttpProtocolHandler::GetProtocolFlags(PRUint32* aProtocolFlags) {
  NS_ENSURE_ARG_POINTER(aProtocolFlags);
  *aProtocolFlags = URI_STD;
  return NS_OK;
}

NS_IMETHODIMP nsHttpProtocolHandler::NewURI(const nsACString& aSpec, const char* aOriginCharset, nsIURI* aBaseURI,
                                            nsIURI** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIStandardURL> url = new nsStandardURL();
  // The 80 must agree with GetDefaultPort, since it is the port this URL treats as its default.
  nsresult rv = url->Init(nsIStandardURL::URLTYPE_AUTHORITY, 80, aSpec, aOriginCharset, aBaseURI);
  if (NS_FAILED(rv)) return rv;
  // QueryInterface gives the caller its own reference; the local one goes when url leaves scope.
  return url->QueryInterface(NS_GET_IID(nsIURI), reinterpret_cast<void**>(aResult));
}

NS_IMETHODIMP nsHttpProtocolHandler::NewChannel(nsIURI* aURI, nsIChannel** aResult) {
  NS_ENSURE_ARG_POINTER(aURI);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsRefPtr<nsHttpChannel> channel = new nsHttpChannel();
  // If Init fails, the smart pointer frees the channel and aResult stays null.
  nsresult rv = channel->Init(aURI);
  if (NS_FAILED(rv)) return rv;
  *aResult = static_cast<nsIChannel*>(static_cast<nsIHttpChannel*>(channel.forget().take()));
  return NS_OK;
}

NS_IMETHODIMP nsHttpProtocolHandler::AllowPort(PRInt32, const char*, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_TRUE;
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsHttpProtocolHandler)
NS_PLATFORM_COMPONENT(HttpProtocolHandler, "HTTP Protocol Handler", NS_HTTPPROTOCOLHANDLER_CID,
                      NS_HTTPPROTOCOLHANDLER_CONTRACTID, nsHttpProtocolHandlerConstructor);
