// The state one root stream synchronizer shares with its clones: the
// opener, its lock, the opened stream and how many synchronizers count it
// as open. Everything but the reference count is touched only under mLock
// (the opener's lock, not owned). The input and output sides differ only in
// the stream they open: ovInputSynchronizerRoot and ovOutputSynchronizerRoot.
#ifndef OV_CORE_SRC_OVSYNCHRONIZERROOT_H_
#define OV_CORE_SRC_OVSYNCHRONIZERROOT_H_

#include <prlock.h>

#include <type_traits>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsISeekableStream.h"
#include "nsISupportsImpl.h"
#include "ovIFileStreamOpener.h"
#include "ovLog.h"

template <class StreamT>
class ovSynchronizerRoot final : public nsISupports {
 public:
  ovSynchronizerRoot() = default;

  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override {
    if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
    return ns_impl::FinishQuery(aIID.Equals(NS_GET_IID(nsISupports)) ? static_cast<nsISupports*>(this) : nullptr,
                                aInstancePtr);
  }
  NS_IMETHOD_(nsrefcnt) AddRef() override { return ++mRefCnt; }
  NS_IMETHOD_(nsrefcnt) Release() override {
    nsrefcnt count = --mRefCnt;
    if (count == 0) {
      mRefCnt = 1;
      delete this;
    }
    return count;
  }
  const void* NS_EnsureObject() const { return this; }

  // Counts the caller as open (once) and opens the stream if it is not.
  nsresult OpenOnDemand(bool& aOpened);
  // Seeks the shared stream to a synchronizer's own position.
  nsresult SeekTo(PRUint64 aPosition);
  // OpenOnDemand, then SeekTo: the steps before every transfer.
  nsresult OpenAt(bool& aOpened, PRUint64 aPosition);
  // Where aOffset from the file's end lies, which only the open stream
  // knows; NS_ERROR_NOT_AVAILABLE while the stream is closed.
  nsresult EndPosition(PRInt64 aOffset, PRUint64& aPosition);
  // Uncounts an open caller (clears aOpened); the last one closes the
  // stream and gets aClosed set.
  nsresult Uncount(bool& aOpened, bool& aClosed);
  // Closes the shared stream; on failure it stays.
  nsresult CloseStream();

  PRLock* mLock = nullptr;
  nsCOMPtr<StreamT> mRootStream;
  nsCOMPtr<nsISeekableStream> mSeekableStream;
  nsCOMPtr<ovIFileStreamOpener> mOpener;
  PRUint32 mOpenCount = 0;
  bool mWriteFromSupported = true;  // output side
  bool mWritten = false;            // output side

 private:
  ~ovSynchronizerRoot();

  nsAutoRefCnt mRefCnt;
};

using ovInputSynchronizerRoot = ovSynchronizerRoot<nsIInputStream>;
using ovOutputSynchronizerRoot = ovSynchronizerRoot<nsIOutputStream>;

// Makes a root on aOpener and takes the opener's lock. A wrapper without
// a lock leaves mLock null: every later access then logs and fails.
template <class StreamT>
nsresult OV_NewSynchronizerRoot(ovIFileStreamOpener* aOpener, nsRefPtr<ovSynchronizerRoot<StreamT>>& aRoot);

#endif  // OV_CORE_SRC_OVSYNCHRONIZERROOT_H_
