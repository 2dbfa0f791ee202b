// Calls back when a requested count of bytes is buffered (see
// ovIBufferedAsyncInputStream.h for the contract and threading).
#ifndef OV_NETWORK_CORE_SRC_OVBUFFEREDASYNCINPUTSTREAM_H_
#define OV_NETWORK_CORE_SRC_OVBUFFEREDASYNCINPUTSTREAM_H_

#include <memory>

#include "nsCOMPtr.h"
#include "nsIEventTarget.h"
#include "ovIBufferedAsyncInputStream.h"

class ovBufferedAsyncInputStream final : public nsIAsyncInputStream,
                                         public ovIBufferedAsyncInputStream,
                                         public nsIInputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  NS_DECL_NSIASYNCINPUTSTREAM
  NS_DECL_NSIINPUTSTREAMCALLBACK
  OV_DECL_OVIBUFFEREDASYNCINPUTSTREAM

  ovBufferedAsyncInputStream() = default;

  // The owner's in-place read of buffered bytes: aWriter sees at most
  // aCount unread bytes where they lie and what it takes is consumed, as by
  // Read. The stream's own ReadSegments stays unimplemented: only an owner
  // that knows the bytes belong to it reads them this way.
  nsresult LendUnread(nsIInputStream* aReader, nsWriteSegmentFun aWriter, void* aClosure, PRUint32 aCount,
                      PRUint32* aResult);
  // Exactly aCount buffered bytes into aBuf, consumed as by Read; false
  // (nothing taken) while fewer are buffered. Never touches the base
  // stream, so an owner may call it under a lock of its own.
  bool TakeBuffered(char* aBuf, PRUint32 aCount);

 private:
  ~ovBufferedAsyncInputStream() = default;

  PRUint32 Unread() const { return mFilled - mReadPos; }
  nsresult CallBack(nsIInputStreamCallback* aCallback, nsIEventTarget* aTarget);
  nsresult WaitOnBase();
  // Reads the missing bytes of the requested unit from aStream; calls the
  // caller back once they are all buffered (or the stream failed or
  // ended), else waits on the base stream again.
  nsresult Fill(nsIAsyncInputStream* aStream);

  // A callback of ours running on this thread. Thread-local, so a wait from
  // another thread never finds it and takes the poll as before.
  struct Delivery {
    ovBufferedAsyncInputStream* mStream;
    Delivery* mOuter;
    bool mAgain = false;
  };
  static thread_local Delivery* tDeliveries;
  Delivery* OwnDelivery() const;

  nsresult mStatus = NS_OK;
  bool mEndOfStream = false;
  nsCOMPtr<nsIEventTarget> mTarget;
  nsCOMPtr<nsIAsyncInputStream> mBaseStream;
  nsCOMPtr<nsIInputStreamCallback> mCallback;
  std::unique_ptr<char[]> mBuffer;
  PRUint32 mCapacity = 0;
  PRUint32 mRequested = 0;
  PRUint32 mFilled = 0;
  PRUint32 mReadPos = 0;
};

#endif  // OV_NETWORK_CORE_SRC_OVBUFFEREDASYNCINPUTSTREAM_H_
