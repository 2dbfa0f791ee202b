// The connection manager and its per-Connect request (see
// ovIConnectionManager.h). A request changes its state from one callback
// at a time; mListener is taken out under mLock before it is called, so
// the result is delivered once.
#ifndef OV_NETWORK_CONTEXT_SRC_OVCONNECTIONMANAGER_H_
#define OV_NETWORK_CONTEXT_SRC_OVCONNECTIONMANAGER_H_

#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIConnectionManager.h"
#include "ovIConnectionMechanism.h"
#include "ovIHostInfoStructure.h"
#include "ovINetworkContext.h"
#include "ovIOperationListener.h"
#include "ovIProxyInfoService.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovConnectionManager final : public ovIConnectionManager {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONNECTIONMANAGER

  ovConnectionManager() = default;
  // How long a request may wait for the proxy settings or this host's setup
  // (120 s; tests shorten it).
  static void SetWaitLimitForTesting(PRUint32 aMilliseconds);
  static PRUint32 WaitLimit();

 private:
  ~ovConnectionManager() = default;

  struct Entry {
    std::string mName;
    PRInt32 mPriority;
  };
  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  std::vector<Entry> mMechanisms OV_GUARDED_BY(mLock);
};

class ovConnectionRequest final : public ovIOperationListener,
                                  public ovIConnectionMechanismListener,
                                  public ovIProxyInfoSubscriber,
                                  public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIOPERATIONLISTENER
  OV_DECL_OVICONNECTIONMECHANISMLISTENER
  OV_DECL_OVIPROXYINFOSUBSCRIBER
  OV_DECL_OVITIMERCALLBACK

  ovConnectionRequest() = default;
  nsresult Init(ovINetworkContext* aNetworkContext, ovIHostInfoStructure* aThisHostSetup, const char* aPeer,
                ovIConnectionMechanism* aMechanism, PRUint32 aFlags, ovIConnectionMechanismListener* aListener,
                nsISupports* aContext);

 private:
  ~ovConnectionRequest() = default;
  void Resolve();
  nsresult OnHostInfo(nsISupports* aResult, nsresult aStatus);
  nsresult StartOrWait();
  nsresult StartMechanism();
  void Finish(nsresult aStatus, ovISocketWrapper* aWrapper);
  void Invalidate();

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCOMPtr<ovIHostInfoStructure> mThisHostSetup;
  nsCOMPtr<ovIHostInfoStructure> mPeerHostInfo;
  nsCOMPtr<ovIConnectionMechanism> mMech;
  nsCOMPtr<ovIConnectionMechanismListener> mListener OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mContext;
  nsCString mPeer;
  PRUint32 mFlags = 0;
  // Set once the mechanism has been asked: the wait limit no longer applies.
  bool mConnecting OV_GUARDED_BY(mLock) = false;
  nsCOMPtr<ovITimerHandle> mWaitTimer OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_CONTEXT_SRC_OVCONNECTIONMANAGER_H_
