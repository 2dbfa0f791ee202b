// The IO service ("@mozilla.org/network/io-service;1"): makes URIs and
// channels through the protocol handler of each scheme. A scheme's handler
// is the component "@mozilla.org/network/protocol;1?name=<scheme>"; a
// scheme without one gets the default handler (simple URIs, no channels:
// NS_ERROR_UNKNOWN_PROTOCOL). A relative URL text takes the scheme of its base
// URI; without a base it is NS_ERROR_MALFORMED_URI. Usable from any thread.
#ifndef OV_PLATFORM_NSIIOSERVICE_H_
#define OV_PLATFORM_NSIIOSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIChannel;
class nsIFile;
class nsIProtocolHandler;
class nsIURI;

#define NS_IIOSERVICE_IID \
  { 0xbddeda3f, 0x9020, 0x4d12, { 0x8c, 0x70, 0x98, 0x4e, 0xe9, 0xf7, 0x93, 0x5e } }

class nsIIOService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IIOSERVICE_IID)

  // The scheme's own handler: NS_ERROR_UNKNOWN_PROTOCOL when there is none
  // (the default handler is not handed out here).
  NS_IMETHOD GetProtocolHandler(const char* aScheme, nsIProtocolHandler** aResult) = 0;
  NS_IMETHOD GetProtocolFlags(const char* aScheme, PRUint32* aResult) = 0;
  NS_IMETHOD NewURI(const nsACString& aSpec, const char* aOriginCharset, nsIURI* aBaseURI,
                    nsIURI** aResult) = 0;
  NS_IMETHOD NewFileURI(nsIFile* aFile, nsIURI** aResult) = 0;
  // A port the URI names must pass AllowPort (else
  // NS_ERROR_PORT_ACCESS_NOT_ALLOWED).
  NS_IMETHOD NewChannelFromURI(nsIURI* aURI, nsIChannel** aResult) = 0;
  NS_IMETHOD NewChannel(const nsACString& aSpec, const char* aOriginCharset, nsIURI* aBaseURI,
                        nsIChannel** aResult) = 0;
  // Nothing here goes out to a network; the flag is kept for callers and
  // changes are announced with "network:offline-status-changed" (data
  // "offline" / "online") after "network:offline-about-to-go-offline".
  NS_IMETHOD GetOffline(PRBool* aOffline) = 0;
  NS_IMETHOD SetOffline(PRBool aOffline) = 0;
  // False for ports outside 1..65535 and for well-known ports of other
  // services (smtp, pop3 ...) unless the scheme's handler allows them; -1
  // (no port) is always allowed.
  NS_IMETHOD AllowPort(PRInt32 aPort, const char* aScheme, PRBool* aResult) = 0;
  // The URL text's scheme in lower case (leading spaces and controls skipped);
  // NS_ERROR_MALFORMED_URI when it has none.
  NS_IMETHOD ExtractScheme(const nsACString& aUrlString, nsACString& aResult) = 0;
};

#define NS_DECL_NSIIOSERVICE                                                                  \
  NS_IMETHOD GetProtocolHandler(const char* aScheme, nsIProtocolHandler** aResult) override;  \
  NS_IMETHOD GetProtocolFlags(const char* aScheme, PRUint32* aResult) override;               \
  NS_IMETHOD NewURI(const nsACString& aSpec, const char* aOriginCharset, nsIURI* aBaseURI,    \
                    nsIURI** aResult) override;                                               \
  NS_IMETHOD NewFileURI(nsIFile* aFile, nsIURI** aResult) override;                           \
  NS_IMETHOD NewChannelFromURI(nsIURI* aURI, nsIChannel** aResult) override;                  \
  NS_IMETHOD NewChannel(const nsACString& aSpec, const char* aOriginCharset, nsIURI* aBaseURI, \
                        nsIChannel** aResult) override;                                       \
  NS_IMETHOD GetOffline(PRBool* aOffline) override;                                           \
  NS_IMETHOD SetOffline(PRBool aOffline) override;                                            \
  NS_IMETHOD AllowPort(PRInt32 aPort, const char* aScheme, PRBool* aResult) override;         \
  NS_IMETHOD ExtractScheme(const nsACString& aUrlString, nsACString& aResult) override;

#endif  // OV_PLATFORM_NSIIOSERVICE_H_
