// A Presence packet as a contact may send it: the first byte says whether
// the sender is identified (bit 7 clear), whether it is a known contact
// (bit 6) and whether the relation is established (bit 5); the rest is the
// packet's XML text. Whatever it holds, a stranger or an unidentified
// sender changes no status, and nobody but a known contact with an
// established relation and a verified relation certificate is answered.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ContextDouble.h"
#include "MulticastDoubles.h"
#include "NetworkPlatform.h"
#include "RefusingResource.h"
#include "network/core/src/ovPeerIdentification.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerRelationService.h"
#include "ovIPresenceService.h"
#include "ovISessionService.h"
#include "ovNetworkErrors.h"
#include "TagCertificate.h"
#include "ovIXmlPacket.h"
#include "peer/presence/ovPresenceService.h"
#include "tests/peer/contacts/RelationServiceDoubleBase.h"
#include "tests/resource/src/PeerAdapterDoubleBase.h"

namespace {

// One id serves three places: the identification given to the service, the contact's CommonName
// and the lookup in StatusOf. If they differed, the checks would read the status of a peer the
// packet never concerned.
const char kSender[] = "mallory@users.test";

// A contact's Peer and its metadata in one object: "RelationStatus" is
// read from the metadata, "CommonName" from the Peer.
class Contact final : public restest::RefusingResource {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetMetadata(ovIResource** aResult) override {
    // The same object answers for Peer and metadata, so one flag governs the relation. The
    // reference added here belongs to the caller.
    NS_ADDREF(*aResult = this);
    return NS_OK;
  }
  NS_IMETHOD GetProperty(const nsACString& aName, nsACString& aResult) override {
    if (aName.EqualsLiteral("RelationStatus")) {
      // Read at the time of the call, so setting the flag before a packet is enough to change the
      // relation the service sees.
      aResult.Assign(mEstablished ? "established" : "invited");
      return NS_OK;
    }
    if (aName.EqualsLiteral("CommonName")) {
      aResult.Assign(kSender);
      return NS_OK;
    }
    return NS_ERROR_NOT_AVAILABLE;
  }
  bool mEstablished = false;

 private:
  ~Contact() = default;
};
NS_IMPL_ISUPPORTS(Contact, ovIResource)

class Peers final : public restest::PeerAdapterDoubleBase {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetPeerByCertificate(ovICertificate*, ovIResource** aResult) override {
    // A stranger shows as a failed lookup, with the out parameter left alone. The certificate
    // itself is ignored, so mKnown alone decides.
    if (!mKnown) return NS_ERROR_NOT_AVAILABLE;
    NS_ADDREF(*aResult = mContact);
    return NS_OK;
  }
  bool mKnown = false;
  // One Contact lives as long as this double. It stays set while mKnown is false, which lets the
  // target reset its presence for a stranger's input too.
  nsCOMPtr<Contact> mContact = new Contact();

 private:
  ~Peers() = default;
};
NS_IMPL_ISUPPORTS(Peers, ovIPeerAdapter)

// Any shown certificate verifies: what decides then is the relation.
class Relations final : public peertest::RelationServiceDoubleBase {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD BreakRelation(ovIResource*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetRelationCertificate(ovIResource*, ovICertificate**) override { return NS_ERROR_NOT_AVAILABLE; }
  NS_IMETHOD VerifyRelationCertificate(ovICertificate*, ovICertificate*, PRBool* aResult) override {
    *aResult = PR_TRUE;
    return NS_OK;
  }

 private:
  ~Relations() = default;
};
NS_IMPL_ISUPPORTS(Relations, ovIPeerRelationService)

// Counts the sessions asked for: an answer is the only thing that asks.
class Sessions final : public ovISessionService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnSessionOpened(ovISession*) override { return NS_OK; }
  NS_IMETHOD OnSessionClosed(ovISession*, nsresult) override { return NS_OK; }
  NS_IMETHOD GetSessionCount(PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD SetXmlProtocolFactory(ovIXmlProtocolFactory*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetSession(const nsACString&, ovISession**) override {
    // The request is counted before it fails. No session is handed out, so an attempt to answer
    // shows in the count while nothing is sent.
    ++mAsked;
    return NS_ERROR_NOT_AVAILABLE;
  }
  // A lookup here leaves mAsked alone; only GetSession marks an answer.
  NS_IMETHOD FindSession(const nsACString&, ovISession**) override { return NS_ERROR_NOT_AVAILABLE; }
  NS_IMETHOD CloseAllSessions() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddSessionListener(ovISessionListener*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemoveSessionListener(ovISessionListener*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  int mAsked = 0;

 private:
  ~Sessions() = default;
};
NS_IMPL_ISUPPORTS(Sessions, ovISessionService, ovISessionListener)

struct World {
  World() {
    // The member initializers below have already run, so the doubles exist here. They are
    // registered before the service is created and initialized, so that lookups by contract id can
    // find them from the start.
    if (NS_FAILED(sessiontest::RegisterSingleton(OV_PEERADAPTER_CONTRACTID, static_cast<ovIPeerAdapter*>(peers))) ||
        NS_FAILED(sessiontest::RegisterSingleton(OV_PEERRELATIONSERVICE_CONTRACTID,
                                                 static_cast<ovIPeerRelationService*>(relations))) ||
        NS_FAILED(sessiontest::RegisterSingleton(OV_HOSTINFOSERVICE_CONTRACTID, hosts)))
      __builtin_trap();
    // This thread is the main one: the service's topics are proxied to it.
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    if (!queues || NS_FAILED(queues->CreateThreadEventQueue())) __builtin_trap();
    context = new sessiontest::ContextDouble(nullptr);
    // A session request made through this context reaches the counting double, so this has to be
    // in place before the service receives the context.
    context->RegisterInterface(NS_GET_IID(ovISessionService), static_cast<ovISessionService*>(sessions));
    service = new ovPresenceService();
    if (NS_FAILED(service->Init(context))) __builtin_trap();
  }
  nsCOMPtr<Peers> peers = new Peers();
  nsCOMPtr<Relations> relations = new Relations();
  nsCOMPtr<sessiontest::HostInfoServiceDouble> hosts = new sessiontest::HostInfoServiceDouble();
  nsCOMPtr<Sessions> sessions = new Sessions();
  nsCOMPtr<sessiontest::ContextDouble> context;
  nsCOMPtr<ovPresenceService> service;
};

// Asks the service for the sender's status as another component would, by id and without a
// certificate (null). Having no presence object at all is a failure here, even for a stranger.
PRInt32 StatusOf(ovPresenceService* aService) {
  nsCOMPtr<ovIPeerPresence> presence;
  if (NS_FAILED(aService->GetPeerPresence(nsCString(kSender), nullptr, getter_AddRefs(presence)))) __builtin_trap();
  // Starts outside the accepted values: if the getter fails and leaves it alone, -1 makes the
  // status checks trap instead of passing for 0.
  PRInt32 status = -1;
  presence->GetPeerPresenceStatus(&status);
  return status;
}

}  // namespace

// The world is made once and never freed, so its state outlives an input. Each run therefore sets
// both contact flags and resets the presence before delivering its packet, and the checks then
// compare the outcome with those flags.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  static World* sWorld = new World();
  if (aSize < 1) return 0;
  World& w = *sWorld;
  // The three flags are independent and the low five bits are ignored. For example, 0x60 is an
  // identified, known contact with an established relation, 0x40 the same contact still invited,
  // 0x00 an identified stranger, and 0xE0 a sender without identification.
  const bool identified = (aData[0] & 0x80) == 0;
  w.peers->mKnown = (aData[0] & 0x40) != 0;
  w.peers->mContact->mEstablished = (aData[0] & 0x20) != 0;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!packet) __builtin_trap();
  if (NS_FAILED(packet->ParseString(nsCString(reinterpret_cast<const char*>(aData + 1), PRUint32(aSize - 1)))))
    return 0;
  nsCOMPtr<ovIPeerIdentification> peer;
  // Without identification the pointer stays null, and that is what the service receives.
  if (identified) peer = new ovPeerIdentification(nsCString(kSender), new ovtest::TagCertificate(1));
  // Clears what an earlier input left behind. Otherwise a status of 2 set by a known contact would
  // still be there when a stranger's packet is checked, and would trap wrongly.
  w.service->ResetPeerPresence(w.peers->mContact);
  // The counter grows over the whole process, so only the difference across this one packet tells
  // whether it was answered.
  const int asked = w.sessions->mAsked;
  nsresult rv = w.service->OnPacketReceived(nullptr, packet, peer);
  nsCString name;
  packet->GetName(name);
  const bool presence = name.EqualsLiteral("Presence");
  // The name is judged before the sender: a packet named Foo must give the unknown packet error
  // even when the first byte is 0x80 and nobody is identified.
  if (!presence && rv != OV_ERROR_UNKNOWN_PACKET) __builtin_trap();
  if (presence && !identified && rv != OV_ERROR_SECURITY_NOTAUTHORIZED) __builtin_trap();
  const PRInt32 status = StatusOf(w.service);
  // After the reset, 0 means unchanged. The relation is left out of this condition: with 0x40, a
  // known but only invited contact may still move the status to 2 or 3.
  if ((!identified || !w.peers->mKnown) && status != 0) __builtin_trap();
  if (status != 0 && status != 2 && status != 3) __builtin_trap();
  const bool answered = w.sessions->mAsked != asked;
  // Checked in one direction only. An answer needs all three conditions, so a first byte from 0x60
  // to 0x7F, but a packet that gets no answer is accepted whatever the flags are.
  if (answered && !(identified && w.peers->mKnown && w.peers->mContact->mEstablished)) __builtin_trap();
  return 0;
}
