// The pipe: one object that owns both ends, so a reference to either end
// keeps the whole pipe (and the other end) alive. Each end also counts its
// own references; when an end loses its last one it closes, which the
// other side sees.
//
// The buffer is a queue of segments under one mutex. A reader or writer
// works on a segment outside the mutex (so segment functions may call
// anything); only one read and one write run at a time, and neither side
// frees memory the other is using.
#ifndef OV_PLATFORM_IO_NSPIPE_H_
#define OV_PLATFORM_IO_NSPIPE_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIEventTarget.h"
#include "nsIPipe.h"

class nsPipe;

// Serialises the reads (or the writes) of one end; a segment function that
// reads (writes) its own end again is refused instead of deadlocking.
class nsPipeSerial {
 public:
  bool Enter();
  void Leave();

 private:
  std::mutex mMutex;
  std::atomic<std::thread::id> mOwner{};
};

class nsPipeInputStream final : public nsIAsyncInputStream {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override;
  NS_IMETHOD_(nsrefcnt) Release() override;
  NS_DECL_NSIINPUTSTREAM
  NS_DECL_NSIASYNCINPUTSTREAM

  explicit nsPipeInputStream(nsPipe* aPipe) : mPipe(aPipe) {}
  ~nsPipeInputStream() override = default;

 private:
  friend class nsPipe;
  nsPipe* const mPipe;
  nsAutoRefCnt mRefCnt;
  nsPipeSerial mSerial;
  bool mBlocking = true;
  // Guarded by the pipe's mutex.
  nsCOMPtr<nsIInputStreamCallback> mCallback;
  nsCOMPtr<nsIEventTarget> mCallbackTarget;
  PRUint32 mCallbackFlags = 0;
};

class nsPipeOutputStream final : public nsIAsyncOutputStream {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override;
  NS_IMETHOD_(nsrefcnt) Release() override;
  NS_DECL_NSIOUTPUTSTREAM
  NS_DECL_NSIASYNCOUTPUTSTREAM

  explicit nsPipeOutputStream(nsPipe* aPipe) : mPipe(aPipe) {}
  ~nsPipeOutputStream() override = default;

 private:
  friend class nsPipe;
  nsPipe* const mPipe;
  nsAutoRefCnt mRefCnt;
  nsPipeSerial mSerial;
  bool mBlocking = true;
  nsCOMPtr<nsIOutputStreamCallback> mCallback;
  nsCOMPtr<nsIEventTarget> mCallbackTarget;
  PRUint32 mCallbackFlags = 0;
};

class nsPipe {
 public:
  nsPipe(PRUint32 aSegmentSize, PRUint32 aSegmentCount, bool aNonBlockingInput, bool aNonBlockingOutput);

  nsrefcnt AddRef() { return ++mRefCnt; }
  nsrefcnt Release();

  nsPipeInputStream* Input() { return &mInput; }
  nsPipeOutputStream* Output() { return &mOutput; }

 private:
  friend class nsPipeInputStream;
  friend class nsPipeOutputStream;

  // Callbacks taken out under the mutex, made after it is released.
  struct Ready {
    nsCOMPtr<nsIInputStreamCallback> mIn;
    nsCOMPtr<nsIEventTarget> mInTarget;
    nsCOMPtr<nsIOutputStreamCallback> mOut;
    nsCOMPtr<nsIEventTarget> mOutTarget;
  };

  ~nsPipe();
  nsresult ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, PRUint32 aCount, PRUint32* aResult);
  nsresult WriteSegments(nsReadSegmentFun aReader, void* aClosure, PRUint32 aCount, PRUint32* aResult);
  nsresult Available(PRUint32* aResult);
  void Close(nsresult aReason, bool aInputSide);
  nsresult AsyncWaitInput(nsIInputStreamCallback* aCallback, PRUint32 aFlags, nsIEventTarget* aTarget);
  nsresult AsyncWaitOutput(nsIOutputStreamCallback* aCallback, PRUint32 aFlags, nsIEventTarget* aTarget);

  bool HasRoomLocked() const;
  PRUint32 ReadableInFrontLocked() const;
  void ConsumedLocked(PRUint32 aCount);
  char* AllocSegmentLocked();
  void CollectInputLocked(Ready& aReady);
  void CollectOutputLocked(Ready& aReady);
  void Dispatch(Ready& aReady);

  nsAutoRefCnt mRefCnt;
  nsPipeInputStream mInput;
  nsPipeOutputStream mOutput;

  std::mutex mMutex;
  std::condition_variable mCond;
  std::deque<char*> mSegments;
  std::vector<char*> mSpare;
  const PRUint32 mSegmentSize;
  const PRUint32 mSegmentCount;
  PRUint32 mReadOffset = 0;   // in the front segment
  PRUint32 mWriteOffset = 0;  // in the back segment
  PRUint64 mAvailable = 0;
  bool mReaderActive = false;
  bool mWriterActive = false;
  nsresult mStatus = NS_OK;
};

#endif  // OV_PLATFORM_IO_NSPIPE_H_
