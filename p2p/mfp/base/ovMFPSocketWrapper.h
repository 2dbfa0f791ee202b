// An MFP flow or port as a socket (see ovIMFPSocketWrapper.h), and the
// item the polling loop reports it to. Security is always level 6: the
// engine authenticates both ends by certificate and encrypts everything.
//
// A direction is read or written only after the loop reported it ready,
// and each report allows one operation, so no engine call blocks. Reads
// and writes move one engine message (at most 1024 bytes); a read shorter
// than the message keeps the rest in the wrapper's buffer. mLock guards the
// ready, polling and registered flags and the listener; it is held across
// the engine's read, write and accept calls. Read, Write, Accept, Peek and
// the buffer: the socket thread. Notices reach the listener on mEventQueue.
#ifndef OV_P2P_MFP_BASE_OVMFPSOCKETWRAPPER_H_
#define OV_P2P_MFP_BASE_OVMFPSOCKETWRAPPER_H_

#include <atomic>

#include "core/src/ovLocks.h"
#include "p2p/mfp/base/ovMFPInstanceGuard.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsString.h"
#include "ovIMFPPollingLoop.h"
#include "ovIMFPService.h"
#include "ovIMFPSocketWrapper.h"
#include "p2p/mfp/base/ovMFPFlowCalls.h"

class ovMFPSocketWrapper final : public ovIMFPSocketWrapper, public ovIMFPPollableItem {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISOCKETWRAPPER
  OV_DECL_OVIMFPSOCKETWRAPPER
  OV_DECL_OVIMFPPOLLABLEITEM

  static constexpr PRUint32 MaxChunkLen = 1024;
  static constexpr PRUint32 SEC_AUTH_LOCAL_AND_REMOTE_PEER_WITH_ENCRYPT = 6;

  ovMFPSocketWrapper() = default;

  // aCalls: the engine under the wrapper (and the flows it accepts).
  static nsresult CreateWrapper(PRInt32 aId, PRUint32 aType, ovIMFPService* aService, nsIEventQueue* aEventQueue,
                                ovMFPSocketWrapper** aWrapper,
                                const ovMFPFlowCalls* aCalls = &ovMFPFlowCalls::kEngine);

  // The engine's hello sender (mfp_external_hello_function_h).
  static int HelloSender(int aCommand, int aChunkFlags, int aLength, const void* aBytes, void* aContext);

  // Closes the engine's flow or port before returning, unlike Close, whose
  // close of a registered wrapper happens later on the loop's thread: from
  // now on the loop refuses to register it, a registration already made is
  // taken back with a synchronous cancel, and the entity is destroyed. Not
  // on the loop's thread (the cancel waits for it).
  nsresult CloseNow();

 private:
  ~ovMFPSocketWrapper();
  bool IsOpen() const { return mID >= 0; }
  // Takes one readiness of a direction; WOULD_BLOCK when none is there.
  nsresult ConsumeReady(PRUint8 aDirection, const char* aWhat) OV_REQUIRES(mLock);
  nsresult ReadOrPeek(char* aBuffer, PRUint32 aCount, PRUint32* aRead, bool aPeek);
  nsresult PeerCertificate(class ovICertificate** aCert);
  nsresult Wait(ovISocketWrapperListener* aListener, PRBool aRead, PRBool aWrite, PRUint32 aTimeToLive);
  // aCall's engine result while the instance this wrapper was made on
  // lives; aGone once the service destroyed it.
  template <typename Call>
  auto OnInstance(Call&& aCall, decltype(aCall()) aGone) -> decltype(aCall()) {
    ovMFPInstanceGuard::Use use(mMFPi, mGeneration);
    return use.Alive() ? aCall() : aGone;
  }

  nsCOMPtr<ovIMFPService> mService;
  MFP_instance_h mMFPi = nullptr;
  const ovMFPFlowCalls* mCalls = &ovMFPFlowCalls::kEngine;
  std::uint64_t mGeneration = 0;
  nsCOMPtr<ovIMFPPollingLoop> mLoop;
  std::atomic<PRInt32> mID{-1};
  // The engine holds a reference for its hello sender until it is done.
  std::atomic<bool> mEngineHelloRef{false};
  PRUint32 mType = OV_MFPWRAPPER_FLOW;
  char mReadBuf[MaxChunkLen];
  PRUint32 mReadBufStart = 1;
  PRUint32 mReadBufEnd = 0;
  nsCOMPtr<nsIEventQueue> mEventQueue;
  nsCString mFashion;
  nsCString mRelayServer;

  ovMutex mLock;
  nsCOMPtr<ovISocketWrapperListener> mSSC OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIMFPExternalHello> mHelloCB OV_GUARDED_BY(mLock);
  bool mRegistered OV_GUARDED_BY(mLock) = false;
  // Closing at once (Close of an unregistered wrapper, CloseNow): the loop
  // may not take it any more.
  bool mClosing OV_GUARDED_BY(mLock) = false;
  PRUint8 mReadyEvents OV_GUARDED_BY(mLock) = 0;
  PRUint8 mPollingEvents OV_GUARDED_BY(mLock) = 0;
};

#endif  // OV_P2P_MFP_BASE_OVMFPSOCKETWRAPPER_H_
