// One transport's statistics (see ovISocketTransportSnapshot.h); Update
// and SetDescription are for the registry only.
#ifndef OV_NETWORK_CORE_SRC_OVSOCKETTRANSPORTSNAPSHOT_H_
#define OV_NETWORK_CORE_SRC_OVSOCKETTRANSPORTSNAPSHOT_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIWeakReference.h"
#include "ovISocketTransportSnapshot.h"

// Holds the record of one transport: its identity, times, texts and byte counts, all under mLock.
// The registry calls Init once and then Update for each status, and readers use the interface
// getters at any time from then on. The transport is held weakly, so the record can outlive it.
class ovSocketTransportSnapshot final : public ovISocketTransportSnapshot {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISOCKETTRANSPORTSNAPSHOT

  ovSocketTransportSnapshot() = default;
  nsresult Update(ovISocketTransport* aTransport, PRUint32 aStatus);
  // The transport argument is not used; the text replaces any earlier one.
  nsresult SetDescription(ovISocketTransport* aTransport, const nsACString& aText);

 private:
  ~ovSocketTransportSnapshot() = default;
  void RefreshLocked(ovISocketTransport* aTransport) OV_REQUIRES(mLock);
  // Must be called without mLock, which it takes itself, unlike RefreshLocked.
  nsCOMPtr<ovISocketTransport> Live();
  static void FormatTime(PRInt64 aTime, nsACString& aText);

  ovMutex mLock;
  nsresult mStatus OV_GUARDED_BY(mLock) = NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<nsIWeakReference> mTransport OV_GUARDED_BY(mLock);
  PRUint32 mID OV_GUARDED_BY(mLock) = 0;
  PRInt64 mTimeOfCreation OV_GUARDED_BY(mLock) = 0;
  // 0 until the first CLOSED or DESTROYED.
  PRInt64 mTimeOfClosing OV_GUARDED_BY(mLock) = 0;
  PRBool mWasAccepted OV_GUARDED_BY(mLock) = PR_FALSE;
  PRUint64 mBytesRead OV_GUARDED_BY(mLock) = 0;
  PRUint64 mBytesWritten OV_GUARDED_BY(mLock) = 0;
  nsCString mDescription OV_GUARDED_BY(mLock);
  nsCString mConnectionFashion OV_GUARDED_BY(mLock);
  nsCString mRelayHostname OV_GUARDED_BY(mLock);
  nsCString mRemoteHostname OV_GUARDED_BY(mLock);
  nsCString mRemotePeerUserID OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_CORE_SRC_OVSOCKETTRANSPORTSNAPSHOT_H_
