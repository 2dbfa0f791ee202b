// The root network service (see ovINetworkContext.h). mLock guards the run
// state, the work-online flags and this host's setup with its subscribers;
// it is never held while observers or listeners are called. The interface
// registry has its own lock; the integer settings are atomic.
#ifndef OV_NETWORK_CONTEXT_SRC_OVNETWORKCONTEXT_H_
#define OV_NETWORK_CONTEXT_SRC_OVNETWORKCONTEXT_H_

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovWeakReferenceSupport.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIFactory.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsString.h"
#include "ovIBackgroundThreadPool.h"
#include "ovIConnectionManager.h"
#include "ovIHostInfoStructure.h"
#include "ovINetworkContext.h"
#include "ovIOperationListener.h"
#include "ovIProtocolServer.h"
#include "ovIReferenceIndicator.h"
#include "ovIReferenceIndicatorListener.h"
#include "ovIUserCredentials.h"

class ovNetworkContext final : public ovINetworkContext,
                               public nsIFactory,
                               public nsIInterfaceRequestor,
                               public ovIInterfaceRegistry,
                               public ovIReferenceIndicatorListener,
                               public nsIObserver,
                               public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_DECL_OVINETWORKCONTEXT
  NS_DECL_NSIFACTORY
  NS_DECL_NSIINTERFACEREQUESTOR
  OV_DECL_OVIINTERFACEREGISTRY
  OV_DECL_OVIREFERENCEINDICATORLISTENER
  NS_DECL_NSIOBSERVER

  ovNetworkContext() = default;

  // How long Close and CloseAllConnections wait for their locks (8000 ms;
  // tests shorten it).
  static void SetLockWaitForTesting(PRUint32 aMilliseconds);

 private:
  ~ovNetworkContext() override = default;

  struct IIDLess {
    bool operator()(const nsIID& a, const nsIID& b) const { return memcmp(&a, &b, sizeof(nsIID)) < 0; }
  };

  nsresult Notify(nsIObserverService* aObservers, const char* aTopic);
  // Waits (bounded) until nobody holds aIndicator's references.
  void WaitForLock(ovIReferenceIndicator* aIndicator, const char* aWhich);
  nsresult ConnectionLockWaitAndCut(nsIObserverService* aObservers);
  nsresult WorkOnline();
  nsresult WorkOffline();
  static void DisconnectThreadMain(void* aContext);
  void Disconnect();

  ovMutex mLock;
  bool mWorkOnline OV_GUARDED_BY(mLock) = false;
  bool mStartupDone OV_GUARDED_BY(mLock) = false;
  bool mPendingWorkOnline OV_GUARDED_BY(mLock) = false;
  bool mWorkOfflineInProgress OV_GUARDED_BY(mLock) = false;
  PRInt32 mRunState OV_GUARDED_BY(mLock) = OV_RUNSTATE_UNINITIALIZED;
  nsCOMPtr<ovIHostInfoStructure> mThisHostSetup OV_GUARDED_BY(mLock);
  std::vector<nsCOMPtr<ovIOperationListener>> mThisHostSetupSubscribers OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIUserCredentials> mUserCredentials OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIProtocolServer> mProtocolServer OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIConnectionManager> mConnectionManager OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mEventQueue OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIBackgroundThreadPool> mSocketThreadPool OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIReferenceIndicator> mShutdownLock OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIReferenceIndicator> mConnectionLock OV_GUARDED_BY(mLock);

  // Waiting for a lock's last reference: the indicator being waited for.
  ovMutex mWaitMutex;
  std::condition_variable_any mWaitCondition;
  ovIReferenceIndicator* mWaitingFor OV_GUARDED_BY(mWaitMutex) = nullptr;

  nsCString mLocalAddress;  // written at start-up only
  std::atomic<PRInt32> mPort{0};
  std::atomic<PRInt32> mUdpPort{0};
  std::atomic<PRInt32> mHttpsTunnellingPort{0};
  std::atomic<PRInt32> mExternalTcpPort{-1};
  std::atomic<PRInt32> mExternalUdpPort{-1};
  std::atomic<PRInt32> mReuseAddress{0};
  std::atomic<PRInt32> mBufferLevel{0};

  ovMutex mInterfacesLock;
  std::map<nsIID, nsCOMPtr<nsISupports>, IIDLess> mInterfaces OV_GUARDED_BY(mInterfacesLock);
};

#endif  // OV_NETWORK_CONTEXT_SRC_OVNETWORKCONTEXT_H_
