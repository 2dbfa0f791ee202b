// Establishers watch one MFP flow from its opening until its session is up
// (the engine reports the flow writable then) or a time limit passes, and
// hand the outcome on: the direct establisher to the connection
// mechanism's listener, the listen establisher (every accepted flow in
// turn) to the protocol server. Every way a flow fails to come up closes it
// and gives exactly one failure outcome, NS_ERROR_FAILURE.
//
// OnPollEvent and the outcomes run on the socket thread that the flow's
// wrapper posts to; StartEstablishing and Stop on the owner's thread.
// mLock guards the stopped flag (and the listen establisher's callback).
#ifndef OV_P2P_MFP_BASE_OVMFPESTABLISHERS_H_
#define OV_P2P_MFP_BASE_OVMFPESTABLISHERS_H_

#include "core/src/ovLocks.h"
#include <vector>

#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovIConnectionMechanism.h"
#include "ovIMFPMediating.h"
#include "ovIHostInfoStructure.h"
#include "ovIMFPSocketWrapper.h"
#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"

class ovMFPFlowEstablisher : public ovISocketWrapperListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISOCKETWRAPPERLISTENER

  nsresult StartEstablishing(ovIMFPSocketWrapper* aFlow);
  void Stop();
  bool IsStopped();

 protected:
  ovMFPFlowEstablisher() = default;
  virtual ~ovMFPFlowEstablisher() = default;
  // The outcome; aFlow is null on failure (the flow is closed by then).
  virtual nsresult OnFlowEstablished(ovIMFPSocketWrapper* aFlow, nsresult aStatus) = 0;
  virtual bool IsTrustworthy(ovIMFPSocketWrapper* aFlow) = 0;
  virtual nsresult Prepare(ovIMFPSocketWrapper* aFlow) = 0;
  virtual nsresult GetEstablishingTTL(PRUint32* aMs);
  // The expected peer's identity check, shared by the outgoing establishers.
  bool RemoteIsExpected(ovIMFPSocketWrapper* aFlow, ovIHostInfoStructure* aExpected);
  static nsresult PostOutcome(nsIEventQueue* aQueue, ovIConnectionMechanismListener* aListener,
                              ovIConnectionMechanism* aMechanism, ovIMFPSocketWrapper* aFlow, nsresult aStatus);
  nsresult WaitForFlow(ovIMFPSocketWrapper* aFlow);
  nsresult Fail(ovIMFPSocketWrapper* aFlow);
  // A run's state, per flow for an establisher of several flows at once:
  // whether aFlow's run was stopped (or is not one of its runs), its start,
  // its outcome given. One run at a time here (mStopped).
  virtual bool FlowStopped(ovIMFPSocketWrapper* aFlow);
  virtual void FlowBegun(ovIMFPSocketWrapper* aFlow);
  virtual void FlowDone(ovIMFPSocketWrapper* aFlow);

  ovMutex mLock;
  bool mStopped OV_GUARDED_BY(mLock) = true;
};

// An outgoing flow to an expected peer, for the connection mechanism.
class ovMFPDirectEstablisher final : public ovMFPFlowEstablisher {
 public:
  ovMFPDirectEstablisher(ovIConnectionMechanism* aMechanism, ovIConnectionMechanismListener* aListener,
                         nsIEventQueue* aEventQueue, ovINetworkContext* aNetworkContext,
                         ovIHostInfoStructure* aExpectedRemote);

 protected:
  nsresult OnFlowEstablished(ovIMFPSocketWrapper* aFlow, nsresult aStatus) override;
  bool IsTrustworthy(ovIMFPSocketWrapper* aFlow) override;
  nsresult Prepare(ovIMFPSocketWrapper* aFlow) override;

 private:
  ~ovMFPDirectEstablisher() override = default;
  nsCOMPtr<ovIConnectionMechanism> mCM;
  nsCOMPtr<ovIConnectionMechanismListener> mListener;
  nsCOMPtr<nsIEventQueue> mEventQueue;
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCOMPtr<ovIHostInfoStructure> mExpectedRemote;
};

// An outgoing flow whose initiator hellos the peer's rendezvous server
// carries. The engine asks for the hello on its own threads; the mediation
// is posted to the event queue, where everything else of the flow runs.
class ovMFPMediatedEstablisher final : public ovMFPFlowEstablisher,
                                       public ovIMFPExternalHello,
                                       public ovIMFPMediatingListener {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override;
  NS_IMETHOD_(nsrefcnt) Release() override;
  OV_DECL_OVIMFPMEDIATINGLISTENER
  NS_IMETHOD SendHello(PRInt32 aVersion, const PRUint8* aTag, PRInt32 aTagSize, PRBool* aSucceeded) override;
  NS_IMETHOD Done(PRBool* aSucceeded) override;

  ovMFPMediatedEstablisher(ovIConnectionMechanism* aMechanism, ovIConnectionMechanismListener* aListener,
                           nsIEventQueue* aEventQueue, ovINetworkContext* aNetworkContext,
                           ovIHostInfoStructure* aExpectedRemote);

  // Twice the direct establisher's limit.
  nsresult GetEstablishingTTL(PRUint32* aMs) override;

 protected:
  nsresult OnFlowEstablished(ovIMFPSocketWrapper* aFlow, nsresult aStatus) override;
  bool IsTrustworthy(ovIMFPSocketWrapper* aFlow) override;
  nsresult Prepare(ovIMFPSocketWrapper* aFlow) override;

 private:
  ~ovMFPMediatedEstablisher() override = default;
  nsCOMPtr<ovIConnectionMechanism> mCM;
  nsCOMPtr<ovIConnectionMechanismListener> mListener;
  nsCOMPtr<nsIEventQueue> mEventQueue;
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCOMPtr<ovIHostInfoStructure> mExpectedRemote;
  nsCOMPtr<ovIMFPMediatingHello> mHello OV_GUARDED_BY(mLock);
  bool mHelloSent OV_GUARDED_BY(mLock) = false;
};

// Accepted flows, for the protocol server (or another listener of accepted
// sockets) once their session is up.
class ovMFPListenEstablisher final : public ovMFPFlowEstablisher {
 public:
  ovMFPListenEstablisher() = default;
  nsresult SetCallback(ovIAcceptedSocketListener* aServer, nsIEventQueue* aEventQueue);
  nsresult GetCallback(ovIAcceptedSocketListener** aServer, nsIEventQueue** aEventQueue);

 protected:
  nsresult OnFlowEstablished(ovIMFPSocketWrapper* aFlow, nsresult aStatus) override;
  bool IsTrustworthy(ovIMFPSocketWrapper*) override { return true; }
  nsresult Prepare(ovIMFPSocketWrapper*) override { return NS_OK; }
  // Every accepted flow has a run of its own: flows accepted one after
  // another wait for their sessions side by side.
  bool FlowStopped(ovIMFPSocketWrapper* aFlow) override;
  void FlowBegun(ovIMFPSocketWrapper* aFlow) override;
  void FlowDone(ovIMFPSocketWrapper* aFlow) override;

 private:
  ~ovMFPListenEstablisher() override = default;
  nsCOMPtr<ovIAcceptedSocketListener> mServer OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mServerQueue OV_GUARDED_BY(mLock);
  std::vector<nsCOMPtr<ovIMFPSocketWrapper>> mEstablishing OV_GUARDED_BY(mLock);
};

#endif  // OV_P2P_MFP_BASE_OVMFPESTABLISHERS_H_
