// Sends the stored packets of one peer over a session, one per step on the
// background pool, after OV_RETRANSMIT_ONLINE_DELAY_MS (or the offline
// delay) unless the peer's presence changes first. A packet is removed
// when the peer acknowledges it; one that cannot be read is removed with a
// warning; a failed send ends the run and keeps the packet.
#ifndef OV_PEER_STORAGE_OVLOCALPACKETRETRANSMITER_H_
#define OV_PEER_STORAGE_OVLOCALPACKETRETRANSMITER_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsISimpleEnumerator.h"
#include "nsString.h"
#include "ovIBackgroundProcess.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovIPresenceService.h"
#include "ovISession.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"
#include "peer/storage/ovLocalPacketStorage.h"

class ovLocalPacketRetransmiter final : public ovIPresenceListener,
                                        public ovITimerCallback,
                                        public ovIBackgroundProcess {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPRESENCELISTENER
  OV_DECL_OVITIMERCALLBACK
  OV_DECL_OVIBACKGROUNDPROCESS

  ovLocalPacketRetransmiter();
  nsresult Start(ovLocalPacketStorage* aStorage, const nsACString& aPeerId, PRInt32 aStatus);

 private:
  ~ovLocalPacketRetransmiter() = default;
  void Unlisten();

  nsCOMPtr<ovLocalPacketStorage> mStorage;
  nsCString mPeerId;
  PRInt32 mStatus = OV_PRESENCE_UNDETERMINED;

  ovMutex mLock;
  nsCOMPtr<ovITimerHandle> mTimer OV_GUARDED_BY(mLock);
  bool mListening OV_GUARDED_BY(mLock) = false;
  bool mDone OV_GUARDED_BY(mLock) = false;
  // The process's own (its runner's steps hold the runner and it); it
  // runs on one pool thread at a time.
  nsCOMPtr<nsISimpleEnumerator> mCursor;
  nsCOMPtr<ovISession> mSession;
  PRInt32 mSent = 0;
};

#endif  // OV_PEER_STORAGE_OVLOCALPACKETRETRANSMITER_H_
