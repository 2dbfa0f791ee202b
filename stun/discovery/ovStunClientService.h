// The STUN client service, `@ovelandi/network/stun-client-service;1`: runs
// one NAT discovery at a time against the added server names and keeps the
// result of the last "ovelandi-network-discovered" until
// "ovelandi-pre-work-online" or "ovelandi-network-cut". Called on one
// thread (the main thread); the discovery reports back on it.
#ifndef OV_STUN_DISCOVERY_OVSTUNCLIENTSERVICE_H_
#define OV_STUN_DISCOVERY_OVSTUNCLIENTSERVICE_H_

#include <functional>
#include <memory>
#include <vector>

#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovINetStateCallback.h"
#include "ovIMFPService.h"
#include "ovINetStateService.h"

class ovIHostInfoStructure;
class ovStunDiscovery;
class ovStunNetwork;

#define OV_STUN_PLAIN_TYPES_PREF "ovelandi.stun_plain_message_types"

class ovStunClientService final : public ovObserveSubscriber, public ovINetStateService, public ovINetStateCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVINETSTATESERVICE
  OV_DECL_OVINETSTATECALLBACK

  ovStunClientService();

  // Where discoveries get their network; tests script servers with it.
  using NetworkFactory = std::function<std::unique_ptr<ovStunNetwork>()>;
  void SetNetworkFactory(NetworkFactory aFactory) { mNetworkFactory = std::move(aFactory); }
  // The running discovery, for reading its results in tests.
  ovStunDiscovery* Discovery() const { return mDiscovery; }

 private:
  ~ovStunClientService() override;

  void EnsureObserving();
  // Around a run: the UDP transport gives up its port and takes it back.
  void StepAsideUdpTransport();
  void RestoreUdpTransport();
  static nsresult OnDropCache(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnDiscovered(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);

  std::vector<nsCString> mServerNames;
  nsRefPtr<ovStunDiscovery> mDiscovery;
  nsCOMPtr<ovINetStateCallback> mCallback;
  nsCOMPtr<ovIHostInfoStructure> mCache;
  // The UDP transport this run unbound, to bind back at its end.
  nsCOMPtr<ovIMFPService> mUnboundTransport;
  NetworkFactory mNetworkFactory;
  bool mObserving = false;
};

#endif  // OV_STUN_DISCOVERY_OVSTUNCLIENTSERVICE_H_
