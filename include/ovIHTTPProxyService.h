// The shared state of the "httpproxy" mechanism,
// `@ovelandi/tcp/httpproxy-queuing-service;1` (a service): the queue that
// lets one attempt at a time talk to the proxy, the last working
// "Proxy-Authorization" value per proxy, and the identities and
// authenticator session state per proxy and realm (backed by the
// platform's HTTP authentication cache and password manager).
//
// Keys: the proxy key is the proxy's host, ":" and port; the identity key
// is the proxy key and, for a non-empty realm, " (", the realm and ")" —
// the password realm under which the credentials prompt saves a login.
// Identities, their session state and the saved login are all kept and
// forgotten under the identity key.
//
// Null arguments: NS_ERROR_NULL_POINTER; table operations before Init:
// NS_ERROR_NOT_INITIALIZED. Any thread (a lock guards the tables; the
// queue, the cache and the password manager are called without it).
#ifndef OV_INCLUDE_OVIHTTPPROXYSERVICE_H_
#define OV_INCLUDE_OVIHTTPPROXYSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIProxyInfo;
class ovIQueueItem;
class ovHTTPProxyIdentity;

#define OV_HTTPPROXYSERVICE_CONTRACTID "@ovelandi/tcp/httpproxy-queuing-service;1"
#define OV_IHTTPPROXYSERVICE_IID \
  { 0x7f05ced7, 0xf5c8, 0x4a4a, { 0xa8, 0xbf, 0x24, 0x48, 0xd3, 0xa1, 0x16, 0xce } }

class ovIHTTPProxyService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHTTPPROXYSERVICE_IID)

  // Makes the queue (one active item, no capacity limit) and the tables
  // when missing; a second Init keeps them.
  NS_IMETHOD Init() = 0;
  // The item adds itself to the queue; it is told OnActivated in turn.
  NS_IMETHOD AddMechanism(ovIQueueItem* aItem) = 0;
  // Takes the item out, which activates the next one.
  NS_IMETHOD RemoveMechanism(ovIQueueItem* aItem) = 0;
  // The identity into the authentication cache; its session state kept.
  NS_IMETHOD StoreIdentity(nsIProxyInfo* aProxy, ovHTTPProxyIdentity* aIdentity) = 0;
  // Forgets the identity of that realm and user name: the saved login,
  // the cached identity and the session state.
  NS_IMETHOD ClearIdentity(nsIProxyInfo* aProxy, const nsACString& aRealm, const nsAString& aUser) = 0;
  // The identity the cache, else the password manager, holds (user name
  // and password empty when neither has one), with its session state.
  NS_IMETHOD FindIdentity(nsIProxyInfo* aProxy, const nsACString& aRealm, PRBool aIdentityIncludesDomain,
                          ovHTTPProxyIdentity** aIdentity) = 0;
  NS_IMETHOD SetCredentials(nsIProxyInfo* aProxy, const nsACString& aCredentials) = 0;
  NS_IMETHOD ClearCredentials(nsIProxyInfo* aProxy) = 0;
  // Empty when none is cached.
  NS_IMETHOD GetCredentials(nsIProxyInfo* aProxy, nsACString& aCredentials) = 0;
  // "DOMAIN\user": the domain before the first backslash (when it is not
  // the first character) and the user after it.
  NS_IMETHOD SplitDomainUser(nsAString& aUser, nsAString& aDomain) = 0;
  // The scheme is the text before the first space; the realm follows
  // "realm=" (any case), unquoted.
  NS_IMETHOD ParseChallenge(const nsACString& aChallenge, nsACString& aScheme, nsACString& aRealm) = 0;
};

#define OV_DECL_OVIHTTPPROXYSERVICE                                                                           \
  NS_IMETHOD Init() override;                                                                                 \
  NS_IMETHOD AddMechanism(ovIQueueItem* aItem) override;                                                      \
  NS_IMETHOD RemoveMechanism(ovIQueueItem* aItem) override;                                                   \
  NS_IMETHOD StoreIdentity(nsIProxyInfo* aProxy, ovHTTPProxyIdentity* aIdentity) override;                    \
  NS_IMETHOD ClearIdentity(nsIProxyInfo* aProxy, const nsACString& aRealm, const nsAString& aUser) override;  \
  NS_IMETHOD FindIdentity(nsIProxyInfo* aProxy, const nsACString& aRealm, PRBool aIdentityIncludesDomain,      \
                          ovHTTPProxyIdentity** aIdentity) override;                                          \
  NS_IMETHOD SetCredentials(nsIProxyInfo* aProxy, const nsACString& aCredentials) override;                   \
  NS_IMETHOD ClearCredentials(nsIProxyInfo* aProxy) override;                                                 \
  NS_IMETHOD GetCredentials(nsIProxyInfo* aProxy, nsACString& aCredentials) override;                         \
  NS_IMETHOD SplitDomainUser(nsAString& aUser, nsAString& aDomain) override;                                  \
  NS_IMETHOD ParseChallenge(const nsACString& aChallenge, nsACString& aScheme, nsACString& aRealm) override;

#endif  // OV_INCLUDE_OVIHTTPPROXYSERVICE_H_
