// A pair of in-memory pipes as a connected socket: the wrapper it builds
// (an ovFileDescWrapper over a descriptor of the adapter's own NSPR layer,
// "OV_BidiPipeAdapter layer") reads from the in-pipe and writes into the
// out-pipe; the other ends belong to the feeder (a tunnel's channel). The
// adapter is its wrapper's polling socket service and poller, so the
// wrapper's RequestPoll becomes waits on the pipes, answered on the event
// target given to Init. Until the wrapper runs TLS of its own, the overlay
// connection (the master) answers for its identity, level and addresses.
//
// Init and the feeder's calls run on the event target's thread; the poller
// calls come from the wrapper on any thread; mLock guards the poll state
// and the wrapper reference, and no call leaves the adapter with it held.
// Ownership: the wrapper holds the adapter (as its service and poller);
// the adapter holds the wrapper until Remove, or until its descriptor
// closes.
#ifndef OV_P2P_TCP_SMUX_OVFILEDESCBIDIPIPEADAPTER_H_
#define OV_P2P_TCP_SMUX_OVFILEDESCBIDIPIPEADAPTER_H_

#include <prio.h>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventTarget.h"
#include "ovIPollingSocketService.h"
#include "ovISocketWrapper.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"

// Told, on the thread that closed it, when the upper level closed the
// adapter's descriptor.
class ovIBidiPipeListener : public nsISupports {
 public:
  virtual void OnPipeClosed() = 0;
};

class ovFileDescBidiPipeAdapter final : public ovIPollingSocketService,
                                        public ovIFileDescPoller,
                                        public nsIInputStreamCallback,
                                        public nsIOutputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPOLLINGSOCKETSERVICE
  OV_DECL_OVIFILEDESCPOLLER
  NS_DECL_NSIINPUTSTREAMCALLBACK
  NS_DECL_NSIOUTPUTSTREAMCALLBACK

  static const PRUint32 kSegmentSize = 1024;
  // The size of each pipe for the network context's buffer level: 0 gives
  // 4096 bytes, 1 or 2 16384; other levels the platform pipe's default.
  static PRUint32 PipeSize(PRInt32 aBufferLevel);

  ovFileDescBidiPipeAdapter() = default;
  nsresult Init(ovISocketWrapper* aOverlay, nsIEventTarget* aTarget, PRInt32 aBufferLevel);
  // The feeder ends the data toward the upper level: a success status is
  // the end of data, a failure closes both pipes with it.
  nsresult CloseChannel(nsresult aStatus);
  nsresult GetFDWrapper(ovISocketWrapper** aWrapper);
  // The feeder's ends: it reads what the upper level wrote, and writes
  // what the upper level will read.
  nsIAsyncInputStream* OutPipeInputEnd() { return mOutPipeInputEnd; }
  nsIAsyncOutputStream* InPipeOutputEnd() { return mInPipeOutputEnd; }
  PRUint32 GetPipeSize() const { return mPipeSize; }
  // Room left in the pipe toward the upper level.
  nsresult GetInPipeFreeSpace(PRUint32* aCount);
  void SetPipeListener(ovIBidiPipeListener* aListener);
  // Sets (or with null clears) the peer address the layer of aDescriptor
  // reports; NS_ERROR_INVALID_ARG when aDescriptor has no such layer.
  static nsresult SetLayerPeerAddr(PRFileDesc* aDescriptor, const PRNetAddr* aAddress);
  // Whether a descriptor is a channel of a tunnel (its reads come from a
  // pipe: an empty peek is no end of data).
  static bool IsChannel(PRFileDesc* aDescriptor);

 private:
  friend struct ovBidiPipeLayer;
  ~ovFileDescBidiPipeAdapter() override = default;
  // The layer is closing (the wrapper closed its descriptor).
  void OnLayerClosed();
  void SetPeekHeld(bool aHeld);

  ovMutex mLock;
  PRUint32 mPipeSize = 0;
  nsRefPtr<ovFileDescWrapper> mFDWrapper OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIAsyncInputStream> mInPipeInputEnd;
  nsCOMPtr<nsIAsyncOutputStream> mInPipeOutputEnd;
  nsCOMPtr<nsIAsyncInputStream> mOutPipeInputEnd;
  nsCOMPtr<nsIAsyncOutputStream> mOutPipeOutputEnd;
  nsCOMPtr<nsIEventTarget> mTarget;
  nsCOMPtr<ovIBidiPipeListener> mPipeListener OV_GUARDED_BY(mLock);
  PRInt16 mPollFlags OV_GUARDED_BY(mLock) = 0;
  bool mActive OV_GUARDED_BY(mLock) = false;
  bool mWriteWaitPending OV_GUARDED_BY(mLock) = false;
  bool mReadWaitPending OV_GUARDED_BY(mLock) = false;
  // Peeked bytes are waiting in the layer: readable without the pipe.
  bool mPeekHeld OV_GUARDED_BY(mLock) = false;
};

#endif  // OV_P2P_TCP_SMUX_OVFILEDESCBIDIPIPEADAPTER_H_
