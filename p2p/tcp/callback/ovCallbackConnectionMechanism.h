// The "callback" mechanism: reaches a peer that accepts no connections,
// while this host does, by asking the peer's hub to make the peer dial this
// host (the callback service and protocol carry the conversation). The
// attempt is bounded by kTimeout from Connect; its one outcome arrives on
// the listener from the socket thread: the connection (fashion "callback",
// relay host the peer's hub, configured like a dialled one) or a failure. A
// connection whose configurator fails is closed and reported as null.
//
// One object serves one attempt. Connect runs on the caller's thread, the
// time-out and the outcome on the network context's socket thread; the
// service's table orders them, so the listener hears exactly one.
#ifndef OV_P2P_TCP_CALLBACK_OVCALLBACKCONNECTIONMECHANISM_H_
#define OV_P2P_TCP_CALLBACK_OVCALLBACKCONNECTIONMECHANISM_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIConnectionMechanism.h"
#include "ovIHostInfoStructure.h"
#include "ovINetworkContext.h"
#include "ovISocketConfigurator.h"
#include "ovITimer.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovCallbackConnectionMechanism final : public ovIConnectionMechanism,
                                            public ovIConnectionMechanismListener,
                                            public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONNECTIONMECHANISM
  OV_DECL_OVICONNECTIONMECHANISMLISTENER
  OV_DECL_OVITIMERCALLBACK

  static const PRUint32 kTimeout = 45000;

  // aTimer stands for the timer service (tests move their own clock).
  explicit ovCallbackConnectionMechanism(ovITimer* aTimer = nullptr) : mTimer(aTimer) {}

 private:
  ~ovCallbackConnectionMechanism() override = default;
  nsresult ConnectSteps(ovINetworkContext* aNetworkContext, ovIHostInfoStructure* aThisHostSetup,
                        ovIHostInfoStructure* aPeerHostInfo, nsISupports* aContext, bool* aRequested);

  nsCOMPtr<ovITimer> mTimer;
  ovMutex mLock;
  nsCOMPtr<ovIConnectionMechanismListener> mListener OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISocketConfigurator> mConfigurator OV_GUARDED_BY(mLock);
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  nsCString mPeerId OV_GUARDED_BY(mLock);
  nsCString mHub OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mTimeout OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIHostInfoStructure> mRemoteHost OV_GUARDED_BY(mLock);
};

#endif  // OV_P2P_TCP_CALLBACK_OVCALLBACKCONNECTIONMECHANISM_H_
