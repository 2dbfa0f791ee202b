// Mediated MFP set-up: an initiator asks the responder's rendezvous server
// (the mediator, which holds a tunnel to the responder) to forward an MFP
// hello; the responder's engine then sends its own hello to the
// initiator's address and a status travels back the same way.
//
// The hello, `@ovelandi/network/mfp-hello;1`, is a plain record (no lock:
// one conversation uses it at a time). A protocol,
// `@ovelandi/network/mfp-mediator;1`, is one conversation in one role
// (requester, server side of an accepted connection, forwarder); its
// events arrive on the network context's socket thread, Init and the role
// call on any thread. The service, `@ovelandi/network/mfp-mediating-service;1`,
// is the shared port's plug-in, the initiator's entry point and the
// responder's handler of forwarded hellos; it keeps each protocol it
// accepted until that protocol finishes.
#ifndef OV_INCLUDE_OVIMFPMEDIATING_H_
#define OV_INCLUDE_OVIMFPMEDIATING_H_

#include "nsISupports.h"
#include <prio.h>

#include "nsString.h"
#include "ovIProtocolServer.h"

class ovIBencodedDictionary;
class ovIBencodedDictionaryMutable;
class ovIHostInfoStructure;
class ovIMFPMediatingProtocol;
class ovINetworkContext;
class ovISocketTransport;

#define OV_MFPMEDIATINGHELLO_CONTRACTID "@ovelandi/network/mfp-hello;1"
#define OV_MFPMEDIATINGPROTOCOL_CONTRACTID "@ovelandi/network/mfp-mediator;1"
#define OV_MFPMEDIATINGSERVICE_CONTRACTID "@ovelandi/network/mfp-mediating-service;1"

// The identifier the opener sends first on the shared port.
#define OV_MFP_MEDIATION_SIGNATURE "@ovelandi/mfp_mediation"
#define OV_MFP_MEDIATION_SIGNATURE_LENGTH 23u
// Most tag bytes a hello may carry (the engine echoes at most 255; hellos
// carry 16) and the longest address text with its zero byte.
#define OV_MFP_HELLO_MAX_TAG 64u
#define OV_MFP_HELLO_MAX_ADDRESS 47u

#define OV_IMFPMEDIATINGHELLO_IID \
  { 0x3f0d8e61, 0x5a4c, 0x4b7e, { 0x9c, 0x12, 0x6e, 0x2b, 0x71, 0xd4, 0x08, 0xa3 } }
#define OV_IMFPMEDIATINGLISTENER_IID \
  { 0x8b27c4d0, 0x1e93, 0x4f6a, { 0xa5, 0x3d, 0x0c, 0x84, 0xf2, 0x6e, 0x19, 0x57 } }
#define OV_IMFPMEDIATINGPROTOCOL_IID \
  { 0xc41a9e37, 0x62d8, 0x4c05, { 0x8e, 0x7b, 0x95, 0x13, 0x3a, 0xf0, 0x6c, 0x2e } }
#define OV_IMFPMEDIATINGSERVICE_IID \
  { 0x5e6f0b92, 0xd3a7, 0x41c8, { 0xb4, 0x09, 0x27, 0xe8, 0x5c, 0x61, 0xaf, 0x3d } }

class ovIMFPMediatingHello : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMFPMEDIATINGHELLO_IID)
  // The six hello keys. A tag above OV_MFP_HELLO_MAX_TAG bytes or an
  // address size above OV_MFP_HELLO_MAX_ADDRESS is refused before anything
  // is allocated; a value shorter than its size is refused, a longer one
  // cut. A failed read leaves the hello as it was.
  NS_IMETHOD ReadFrom(ovIBencodedDictionary* aPacket) = 0;
  NS_IMETHOD WriteTo(ovIBencodedDictionaryMutable* aPacket) = 0;
  NS_IMETHOD GetVersion(PRInt32* aVersion) = 0;
  NS_IMETHOD SetVersion(PRInt32 aVersion) = 0;
  NS_IMETHOD GetInitiatorAddr(PRNetAddr* aInititatorAddr) = 0;
  NS_IMETHOD SetInitiatorAddr(PRNetAddr aInitiatorAddr) = 0;
  // A PR_Malloc copy the caller frees with PR_Free.
  NS_IMETHOD GetTag(PRUint8** aTag, PRUint32* aSize) = 0;
  NS_IMETHOD SetTag(const PRUint8* aTag, PRUint32 aSize) = 0;
};

class ovIMFPMediatingListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMFPMEDIATINGLISTENER_IID)
  // Once per conversation.
  NS_IMETHOD OnFinished(ovIMFPMediatingProtocol* aProtocol, nsresult aStatus) = 0;
  // A forwarded hello arrived (server side only).
  NS_IMETHOD OnHelloRecieved(ovIMFPMediatingProtocol* aProtocol, ovIMFPMediatingHello* aHello) = 0;
};

class ovIMFPMediatingProtocol : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMFPMEDIATINGPROTOCOL_IID)
  enum : PRUint32 { eCreated = 0, eWaitResponse = 1, eServer = 2, eForwarding = 3, eFinished = 4 };
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext, ovIMFPMediatingListener* aListener) = 0;
  // Server role on an accepted, secured transport.
  NS_IMETHOD Accept(ovISocketTransport* aTransport) = 0;
  // Forwarder role: the hello goes to aPeerId on its tunnel.
  NS_IMETHOD Forward(const nsACString& aPeerId, ovIMFPMediatingHello* aHello) = 0;
  // Requester role: through the responder's rendezvous server.
  NS_IMETHOD Request(ovIHostInfoStructure* aResponder, ovIMFPMediatingHello* aHello) = 0;
};

class ovIMFPMediatingService : public ovIProtocolServerListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMFPMEDIATINGSERVICE_IID)
  NS_IMETHOD Mediate(ovINetworkContext* aNetworkContext, ovIHostInfoStructure* aResponder,
                     ovIMFPMediatingListener* aListener, ovIMFPMediatingHello* aHello) = 0;
};

#define OV_DECL_OVIMFPMEDIATINGHELLO                                           \
  NS_IMETHOD ReadFrom(ovIBencodedDictionary* aPacket) override;                \
  NS_IMETHOD WriteTo(ovIBencodedDictionaryMutable* aPacket) override;          \
  NS_IMETHOD GetVersion(PRInt32* aVersion) override;                           \
  NS_IMETHOD SetVersion(PRInt32 aVersion) override;                            \
  NS_IMETHOD GetInitiatorAddr(PRNetAddr* aInititatorAddr) override;            \
  NS_IMETHOD SetInitiatorAddr(PRNetAddr aInitiatorAddr) override;              \
  NS_IMETHOD GetTag(PRUint8** aTag, PRUint32* aSize) override;                 \
  NS_IMETHOD SetTag(const PRUint8* aTag, PRUint32 aSize) override;

#define OV_DECL_OVIMFPMEDIATINGLISTENER                                                  \
  NS_IMETHOD OnFinished(ovIMFPMediatingProtocol* aProtocol, nsresult aStatus) override; \
  NS_IMETHOD OnHelloRecieved(ovIMFPMediatingProtocol* aProtocol, ovIMFPMediatingHello* aHello) override;

#define OV_DECL_OVIMFPMEDIATINGPROTOCOL                                                          \
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext, ovIMFPMediatingListener* aListener) override; \
  NS_IMETHOD Accept(ovISocketTransport* aTransport) override;                                   \
  NS_IMETHOD Forward(const nsACString& aPeerId, ovIMFPMediatingHello* aHello) override;         \
  NS_IMETHOD Request(ovIHostInfoStructure* aResponder, ovIMFPMediatingHello* aHello) override;

#define OV_DECL_OVIMFPMEDIATINGSERVICE                                                          \
  NS_IMETHOD Mediate(ovINetworkContext* aNetworkContext, ovIHostInfoStructure* aResponder,     \
                     ovIMFPMediatingListener* aListener, ovIMFPMediatingHello* aHello) override;

#endif  // OV_INCLUDE_OVIMFPMEDIATING_H_
