// Reaches a peer over the MFP engine. One object serves one Connect (the
// connection manager clones the registered one): it picks an approach from
// both hosts' information and the service's preference, resolves a host
// name, runs one establisher per address and reports the first flow that
// comes up (or the last failure) exactly once on the listener.
//
// Capability and Connect run on the connection manager's thread; DNS
// results, establisher reports and the result run on the kept event queue.
// mLock guards the finished flag, the DNS request and the establisher set.
#ifndef OV_P2P_MFP_BASE_OVMFPCONNECTIONMECHANISM_H_
#define OV_P2P_MFP_BASE_OVMFPCONNECTIONMECHANISM_H_

#include <map>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsICancelable.h"
#include "nsIDNSListener.h"
#include "nsIEventQueue.h"
#include "nsString.h"
#include "ovIConnectionMechanism.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovIMFPSocketWrapper.h"
#include "ovINetworkContext.h"

class ovMFPFlowEstablisher;

class ovMFPConnectionMechanism final : public ovIConnectionMechanism,
                                       public ovIConnectionMechanismListener,
                                       public nsIDNSListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONNECTIONMECHANISM
  OV_DECL_OVICONNECTIONMECHANISMLISTENER
  NS_DECL_NSIDNSLISTENER

  enum eApproachType : PRUint16 { eNone = 0, eDirect = 1, eMediate = 2, eNoneOther = 3 };

  ovMFPConnectionMechanism() = default;

  // The approach to aRemote and the address to open the flow to (null when
  // the approach is eNone). aLocal may be null.
  nsresult DetectApproach(ovIHostInfoStructure* aLocal, ovIHostInfoStructure* aRemote, ovIIPAddress** aEndpoint,
                          PRUint16* aApproach);

 private:
  ~ovMFPConnectionMechanism() override = default;
  friend class ovMFPEstablisherReport;
  // An establisher's outcome for the flow it was started on (aFlow is null
  // on failure).
  void OnEstablisherResult(ovIMFPSocketWrapper* aKey, nsresult aStatus, ovISocketWrapper* aFlow);
  nsresult StartEstablishing(const PRNetAddr& aAddress);
  nsresult OpenFlow(const PRNetAddr& aAddress, ovIMFPSocketWrapper** aFlow);
  void Finish(nsresult aStatus, ovIMFPSocketWrapper* aFlow);
  nsCString PeerName();

  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCOMPtr<ovIHostInfoStructure> mRemote;
  nsCOMPtr<ovIConnectionMechanismListener> mListener;
  nsCOMPtr<nsIEventQueue> mEventQueue;
  nsCString mMediatorName;
  PRUint32 mRemotePort = 0;
  PRUint16 mApproach = eNone;

  ovMutex mLock;
  nsCOMPtr<nsICancelable> mDNSRequest OV_GUARDED_BY(mLock);
  struct Running {
    nsCOMPtr<ovIMFPSocketWrapper> flow;
    nsRefPtr<ovMFPFlowEstablisher> establisher;
  };
  std::map<ovIMFPSocketWrapper*, Running> mEstablishers OV_GUARDED_BY(mLock);
  bool mFinished OV_GUARDED_BY(mLock) = false;
};

#endif  // OV_P2P_MFP_BASE_OVMFPCONNECTIONMECHANISM_H_
