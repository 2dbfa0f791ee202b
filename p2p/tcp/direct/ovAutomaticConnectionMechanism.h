// The "tcpauto" mechanism: tries "httpproxy", "direct", "callback" and
// "relay" one after another until one connects, and reports once: the
// mechanism that connected, or OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE when
// none did. After Connect every step runs on the network context's event
// queue. mLock guards the members; sub-mechanisms and the caller's listener
// are called without it.
#ifndef OV_P2P_TCP_DIRECT_OVAUTOMATICCONNECTIONMECHANISM_H_
#define OV_P2P_TCP_DIRECT_OVAUTOMATICCONNECTIONMECHANISM_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsString.h"
#include "ovIConnectionMechanism.h"
#include "ovIHostInfoStructure.h"
#include "ovINetworkContext.h"

class ovAutomaticConnectionMechanism final : public ovIConnectionMechanism, public ovIConnectionMechanismListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONNECTIONMECHANISM
  OV_DECL_OVICONNECTIONMECHANISMLISTENER
  ovAutomaticConnectionMechanism() = default;

 private:
  ~ovAutomaticConnectionMechanism() = default;
  nsresult PostTryNext();
  void TryNext();
  // The next capable mechanism, null when none is left; a failing
  // Capability ends the search with its failure.
  nsresult PickNext(nsCOMPtr<ovIConnectionMechanism>& aMechanism);
  void Report(ovIConnectionMechanism* aMechanism, nsresult aStatus, ovISocketWrapper* aConnection);

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mEventQueue OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIConnectionMechanismListener> mListener OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mConfigurator OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIHostInfoStructure> mLocalHost OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIHostInfoStructure> mRemoteHost OV_GUARDED_BY(mLock);
  PRUint32 mFlags OV_GUARDED_BY(mLock) = 0;
  PRUint32 mNextMechanism OV_GUARDED_BY(mLock) = 0;
  nsCString mName OV_GUARDED_BY(mLock);
};

#endif  // OV_P2P_TCP_DIRECT_OVAUTOMATICCONNECTIONMECHANISM_H_
