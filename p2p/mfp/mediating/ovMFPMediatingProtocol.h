// One mediation conversation (see ovIMFPMediating.h) over a binary packet
// protocol: the requester sends "fwd" to the mediator, the mediator's
// server side starts a forwarder that sends "hlo" on the responder's
// tunnel, the responder's server side hands the hello on and answers
// "stat", which travels back.
//
// Threads: the role calls on any thread, events on the network context's
// socket thread. mLock guards every member; nothing is called with it
// held. Ownership: the binary packet protocol holds this conversation as
// its listener until it closes, and Finish closes it; the forwarder holds
// the mediator's side as its listener until it finishes.
#ifndef OV_P2P_MFP_MEDIATING_OVMFPMEDIATINGPROTOCOL_H_
#define OV_P2P_MFP_MEDIATING_OVMFPMEDIATINGPROTOCOL_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIBinaryPacketProtocol.h"
#include "ovIConnectionMechanism.h"
#include "ovIMFPMediating.h"
#include "ovINetworkContext.h"
#include "ovISocketTransport.h"

class ovIBencodedDictionaryMutable;

class ovMFPMediatingProtocol final : public ovIMFPMediatingProtocol,
                                     public ovIMFPMediatingListener,
                                     public ovIBinaryPacketProtocolListener,
                                     public ovIConnectionMechanismListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMFPMEDIATINGPROTOCOL
  OV_DECL_OVIMFPMEDIATINGLISTENER
  OV_DECL_OVIBINARYPACKETPROTOCOLLISTENER
  OV_DECL_OVICONNECTIONMECHANISMLISTENER

  ovMFPMediatingProtocol() = default;

  PRUint32 State();

  // The messages' keys as they come from peers: "cmd"; "peerID" (not
  // empty) and the hello of "fwd"; the hello of "hlo"; "res" of "stat".
  static nsresult ReadCommand(ovIBencodedDictionary* aPacket, nsACString& aCommand);
  static nsresult ReadForward(ovIBencodedDictionary* aPacket, nsACString& aPeerId, ovIMFPMediatingHello** aHello);
  static nsresult ReadHello(ovIBencodedDictionary* aPacket, ovIMFPMediatingHello** aHello);
  static nsresult ReadStatus(ovIBencodedDictionary* aPacket, nsresult* aStatus);

 private:
  ~ovMFPMediatingProtocol();

  nsresult Finish(nsresult aStatus);
  nsresult SendStatusPacket(nsresult aStatus);
  // {"cmd": aCommand} plus the hello's keys.
  nsresult NewMessage(const char* aCommand, ovIMFPMediatingHello* aHello, ovIBencodedDictionaryMutable** aMessage);
  nsresult SendMessage(ovIBencodedDictionaryMutable* aMessage);
  // The request or hello goes out; its status is awaited.
  nsresult SendAndWait(ovIBencodedDictionaryMutable* aMessage);
  // Keeps the transport and runs the binary packet protocol on it.
  nsresult Open(ovISocketTransport* aTransport, bool aIncoming);
  nsresult OnForwardPacket(ovIBencodedDictionary* aPacket);
  nsresult OnHelloPacket(ovIBencodedDictionary* aPacket);
  nsresult OnStatusPacket(ovIBencodedDictionary* aPacket);
  // A forwarded hello is taken only from this host's rendezvous server.
  bool FromRendezvousServer();

  ovMutex mLock;
  bool mSendStatus OV_GUARDED_BY(mLock) = false;
  PRUint32 mState OV_GUARDED_BY(mLock) = eCreated;
  nsCOMPtr<ovIMFPMediatingProtocol> mForward OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIMFPMediatingHello> mHello OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIMFPMediatingListener> mListener OV_GUARDED_BY(mLock);
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISocketTransport> mTransport OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIBinaryPacketProtocol> mBinaryProtocol OV_GUARDED_BY(mLock);
  // The peer the accepted transport's security object names.
  nsCString mRemotePeer OV_GUARDED_BY(mLock);
};

#endif  // OV_P2P_MFP_MEDIATING_OVMFPMEDIATINGPROTOCOL_H_
