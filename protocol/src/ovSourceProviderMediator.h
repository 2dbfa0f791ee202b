// The known sources of one resource and the requests for more, shared by
// the source providers of that resource's downloads. Each source is
// Online (presence 3), AssumedOnline (presence 0 or 1) or Offline (any
// other status, and the local user); providers get Online sources first,
// then AssumedOnline ones, never Offline ones nor sources the service has
// disabled. Peers are asked for further sources under fixed limits: at most
// 3 AssumedOnline peers per distributed query and one such query per
// 1200 s; each Online source at most once per 900 s (periodic queries every
// 180 s while providers exist, and when a source comes online).
//
// Locks, in this order: mProvidersLock, mSourcesLock, mQueryLock; then the
// service's vote lock (IsSourceDisabled). Providers are told of new
// sources, and the service is asked to release the mediator, with no lock
// held. Made and owned by the source service; any thread.
#ifndef OV_PROTOCOL_SRC_OVSOURCEPROVIDERMEDIATOR_H_
#define OV_PROTOCOL_SRC_OVSOURCEPROVIDERMEDIATOR_H_

#include <prtime.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovWeakReferenceSupport.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIWeakReference.h"
#include "nsString.h"
#include "ovIBitmap.h"
#include "ovIPacketSender.h"
#include "ovIPresenceService.h"
#include "ovIRandomGenerator.h"
#include "ovIResource.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovISourceProvider;
class ovSourceService;

class ovSourceProviderMediator final : public ovIPacketStatusListener,
                                       public ovIPresenceListener,
                                       public ovITimerCallback,
                                       public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_DECL_OVIPACKETSTATUSLISTENER
  NS_IMETHOD OnPresenceChanged(ovIPeerPresence* aPresence) override;
  NS_IMETHOD OnTimer(const char* aName, nsISupports* aSubject) override;

  static constexpr PRUint32 kPeriodicQueryMs = 180000;
  static constexpr PRTime kAskAgainUs = PRTime(900) * PR_USEC_PER_SEC;
  static constexpr PRTime kDistributedQueryUs = PRTime(1200) * PR_USEC_PER_SEC;
  static constexpr PRUint32 kDistributedQueryPeers = 3;

  ovSourceProviderMediator();

  nsresult Init(ovIResource* aResource, ovSourceService* aSrcServ);
  nsresult CreateSourceProvider(ovISourceProvider** aResult);
  nsresult AddSources(const std::vector<nsCString>& aNames);
  nsresult FindSomeSource(nsIWeakReference* aContext, ovIBitmap* aUsedSources, nsACString& aResult);
  void RemoveWaiting(nsIWeakReference* aContext);
  void RemoveProvider(nsIWeakReference* aContext);
  nsresult GetProviderCount(PRUint32* aResult);
  nsresult GetResourceId(nsACString& aResult);
  nsresult GetNetworkEventQueue(nsIEventQueue** aResult);
  void Shutdown();

  // The walk's modulus for a number of sources: a power of two from 128 up
  // to 32768, the least not below the count.
  static PRUint32 QueryModulusFor(PRUint32 aSourceCount);
  // What the tests look at.
  PRUint32 SourceCount();
  PRUint32 QueryModulus();
  PRUint32 WaitingCount();
  bool HasPeriodicQuery();

 private:
  ~ovSourceProviderMediator() override;

  enum class Status { Online, AssumedOnline, Offline };
  // *aAdded false when the name was known already.
  nsresult AddSource(const nsCString& aName, bool* aAdded) OV_REQUIRES(mSourcesLock);
  Status GetPeerStatus(const nsCString& aName);
  nsresult LoadSources(ovIResource* aResource);
  void NotifyNewSource() OV_EXCLUDES(mProvidersLock, mSourcesLock, mQueryLock);
  nsresult PickSource(ovIBitmap* aCandidates, ovIBitmap* aUsedSources, nsACString& aResult)
      OV_REQUIRES(mSourcesLock);
  nsresult DistributedQuery() OV_EXCLUDES(mSourcesLock, mQueryLock);
  nsresult PeriodicQuery() OV_EXCLUDES(mSourcesLock, mQueryLock);
  nsresult QueryPeerCameOnline(PRUint32 aIndex) OV_EXCLUDES(mSourcesLock, mQueryLock);
  nsresult ResetQueryOrder(PRUint32 aSourceCount) OV_REQUIRES(mQueryLock);
  PRUint32 NextQueryIndex(PRUint32 aSourceCount) OV_REQUIRES(mQueryLock);
  nsresult SetLastAsked(PRUint32 aIndex, PRTime aTime, bool aOnlyWhenAbsent) OV_REQUIRES(mQueryLock);

  // Set once by Init; read without a lock afterwards.
  bool mInitialized = false;
  bool mInitializing = false;
  nsCString mResourceId;
  nsRefPtr<ovSourceService> mSourceService;
  nsCOMPtr<nsIEventQueue> mNetworkEQ;
  nsCOMPtr<ovIRandomGenerator> mRandom;
  nsCString mUserId;

  ovMutex mProvidersLock OV_ACQUIRED_BEFORE(mSourcesLock);
  std::vector<nsCOMPtr<nsIWeakReference>> mWaiting OV_GUARDED_BY(mProvidersLock);
  PRUint32 mProviderCount OV_GUARDED_BY(mProvidersLock) = 0;

  ovMutex mSourcesLock OV_ACQUIRED_BEFORE(mQueryLock);
  std::vector<nsCString> mSources OV_GUARDED_BY(mSourcesLock);
  std::unordered_map<std::string, PRUint32> mIndexOf OV_GUARDED_BY(mSourcesLock);
  nsCOMPtr<ovIBitmap> mOnline OV_GUARDED_BY(mSourcesLock);
  nsCOMPtr<ovIBitmap> mAssumedOnline OV_GUARDED_BY(mSourcesLock);

  ovMutex mQueryLock;
  // Source index to the time of its last request; mAskedOrder keeps the
  // keys in insertion order.
  std::unordered_map<PRUint32, PRTime> mLastAsked OV_GUARDED_BY(mQueryLock);
  std::vector<PRUint32> mAskedOrder OV_GUARDED_BY(mQueryLock);
  PRTime mNextDistributedQuery OV_GUARDED_BY(mQueryLock) = 0;
  PRUint32 mModulus OV_GUARDED_BY(mQueryLock) = 128;
  PRUint32 mMultiplier OV_GUARDED_BY(mQueryLock) = 1;
  PRUint32 mStart OV_GUARDED_BY(mQueryLock) = 0;
  PRInt64 mCurrent OV_GUARDED_BY(mQueryLock) = -1;
  bool mShutDown OV_GUARDED_BY(mQueryLock) = false;
  nsCOMPtr<ovITimerHandle> mTimerHandle OV_GUARDED_BY(mQueryLock);
};

#endif  // OV_PROTOCOL_SRC_OVSOURCEPROVIDERMEDIATOR_H_
