// The MFP polling loop (see ovIMFPPollingLoop.h).
//
// A control message travels as a 32-bit index into mMessages, the table of
// messages sent and not yet taken; the loop takes an index only when its
// slot holds a message, and any other datagram on its port ends the loop.
// mLock guards mLooping, the result code, mMessages and the done flags;
// the sends happen under it, so no index is queued once the loop stopped.
// The poll and info tables belong to the loop's thread.
#ifndef OV_P2P_MFP_BASE_OVMFPPOLLINGLOOP_H_
#define OV_P2P_MFP_BASE_OVMFPPOLLINGLOOP_H_

#include <atomic>
#include <condition_variable>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIThread.h"
#include "ovIMFPPollingLoop.h"
#include "ovIMFPService.h"
#include "ovIMFPSocketWrapper.h"
#include "p2p/mfp/base/ovMFPPollingHelpers.h"

// A request to the loop. Close, wait and stop are the loop's once sent and
// deleted by it; a cancel lives on its sender's stack.
struct ovMFPControlMsg {
  enum Kind : PRUint32 { eClose = 1, eWait = 2, eCancelWait = 3, eStop = 4 };
  explicit ovMFPControlMsg(PRUint32 aKind, ovIMFPSocketWrapper* aWrapper = nullptr)
      : kind(aKind), synchronous(aKind == eCancelWait), wrapper(aWrapper) {}
  virtual ~ovMFPControlMsg() = default;
  PRUint32 kind;
  PRUint32 done = 0;
  nsresult result = NS_ERROR_ABORT;
  PRUint32 synchronous;
  nsCOMPtr<ovIMFPSocketWrapper> wrapper;
  PRUint8 events = 0;
  PRUint32 timeToLive = 0;
};

class ovMFPPollingLoop final : public ovIMFPPollingLoop {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIRUNNABLE
  OV_DECL_OVIMFPPOLLINGLOOP

  ovMFPPollingLoop() = default;

  static constexpr PRUint32 cFirstPollIx = 1;
  static constexpr PRUint32 kStackSize = 256 * 1024;

  // Handling of what arrived on the control port in one round, for the
  // loop's thread and the fuzzer: the number of poll events consumed, or
  // -1 when the loop must end.
  PRInt32 ProcessControlMsgs();
  // The control port's id (-1 when closed).
  PRInt32 ControlPort() const { return mLWMPort; }
  // The poll entry of index aIndex, for the loop's thread and the fuzzer.
  MFP_pollitem* PollEntry(PRUint32 aIndex) { return aIndex < mPolls.Size() ? &mPolls[aIndex] : nullptr; }

 private:
  ~ovMFPPollingLoop();
  PRInt32 Poll();
  void ExpireDue();
  void Dispatch(PRInt32 aCount);
  nsresult FindPoll(ovIMFPSocketWrapper* aWrapper, ovIMFPPollableItem** aItem, PRInt32* aIndex);
  nsresult RegisterPoll(ovIMFPSocketWrapper* aWrapper, ovIMFPPollableItem* aItem, PRUint8 aEvents, PRInt32* aIndex);
  nsresult UnregisterPoll(PRInt32 aIndex, PRInt32* aConsumed);
  nsresult HandleClose(ovMFPControlMsg* aMsg, PRInt32* aConsumed);
  nsresult HandleWait(ovMFPControlMsg* aMsg);
  nsresult HandleCancel(ovMFPControlMsg* aMsg, PRInt32* aConsumed);
  // Sends aMsg (an asynchronous one belongs to the loop once this
  // succeeds; on failure the caller still owns it).
  nsresult Send(ovMFPControlMsg* aMsg);
  // Takes the message of a received index; null for an empty or foreign one.
  ovMFPControlMsg* Take(PRUint32 aIndex);
  void Fail() OV_REQUIRES(mLock);
  // After the thread left its loop: drops what the control port still
  // holds and the messages nobody will take.
  void DrainLocked() OV_REQUIRES(mLock);

  nsCOMPtr<ovIMFPService> mService;
  MFP_instance_h mMFPi = nullptr;
  nsCOMPtr<ovIMFPPollingLoopListener> mListener;
  nsCOMPtr<nsIThread> mThread;
  PRInt32 mLWMPort = -1;
  bool mInitialized = false;

  ovMFPPollTable mPolls;
  ovMFPInfoTable mInfos;
  // Wrapper entries, for other threads' GetNumOpenedPolls.
  std::atomic<PRUint32> mOpenedPolls{0};
  void CountPolls() { mOpenedPolls = mPolls.Size() > cFirstPollIx ? mPolls.Size() - cFirstPollIx : 0; }

  ovMutex mLock;
  std::condition_variable_any mCond;
  bool mLooping OV_GUARDED_BY(mLock) = false;
  nsresult mResult OV_GUARDED_BY(mLock) = NS_OK;
  std::vector<ovMFPControlMsg*> mMessages OV_GUARDED_BY(mLock);
  std::vector<PRUint32> mFreeSlots OV_GUARDED_BY(mLock);
};

#endif  // OV_P2P_MFP_BASE_OVMFPPOLLINGLOOP_H_
