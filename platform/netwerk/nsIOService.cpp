/*
 * Turns specs into URIs and URIs into channels by finding the protocol handler registered for a
 * scheme and passing the work to it. NewChannel runs the whole path: NewURI takes the scheme from
 * the spec or the base URI and asks that scheme's handler for a URI, then NewChannelFromURI checks
 * the port with AllowPort before the handler makes the channel. Both steps fall back to the
 * external protocol handler for schemes without one of their own, while flags, file URIs and port
 * consent need the scheme's own handler. The only state is the atomic offline flag, whose changes
 * go out through the observer service.
 */
#include "nsIOService.h"

#include <algorithm>

#include "nsIChannel.h"
#include "nsIFileProtocolHandler.h"
#include "nsIObserverService.h"
#include "nsIURI.h"
#include "nsPlatformComponents.h"
#include "nsServiceManagerUtils.h"
#include "nsURLParser.h"

#define OV_LOG_MODULE "netwerk"

namespace {

// Well-known ports of other services: a request written for one protocol
// and sent to a mail or name server can make it act (the classic
// cross-protocol attack), so they take the scheme's explicit consent.
const PRInt32 kRestrictedPorts[] = {1,   7,   9,   11,  13,  15,  17,  19,  20,  21,  22,  23,  25,  37,
                                    42,  43,  53,  77,  79,  87,  95,  101, 102, 103, 104, 109, 110, 111,
                                    113, 115, 117, 119, 123, 135, 139, 143, 179, 389, 465, 512, 513, 514,
                                    515, 526, 530, 531, 532, 540, 556, 563, 587, 601, 636, 993, 995, 2049,
                                    4045, 6000};

// Changes only A to Z by adding 32 ('H' 72 becomes 'h' 104), so the result does not depend on the
// locale and other bytes pass through unchanged.
std::string LowerCase(std::string_view aText) {
  std::string out(aText);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

void Notify(nsISupports* aSubject, const char* aTopic, const char16_t* aData) {
  // Without an observer service the notice is dropped silently; callers go on as if it had been
  // delivered.
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (observers) observers->NotifyObservers(aSubject, aTopic, aData);
}

}  // namespace

NS_IMPL_ISUPPORTS(nsIOService, nsIIOService)

NS_IMETHODIMP nsIOService::GetProtocolHandler(const char* aScheme, nsIProtocolHandler** aResult) {
  NS_ENSURE_ARG_POINTER(aScheme);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // Checked before the text becomes part of a contract ID, so a malformed scheme never reaches the
  // service manager.
  if (!nsURLParser::IsValidScheme(aScheme)) return NS_ERROR_UNKNOWN_PROTOCOL;
  // Handlers are looked up in lower case, so "HTTP" and "http" give the same service.
  std::string contract = NS_NETWORK_PROTOCOL_CONTRACTID_PREFIX + LowerCase(aScheme);
  nsCOMPtr<nsIProtocolHandler> handler = do_GetService(contract.c_str());
  if (!handler) return NS_ERROR_UNKNOWN_PROTOCOL;
  *aResult = handler.forget().take();
  return NS_OK;
}

nsresult nsIOService::GetHandlerOrDefault(const std::string& aScheme, nsIProtocolHandler** aResult) {
  nsresult rv = GetProtocolHandler(aScheme.c_str(), aResult);
  // Any failure leads to the fallback, an invalid scheme included. GetProtocolHandler has left the
  // result null by then, so no reference is overwritten.
  if (NS_SUCCEEDED(rv)) return rv;
  nsCOMPtr<nsIProtocolHandler> fallback = do_GetService(NS_EXTERNALPROTOCOLHANDLER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return NS_ERROR_UNKNOWN_PROTOCOL;
  *aResult = fallback.forget().take();
  return NS_OK;
}

NS_IMETHODIMP nsIOService::GetProtocolFlags(const char* aScheme, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<nsIProtocolHandler> handler;
  // Uses the strict lookup: a scheme without its own handler gives an error, not the fallback
  // handler's flags.
  nsresult rv = GetProtocolHandler(aScheme, getter_AddRefs(handler));
  if (NS_FAILED(rv)) return rv;
  return handler->GetProtocolFlags(aResult);
}

NS_IMETHODIMP nsIOService::NewURI(const nsACString& aSpec, const char* aOriginCharset, nsIURI* aBaseURI,
                                  nsIURI** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCString scheme;
  // A scheme in the spec wins over the base's. "page.html" has none, so with an http base it goes
  // to the http handler, which gets the base as well.
  nsresult rv = ExtractScheme(aSpec, scheme);
  if (NS_FAILED(rv)) {
    // A relative reference: the base decides which handler reads it.
    if (!aBaseURI) return NS_ERROR_MALFORMED_URI;
    rv = aBaseURI->GetScheme(scheme);
    if (NS_FAILED(rv)) return rv;
  }
  nsCOMPtr<nsIProtocolHandler> handler;
  rv = GetHandlerOrDefault(std::string(scheme.View()), getter_AddRefs(handler));
  if (NS_FAILED(rv)) return rv;
  return handler->NewURI(aSpec, aOriginCharset, aBaseURI, aResult);
}

NS_IMETHODIMP nsIOService::NewFileURI(nsIFile* aFile, nsIURI** aResult) {
  NS_ENSURE_ARG_POINTER(aFile);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIProtocolHandler> handler;
  nsresult rv = GetProtocolHandler("file", getter_AddRefs(handler));
  if (NS_FAILED(rv)) return rv;
  // NewFileURI belongs to the file handler's own interface, so a "file" handler without that
  // interface makes the call fail here.
  nsCOMPtr<nsIFileProtocolHandler> fileHandler = do_QueryInterface(handler, &rv);
  if (NS_FAILED(rv)) return rv;
  return fileHandler->NewFileURI(aFile, aResult);
}

NS_IMETHODIMP nsIOService::NewChannelFromURI(nsIURI* aURI, nsIChannel** aResult) {
  NS_ENSURE_ARG_POINTER(aURI);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCString scheme;
  nsresult rv = aURI->GetScheme(scheme);
  if (NS_FAILED(rv)) return rv;
  // No FTP client here.
  if (LowerCase(scheme.get()) == "ftp") return NS_ERROR_NOT_IMPLEMENTED;
  PRInt32 port = -1;
  // A port of -1 means the URI names none, and a URI whose GetPort fails has none to check; both
  // skip the test. An explicit port is checked before a handler is asked for a channel.
  if (NS_SUCCEEDED(aURI->GetPort(&port)) && port != -1) {
    PRBool allowed = PR_FALSE;
    rv = AllowPort(port, scheme.get(), &allowed);
    if (NS_FAILED(rv)) return rv;
    if (!allowed) return NS_ERROR_PORT_ACCESS_NOT_ALLOWED;
  }
  nsCOMPtr<nsIProtocolHandler> handler;
  rv = GetHandlerOrDefault(std::string(scheme.View()), getter_AddRefs(handler));
  if (NS_FAILED(rv)) return rv;
  return handler->NewChannel(aURI, aResult);
}

NS_IMETHODIMP nsIOService::NewChannel(const nsACString& aSpec, const char* aOriginCharset, nsIURI* aBaseURI,
                                      nsIChannel** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIURI> uri;
  nsresult rv = NewURI(aSpec, aOriginCharset, aBaseURI, getter_AddRefs(uri));
  if (NS_FAILED(rv)) return rv;
  return NewChannelFromURI(uri, aResult);
}

NS_IMETHODIMP nsIOService::GetOffline(PRBool* aOffline) {
  NS_ENSURE_ARG_POINTER(aOffline);
  *aOffline = mOffline.load() ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsIOService::SetOffline(PRBool aOffline) {
  bool offline = aOffline != PR_FALSE;
  if (offline) {
    // Keeps a repeated call from announcing the change again. The first notice goes out before the
    // flag changes, so its observers still read the service as online.
    if (mOffline.load()) return NS_OK;
    Notify(static_cast<nsIIOService*>(this), "network:offline-about-to-go-offline", u"offline");
    // The exchange lets just one of several racing callers see the change and send the final
    // notice.
    if (mOffline.exchange(true)) return NS_OK;
    Notify(static_cast<nsIIOService*>(this), "network:offline-status-changed", u"offline");
  } else {
    // Going online has no advance notice; observers hear of it once the flag is already clear.
    if (!mOffline.exchange(false)) return NS_OK;
    Notify(static_cast<nsIIOService*>(this), "network:offline-status-changed", u"online");
  }
  return NS_OK;
}

NS_IMETHODIMP nsIOService::AllowPort(PRInt32 aPort, const char* aScheme, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  if (aPort == -1) {
    *aResult = PR_TRUE;
    return NS_OK;
  }
  // A refusal is told through the result, not the return value: port 70000 gives NS_OK and
  // PR_FALSE.
  if (aPort < 1 || aPort > 65535) return NS_OK;
  if (std::find(std::begin(kRestrictedPorts), std::end(kRestrictedPorts), aPort) == std::end(kRestrictedPorts)) {
    *aResult = PR_TRUE;
    return NS_OK;
  }
  if (!aScheme) return NS_OK;
  // A listed port needs the consent of the scheme's own handler. For port 25 with "http" the http
  // handler decides; a missing scheme or handler, or a failed call, leaves the answer at PR_FALSE.
  nsCOMPtr<nsIProtocolHandler> handler;
  if (NS_FAILED(GetProtocolHandler(aScheme, getter_AddRefs(handler)))) return NS_OK;
  PRBool allowed = PR_FALSE;
  if (NS_SUCCEEDED(handler->AllowPort(aPort, aScheme, &allowed))) *aResult = allowed ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsIOService::ExtractScheme(const nsACString& aUrlString, nsACString& aResult) {
  std::string_view text = aUrlString.View();
  size_t begin = 0;
  while (begin < text.size() && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  text = text.substr(begin);
  size_t length = nsURLParser::SchemeLength(text);
  if (!length) return NS_ERROR_MALFORMED_URI;
  std::string scheme = LowerCase(text.substr(0, length));
  aResult.Assign(scheme.data(), PRUint32(scheme.size()));
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsIOService)
NS_PLATFORM_COMPONENT(IOService, "IO Service", NS_IOSERVICE_CID, NS_IOSERVICE_CONTRACTID,
                      nsIOServiceConstructor);
