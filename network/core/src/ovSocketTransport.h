// The socket transport over an ovISocketWrapper (see ovISocketTransport.h
// for the contract). mLock guards the wrapper pointer, the flags, the
// stream conditions, callbacks and counts; the wrapper, the shaper and
// every callback are called outside it on references taken under it.
#ifndef OV_NETWORK_CORE_SRC_OVSOCKETTRANSPORT_H_
#define OV_NETWORK_CORE_SRC_OVSOCKETTRANSPORT_H_

#include <atomic>

#include "core/src/ovLocks.h"
#include "core/static/ovWeakReferenceSupport.h"
#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventQueue.h"
#include "ovIConnectionMechanism.h"
#include "ovIDRRService.h"
#include "ovISocketTransport.h"
#include "ovISocketTransportRegistry.h"
#include "ovISocketWrapper.h"

class ovSocketTransport;

// The two streams live inside the transport; their counts are the
// transport's, and each tracks whether a reader or writer holds it.
class ovSocketInputStream final : public nsIAsyncInputStream {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override;
  NS_IMETHOD_(nsrefcnt) Release() override;
  NS_DECL_NSIINPUTSTREAM
  NS_DECL_NSIASYNCINPUTSTREAM
  const void* NS_EnsureObject() const { return this; }

  explicit ovSocketInputStream(ovSocketTransport* aTransport) : mTransport(aTransport) {}
  bool IsReferenced() const { return mReaders.load() > 0; }

 private:
  friend class ovSocketTransport;
  ovSocketTransport* mTransport;
  std::atomic<nsrefcnt> mReaders{0};
  // Under the transport's lock.
  nsresult mCondition = NS_OK;
  nsCOMPtr<nsIInputStreamCallback> mCallback;
  PRUint32 mCallbackFlags = 0;
  // Counted without the lock: a read takes it once, for the wrapper.
  std::atomic<PRUint64> mByteCount{0};
};

class ovSocketOutputStream final : public nsIAsyncOutputStream, public ovIDRRConsumer {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override;
  NS_IMETHOD_(nsrefcnt) Release() override;
  NS_DECL_NSIOUTPUTSTREAM
  NS_DECL_NSIASYNCOUTPUTSTREAM
  OV_DECL_OVIDRRCONSUMER
  const void* NS_EnsureObject() const { return this; }

  explicit ovSocketOutputStream(ovSocketTransport* aTransport) : mTransport(aTransport) {}
  bool IsReferenced() const { return mWriters.load() > 0; }

 private:
  friend class ovSocketTransport;
  ovSocketTransport* mTransport;
  std::atomic<nsrefcnt> mWriters{0};
  nsCOMPtr<ovIDRRService> mDRRServ;
  // Under the transport's lock.
  nsresult mCondition = NS_OK;
  nsCOMPtr<nsIOutputStreamCallback> mCallback;
  PRUint32 mCallbackFlags = 0;
  bool mWaitingForCredit = false;
  std::atomic<PRUint64> mByteCount{0};
};

class ovSocketTransport final : public ovISocketTransport,
                                public ovISocketWrapperListener,
                                public ovIConnectionMechanismListener,
                                public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  NS_DECL_NSITRANSPORT
  NS_DECL_NSISOCKETTRANSPORT
  OV_DECL_OVISOCKETTRANSPORT
  OV_DECL_OVISOCKETWRAPPERLISTENER
  OV_DECL_OVICONNECTIONMECHANISMLISTENER

  ovSocketTransport();

 private:
  friend class ovSocketInputStream;
  friend class ovSocketOutputStream;
  ~ovSocketTransport() override;

  void Report(PRUint32 aStatus);
  nsresult RearmPoll();
  // A direction has closed; closes the wrapper once both have.
  void OnStreamClosed(bool aInput);
  // Stores the condition, takes the pending callback and calls it.
  void FailInput(nsresult aReason);
  void FailOutput(nsresult aReason);
  void HandshakeNudge(PRUint32 aWritten);
  // A readable event while only closure is waited for.
  void WatchForClosure(ovISocketWrapper* aWrapper);

  // Held across reading the wanted directions and asking the wrapper;
  // taken before mLock, never inside it.
  ovMutex mPollRequestLock OV_ACQUIRED_BEFORE(mLock);
  ovMutex mLock;
  ovSocketInputStream mInput;
  ovSocketOutputStream mOutput;
  nsCOMPtr<ovISocketWrapper> mWrapper OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mEventTarget OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mSecurityObject OV_GUARDED_BY(mLock);
  bool mInputPollWanted OV_GUARDED_BY(mLock) = false;
  bool mOutputPollWanted OV_GUARDED_BY(mLock) = false;
  bool mInputClosed OV_GUARDED_BY(mLock) = true;
  bool mOutputClosed OV_GUARDED_BY(mLock) = true;
  PRUint32 mForcedWritePolls OV_GUARDED_BY(mLock) = 0;
  nsCOMPtr<nsIAsyncInputStream> mOutputPipe OV_GUARDED_BY(mLock);
  // Set with mOutputPipe, never cleared: an unbuffered writer learns
  // without the lock that no handshake needs nudging.
  std::atomic<bool> mHasOutputPipe{false};
  std::atomic<bool> mShaped{false};
  std::atomic<PRUint32> mID{0};
  nsCOMPtr<ovISocketTransportRegistry> mRegistry;
};

#endif  // OV_NETWORK_CORE_SRC_OVSOCKETTRANSPORT_H_
