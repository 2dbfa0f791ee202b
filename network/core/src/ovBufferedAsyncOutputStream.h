// Takes whole units into a buffer and calls back when they have left (see
// ovIBufferedAsyncOutputStream.h for the contract and threading).
#ifndef OV_NETWORK_CORE_SRC_OVBUFFEREDASYNCOUTPUTSTREAM_H_
#define OV_NETWORK_CORE_SRC_OVBUFFEREDASYNCOUTPUTSTREAM_H_

#include <memory>

#include "nsCOMPtr.h"
#include "nsIEventTarget.h"
#include "ovIBufferedAsyncOutputStream.h"

class ovBufferedAsyncOutputStream final : public nsIAsyncOutputStream,
                                          public ovIBufferedAsyncOutputStream,
                                          public nsIOutputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM
  NS_DECL_NSIASYNCOUTPUTSTREAM
  NS_DECL_NSIOUTPUTSTREAMCALLBACK
  OV_DECL_OVIBUFFEREDASYNCOUTPUTSTREAM

  ovBufferedAsyncOutputStream() = default;

  // For a writer on the calling thread that owns the stream: true when
  // nothing is left to leave and no wait is pending, in which case the next
  // held unit may be up to aCount bytes (0: as before) without an AsyncWait
  // first.
  bool TakeNextUnit(PRUint32 aCount);

 private:
  ~ovBufferedAsyncOutputStream() = default;

  PRUint32 Unwritten() const { return mFilled - mWritten; }
  // One write of the unwritten bytes; a rest waits for the base stream.
  nsresult Flush(bool* aLeft);
  nsresult Record(nsresult aStatus);
  // Room for the requested count, the unwritten bytes kept at the start.
  nsresult Reserve();

  nsCOMPtr<nsIAsyncOutputStream> mBaseStream;
  std::unique_ptr<char[]> mBuffer;
  PRUint32 mRequested = 0;
  PRUint32 mFilled = 0;
  PRUint32 mWritten = 0;
  PRUint32 mCapacity = 0;
  nsCOMPtr<nsIOutputStreamCallback> mCallback;
  nsCOMPtr<nsIEventTarget> mTarget;
  nsresult mStatus = NS_OK;
  bool mHold = false;
};

#endif  // OV_NETWORK_CORE_SRC_OVBUFFEREDASYNCOUTPUTSTREAM_H_
