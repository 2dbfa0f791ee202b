// `@ovelandi/peer/online-service;1`: takes this peer online through a hub
// (features, UPnP, STUN beside the hub query, hub test, upload, bind) and
// plans reconnections after failures. Calls come on the main thread
// (topics, timers), the socket thread (Restart(0)) and the threads the
// network services complete on; every field is under mLock, which is never
// held while another service is called, except to arm or cancel the
// reconnect timer.
#ifndef OV_PEER_ONLINE_OVONLINESERVICE_H_
#define OV_PEER_ONLINE_OVONLINESERVICE_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsString.h"
#include "ovIHubInfoClientService.h"
#include "ovIHubTie.h"
#include "ovINetStateCallback.h"
#include "ovIOnlineService.h"
#include "ovIOperationListener.h"
#include "ovITimerCallback.h"

class ovINetStateService;
class ovINetworkContext;
class ovIRandomGenerator;
class ovITimer;
class ovITimerHandle;
class ovIHostInfoStructure;

class ovOnlineService final : public ovIOnlineService,
                              public ovIOperationListener,
                              public nsIObserver,
                              public ovINetStateCallback,
                              public ovIHubInfoListener,
                              public ovIHubConnectorOwner,
                              public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIONLINESERVICE
  OV_DECL_OVIOPERATIONLISTENER
  NS_DECL_NSIOBSERVER
  OV_DECL_OVINETSTATECALLBACK
  OV_DECL_OVIHUBINFOLISTENER
  OV_DECL_OVITIMERCALLBACK
  NS_IMETHOD OnHubConnectorFinished(ovIHubConnector* aConnector, nsresult aStatus) override;

  ovOnlineService();

  // Seams for the tests: the timer and random generator used in place of
  // the services (null: the services).
  void SetTimer(ovITimer* aTimer);
  void SetRandom(ovIRandomGenerator* aRandom);
  // The delay the next random retry would draw from aRandomValue.
  PRUint32 DelayFor(PRUint32 aRandomValue);
  PRInt32 ImmediateRetries();
  PRUint32 Dispersion();
  bool ReconnectPending();

  static constexpr PRUint32 kDefaultDispersion = 90000;
  static constexpr PRInt32 kImmediateRetries = 10;

 private:
  ~ovOnlineService() override;

  void ConnectStep();
  nsresult ScheduleConnect(PRUint32 aDelayMs);
  nsresult RandomDelay(PRUint32* aDelay);
  void FailureHandling();
  void StartStun();
  nsresult HubConnected();
  void DirectAccess(ovIHostInfoStructure* aSetup);
  nsresult Bind();
  nsresult NetworkUp();
  void Notify(const char* aTopic);
  void ShowMaintenanceAlert();
  void OnFeatures();
  nsresult OnPortsOpened(nsISupports* aSubject, nsresult aStatus);
  nsresult OnUploaded(nsresult aStatus);
  nsresult OnTie(nsISupports* aSubject, nsresult aStatus);
  void DropTie();
  void ClearInvalidHubs();
  nsCOMPtr<ovINetworkContext> Context();
  nsCOMPtr<ovITimer> Timer();

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCOMPtr<ovINetStateService> mStun;
  nsCOMPtr<ovITimer> mTimer;
  nsCOMPtr<ovIRandomGenerator> mRandom;
  nsCString mHubsIdentity;
  nsCString mHubName;
  bool mConnecting = false;
  bool mBound = false;
  bool mHubConnected = false;
  bool mGoingOffline = false;
  bool mReconnectDeferred = false;
  bool mUpnpSucceeded = false;
  int mStunState = 0;
  std::vector<nsCOMPtr<ovIHubConnector>> mConnectors;
  nsCOMPtr<ovIHubTieHandle> mHubTie;
  nsCOMPtr<ovITimerHandle> mReconnectTimer;
  PRUint32 mDispersion = kDefaultDispersion;
  bool mDispersionOnly = false;
  PRInt32 mImmediateRetries = 0;
  bool mPlainPeer = true;
  bool mObserving = false;
};

#endif  // OV_PEER_ONLINE_OVONLINESERVICE_H_
