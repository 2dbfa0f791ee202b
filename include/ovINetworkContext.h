// The network context, `@ovelandi/network/network-context;1` (a service):
// holds the settings the start-up chain gives it, is started on a port
// with the user's credentials by Init and closes every connection and
// stops its threads with Close. Only what the start-up chain calls is
// declared so far; the context itself adds the rest of its interface.
// SetLocalAddress takes empty text or a numeric address (anything else:
// NS_ERROR_INVALID_ARG). Main thread only.
#ifndef OV_INCLUDE_OVINETWORKCONTEXT_H_
#define OV_INCLUDE_OVINETWORKCONTEXT_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIUserCredentials;

#define OV_NETWORKCONTEXT_CONTRACTID "@ovelandi/network/network-context;1"
#define OV_INETWORKCONTEXT_IID \
  { 0x5ecf2a3a, 0x28ad, 0x4cd6, { 0x90, 0xc1, 0x5f, 0x50, 0x4b, 0x99, 0x5b, 0xad } }

class ovINetworkContext : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_INETWORKCONTEXT_IID)

  NS_IMETHOD SetBufferLevel(PRInt32 aLevel) = 0;
  NS_IMETHOD SetLocalAddress(const nsACString& aAddress) = 0;
  NS_IMETHOD SetHttpsTunnellingPort(PRInt32 aPort) = 0;
  NS_IMETHOD SetReuseAddress(PRBool aReuse) = 0;
  NS_IMETHOD Init(ovIUserCredentials* aCredentials, PRInt32 aPort) = 0;
  NS_IMETHOD Close() = 0;
};

#define OV_DECL_OVINETWORKCONTEXT                                          \
  NS_IMETHOD SetBufferLevel(PRInt32 aLevel) override;                      \
  NS_IMETHOD SetLocalAddress(const nsACString& aAddress) override;         \
  NS_IMETHOD SetHttpsTunnellingPort(PRInt32 aPort) override;               \
  NS_IMETHOD SetReuseAddress(PRBool aReuse) override;                      \
  NS_IMETHOD Init(ovIUserCredentials* aCredentials, PRInt32 aPort) override; \
  NS_IMETHOD Close() override;

#endif  // OV_INCLUDE_OVINETWORKCONTEXT_H_
