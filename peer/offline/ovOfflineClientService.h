// `@ovelandi/network/offline-client-service`: asks the hubs' offline store
// for what it kept for this peer each time the network comes up (at once
// the first time, 20 to 50 s later on a reconnection), and tells the
// packet input channels waiting in its registry (ovIOfflineClientService in
// the network context's interface registry) when the delivery is over.
// Topics and the timer run on the main thread, packets on the dispatcher's
// thread; the waiters and the delays are under mLock, which is released
// before anyone is called.
#ifndef OV_PEER_OFFLINE_OVOFFLINECLIENTSERVICE_H_
#define OV_PEER_OFFLINE_OVOFFLINECLIENTSERVICE_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsString.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovIPacketChannelService.h"
#include "ovIPacketReceiveListener.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovINetworkContext;
class ovIRandomGenerator;
class ovITimer;

#define OV_OFFLINECLIENTSERVICE_CONTRACTID "@ovelandi/network/offline-client-service"
#define OV_OFFLINE_CLIENT_SERVICE_NAMESPACE "urn:Ovelandi:Offline.Client.Service"
#define OV_OFFLINE_HUB_SERVICE_NAMESPACE "urn:Ovelandi:Offline.Hub.Service"

class ovOfflineClientService final : public ovINetworkService,
                                     public ovIOfflineClientService,
                                     public ovIPacketReceiveListener,
                                     public nsIObserver,
                                     public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext* aContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;
  NS_IMETHOD AddOfflineReceiveListener(ovIOfflineReceiveListener* aListener) override;
  NS_IMETHOD RemoveOfflineReceiveListener(ovIOfflineReceiveListener* aListener) override;
  OV_DECL_OVIPACKETRECEIVELISTENER
  NS_DECL_NSIOBSERVER
  OV_DECL_OVITIMERCALLBACK

  ovOfflineClientService();

  // Sends "ReceiveOffline" to the offline store now.
  nsresult ReceiveOffline();

  // Seams for the tests (null: the services).
  void SetTimer(ovITimer* aTimer);
  void SetRandom(ovIRandomGenerator* aRandom);
  PRUint32 NextDelay();

 private:
  ~ovOfflineClientService() override = default;
  void DrawNextDelay();
  void CancelPlanned();

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCString mNamespace;
  PRUint32 mNextDelay = 0;
  nsCOMPtr<ovITimerHandle> mPlanned;
  std::vector<nsCOMPtr<ovIOfflineReceiveListener>> mWaiters;
  nsCOMPtr<ovITimer> mTimer;
  nsCOMPtr<ovIRandomGenerator> mRandom;
  bool mObserving = false;
};

#endif  // OV_PEER_OFFLINE_OVOFFLINECLIENTSERVICE_H_
