// One download's handle on the sources of a resource (see
// ovISourceProvider.h), made by the resource's mediator. It waits for the
// mediator's "new-source-available" or for its own "request-timed-out"
// (4 s when sources exist but none is free, 60 s when none is known); a
// time-out clears its used sources, so the next request may hand out each
// source again.
//
// mInterfaceLock serialises QuerySource and CancelQuery and comes before
// mLock; the mediator's locks are taken inside both. The callback is
// called with no lock held, always later, on its target queue.
#ifndef OV_PROTOCOL_SRC_OVSOURCEPROVIDER_H_
#define OV_PROTOCOL_SRC_OVSOURCEPROVIDER_H_

#include "core/src/ovLocks.h"
#include "core/static/ovWeakReferenceSupport.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIObserver.h"
#include "nsIWeakReference.h"
#include "ovIBitmap.h"
#include "ovISourceProvider.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovSourceProviderMediator;

class ovSourceProvider final : public ovISourceProvider,
                               public nsIObserver,
                               public ovITimerCallback,
                               public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_DECL_OVISOURCEPROVIDER
  NS_DECL_NSIOBSERVER
  NS_IMETHOD OnTimer(const char* aName, nsISupports* aSubject) override;

  static constexpr PRUint32 kBusyWaitSeconds = 4;
  static constexpr PRUint32 kUnknownWaitSeconds = 60;

  ovSourceProvider();

  nsresult Init(ovSourceProviderMediator* aSPM, nsIWeakReference* aSelf);
  // For a provider its mediator never counted: it leaves without telling.
  void ForgetMediator() { mSPM = nullptr; }

 private:
  ~ovSourceProvider() override;

  nsresult StartTimeout(PRUint32 aSeconds) OV_REQUIRES(mLock);
  // Takes the pending request out and answers it through a proxy; mLock is
  // released on the way.
  nsresult Deliver(ovMutexLock& aLock, nsresult aStatus, const nsACString& aSource) OV_REQUIRES(mLock);
  nsresult Answer(ovISourceProviderCallback* aCallback, nsIEventQueue* aTarget, nsresult aStatus,
                         const nsACString& aSource);
  void DropTimeout() OV_REQUIRES(mLock);

  bool mInitialized = false;
  nsRefPtr<ovSourceProviderMediator> mSPM;
  nsCOMPtr<nsIWeakReference> mSelf;

  ovMutex mInterfaceLock OV_ACQUIRED_BEFORE(mLock);
  ovMutex mLock;
  nsCOMPtr<ovIBitmap> mUsedSources OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISourceProviderCallback> mCallback OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mTarget OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mTimerHandle OV_GUARDED_BY(mLock);
};

#endif  // OV_PROTOCOL_SRC_OVSOURCEPROVIDER_H_
