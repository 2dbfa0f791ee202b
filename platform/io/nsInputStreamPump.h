// The input-stream pump: a small state machine (start, transfer, stop)
// that advances one step per event on the event queue of the thread that
// called AsyncRead. The mutex guards what Cancel, Suspend and Resume may
// touch from other threads; listener calls are made without it.
#ifndef OV_PLATFORM_IO_NSINPUTSTREAMPUMP_H_
#define OV_PLATFORM_IO_NSINPUTSTREAMPUMP_H_

#include <mutex>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIEventQueue.h"
#include "nsIInputStreamPump.h"
#include "nsIStreamListener.h"
#include "nsOwningThread.h"

class nsInputStreamPump final : public nsIInputStreamPump, public nsIInputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUEST
  NS_DECL_NSIINPUTSTREAMPUMP
  NS_DECL_NSIINPUTSTREAMCALLBACK

  nsInputStreamPump() = default;

  // Runs the next steps; called by the pump's own events.
  void OnReady();

 private:
  enum class State { kIdle, kStart, kTransfer, kStop, kDone };

  ~nsInputStreamPump() = default;
  // Arms the next step: an AsyncWait for an asynchronous stream in
  // transfer, else an event. At most one is armed at a time.
  nsresult EnsureWaitingLocked();
  nsresult PostStep();
  // One transfer step; the next state.
  State Transfer();

  std::mutex mMutex;
  State mState = State::kIdle;
  nsresult mStatus = NS_OK;
  PRUint32 mSuspendCount = 0;
  bool mWaiting = false;

  nsCOMPtr<nsIInputStream> mStream;
  nsCOMPtr<nsIAsyncInputStream> mAsyncStream;
  nsCOMPtr<nsIStreamListener> mListener;
  nsCOMPtr<nsISupports> mContext;
  nsCOMPtr<nsIEventQueue> mEventQueue;
  // AsyncRead's thread, where every step and listener call runs.
  nsOwningThread mOwningThread{nsOwningThread::Unbound{}};
  nsILoadGroup* mLoadGroup = nullptr;  // no load group type exists yet: kept, not held
  nsLoadFlags mLoadFlags = LOAD_NORMAL;
  PRInt64 mStreamPos = -1;
  PRInt64 mRemaining = -1;  // bytes still to read; -1 to the end
  PRUint32 mSegmentSize = 4096;
  bool mCloseWhenDone = false;
  PRUint64 mOffset = 0;  // of the next byte handed to the listener

  // Bytes read but not yet taken by the listener.
  std::vector<char> mBuffer;
  PRUint32 mBufferStart = 0;
  PRUint32 mBufferEnd = 0;
};

#endif  // OV_PLATFORM_IO_NSINPUTSTREAMPUMP_H_
