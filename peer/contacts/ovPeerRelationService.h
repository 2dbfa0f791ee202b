// Relations with contacts and their certificates (see
// ovIPeerRelationService.h).
//
// Relation packets come from contacts and are outside input: a sender's
// Peer is imported under the id, common name and certificate that the
// session proved, never those its XML claims; an "Accept" is taken only
// from a stored contact that is not denied, with a certificate that the
// sender's user certificate issued for our key under the expected relation
// name.
//
// The fields are written by Init and read afterwards; one lock guards them
// so that Init on one thread and packets on another stay ordered. Every
// relation state lives in the Peer resources and the NSS database.
#ifndef OV_PEER_CONTACTS_OVPEERRELATIONSERVICE_H_
#define OV_PEER_CONTACTS_OVPEERRELATIONSERVICE_H_

#include <string>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovINetworkContext.h"
#include "ovIPacketReceiveListener.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerRelationService.h"

class nsIStorageStream;

class ovICertificate;
class ovICertificateRequest;
class ovIPacketSender;
class ovIPeerIdentification;
class ovIXmlPacket;

class ovPeerRelationService final : public ovIPeerRelationService, public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext* aContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;
  OV_DECL_OVIPEERRELATIONSERVICE
  OV_DECL_OVIPACKETRECEIVELISTENER

  ovPeerRelationService() = default;

 private:
  ~ovPeerRelationService() = default;

  nsresult Peers(nsCOMPtr<ovIPeerAdapter>& aPeers);
  nsresult NewPacket(const char* aName, bool aWithMyPeer, ovIXmlPacket** aResult);
  nsresult SendPacket(const nsACString& aCommonName, ovIXmlPacket* aPacket);
  nsresult SendInviting(ovIResource* aPeer, const nsACString& aMessage);
  nsresult SendRequest(ovIResource* aPeer, const nsACString& aMessage);
  nsresult MakeRequest(const nsACString& aCommonName, nsIStorageStream** aResult);
  nsresult IssueCertificate(ovIResource* aPeer, ovICertificate** aResult);
  nsresult FindRelationCertificate(const nsACString& aCommonName, ovIResource* aPeer, ovICertificate** aResult);
  nsresult NotifyRelationEvent(ovIResource* aPeer, const char* aKind, const nsACString& aMessage, bool aKeep);
  nsresult ImportPeer(ovIXmlPacket* aPacket, ovICertificate* aSender, ovIResource** aResult);
  nsresult FindSender(ovICertificate* aSender, ovIResource** aResult);

  nsresult HandleInviting(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult HandleRequest(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult HandleAccept(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult HandleDecline(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult HandleRequestRC(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mContext OV_GUARDED_BY(mLock);
  nsCString mNamespace OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIPeerAdapter> mPeers OV_GUARDED_BY(mLock);
};

#endif  // OV_PEER_CONTACTS_OVPEERRELATIONSERVICE_H_
