// A module for a third real host that tries a contact's relation service
// with packets a hostile peer sends: once online, to the common name in the
// preference "ovelandi.test.probe_target", one after another (each waits
// for the target's result):
//   unasked     an "Accept" before the target knows this user at all
//   misnamed    a "Request" whose Peer XML names another user
//               ("ovelandi.test.probe_other", a common name)
//   otherkey    an "Accept" with a certificate for this user's own key
// Each result is printed "probe NAME 0xRESULT", then "probe done".
#include <string>
#include <vector>

#include "core/static/ovObserveSubscriber.h"
#include "host/console/ovConsoleOutput.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIGenericFactory.h"
#include "nsIInterfaceRequestor.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsIStorageStream.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovICertificate.h"
#include "ovICertificateRequest.h"
#include "ovINetworkContext.h"
#include "ovIPacketSender.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerRelationService.h"
#include "ovIPrivateKey.h"
#include "ovIPropertySetter.h"
#include "ovIPublicKey.h"
#include "ovIResource.h"
#include "ovIResourceFactory.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "ovIUserCredentials.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"

// Sends three prepared relation packets to one target, one at a time, and prints the result of
// each. RelationProbe begins at the first network-up notification; SendNext builds a packet with
// MisnamedRequest or AcceptForOurKey, both resting on OwnRequest and NewPacket, and sends it over
// the target's session. StatusListener brings the answer to OnResult, which prints it and calls
// SendNext again. The index mNext ties an answer to its step, so no more than one packet may be
// under way. A packet that cannot be sent is reported and passed over.
#define OV_LOG_MODULE "relation_probe"

namespace {

#define RELATION_PROBE_CID \
  { 0x6f2d8a41, 0x1c3e, 0x4b7a, { 0x9e, 0x25, 0x8d, 0x43, 0x0a, 0x71, 0xc6, 0x19 } }
#define RELATION_PROBE_CONTRACTID "@ovelandi/test/relation-probe;1"

// Unset and empty preferences look alike to the callers. An empty target stops the probe before it
// sends; an empty other name makes NewPacket leave our own common name in the "misnamed" packet.
std::string Pref(const char* aName) {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  char* value = nullptr;
  if (!prefs || NS_FAILED(prefs->GetCharPref(aName, &value)) || !value) return std::string();
  std::string text = value;
  nsMemory::Free(value);
  return text;
}

std::string Hex(nsresult aRv) {
  char code[16];
  // Ten characters and the terminator fit the buffer: NS_ERROR_ABORT prints as "0x80004004", the
  // form the host test compares.
  snprintf(code, sizeof(code), "0x%08x", unsigned(aRv));
  return code;
}

// The certificate is looked up by the nickname the user credentials give. The caller receives the
// reference, and aResult is written on success alone.
nsresult OwnCertificate(ovICertificate** aResult) {
  nsresult rv;
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString nickname;
  credentials->GetNickname(nickname);
  nsCOMPtr<ovICertificate> own = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = own->InitFromNickname(nickname);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = own.forget().take();
  return NS_OK;
}

// A request for our own key under aSubject.
nsresult OwnRequest(const std::string& aSubject, ovICertificateRequest** aResult) {
  nsCOMPtr<ovICertificate> own;
  nsresult rv = OwnCertificate(getter_AddRefs(own));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPublicKey> publicKey;
  nsCOMPtr<ovIPrivateKey> privateKey;
  // Both keys come from the same certificate, so the request is for the pair this user already has
  // and not for a new one.
  own->GetPublicKey(getter_AddRefs(publicKey));
  own->GetPrivateKey(getter_AddRefs(privateKey));
  nsCOMPtr<ovICertificateRequest> request = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = request->Create(nsCString(aSubject.c_str()), publicKey, privateKey);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = request.forget().take();
  return NS_OK;
}

// A relation packet with our own Peer's XML (its common name replaced
// when aCommonName is given).
nsresult NewPacket(const char* aName, const std::string& aCommonName, ovIXmlPacket** aPacket,
                   ovIPropertySetter** aSetter) {
  // The caller gets the packet together with a setter bound to it, through which it adds the
  // certificate or the request. Both are handed out after the last check, so a failure leaves
  // neither set.
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(nsCString(OV_RELATION_SERVICE_NAMESPACE), nsCString(aName));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPeerAdapter> peers = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> me;
  rv = peers->GetMyPeer(getter_AddRefs(me));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> xml;
  rv = factory->ToXml(me, getter_AddRefs(xml));
  NS_ENSURE_SUCCESS(rv, rv);
  // The name is replaced in the XML before the packet takes it in; this is the one property of our
  // Peer that is changed.
  if (!aCommonName.empty()) {
    nsCOMPtr<ovIPropertySetter> peerSetter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = peerSetter->Init(xml);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = peerSetter->SetPropertyAsString(nsCString("CommonName"), nsCString(aCommonName.c_str()));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIXmlChildList> children;
  rv = packet->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = children->Add(xml);
  NS_ENSURE_SUCCESS(rv, rv);
  // A second setter, since this one writes properties of the packet itself, while peerSetter wrote
  // into the Peer's XML.
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(packet);
  NS_ENSURE_SUCCESS(rv, rv);
  *aPacket = packet.forget().take();
  *aSetter = setter.forget().take();
  return NS_OK;
}

// An "Accept" whose certificate we issued for our own key, named as the
// target's relation with us would be.
nsresult AcceptForOurKey(const std::string& aTarget, ovIXmlPacket** aResult) {
  // Serves both "unasked" and "otherkey": the two packets are built alike, and what differs is
  // whether the target has had our "Request" before.
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID);
  nsCString me;
  if (credentials) credentials->GetUserId(me);
  const std::string mine = me.get();
  const std::string name = aTarget.substr(0, aTarget.find('@')) + "@" + mine.substr(0, mine.find('@')) + "." +
                           mine.substr(mine.find('@') + 1);
  nsCOMPtr<ovICertificateRequest> request;
  nsresult rv = OwnRequest("CN=" + name + ", O=My Ovelandi Relatives", getter_AddRefs(request));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificate> own, issued;
  rv = OwnCertificate(getter_AddRefs(own));
  NS_ENSURE_SUCCESS(rv, rv);
  // Our own certificate is the issuer, and the request holds our own key too. So the subject names
  // the target while the key is not the target's, which is the mismatch this packet carries.
  rv = own->Issue(request, EmptyCString(), EmptyCString(), 0, 12, 0, getter_AddRefs(issued));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> stored;
  rv = issued->ToStorage(getter_AddRefs(stored));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter;
  // The empty name keeps our true common name in the Peer XML, so the certificate is what is wrong
  // with this packet. NewPacket already fills aResult; a failure of the last call is therefore
  // told by the return value, not by a null packet.
  rv = NewPacket("Accept", std::string(), aResult, getter_AddRefs(setter));
  NS_ENSURE_SUCCESS(rv, rv);
  return setter->SetPropertyAsBinary(nsCString("Certificate"), stored);
}

// The certificate request bears our own name and the Peer XML bears aOther, so the target is given
// two names for one sender.
nsresult MisnamedRequest(const std::string& aTarget, const std::string& aOther, ovIXmlPacket** aResult) {
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID);
  nsCString me;
  if (credentials) credentials->GetUserName(me);
  nsCOMPtr<ovICertificateRequest> request;
  nsresult rv = OwnRequest("CN=" + std::string(me.get()) + "@" + aTarget.substr(0, aTarget.find('@')) + "." +
                               aTarget.substr(aTarget.find('@') + 1) + ", O=My Ovelandi Relatives",
                           getter_AddRefs(request));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> stored;
  rv = request->ToStorage(getter_AddRefs(stored));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter;
  rv = NewPacket("Request", aOther, aResult, getter_AddRefs(setter));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsBinary(nsCString("Request"), stored);
  NS_ENSURE_SUCCESS(rv, rv);
  return setter->SetPropertyAsString(nsCString("Message"), nsCString("let me in"));
}

// StatusListener and RelationProbe refer to each other. This declaration is enough for the
// pointer; OnPacketStatus is defined after both classes because it calls into the probe.
class RelationProbe;

// Hands each packet's result back to the probe, which the observer service
// keeps for the process's life.
class StatusListener final : public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  explicit StatusListener(RelationProbe* aProbe) : mProbe(aProbe) {}
  NS_IMETHOD OnPacketStatus(ovIPacketSender*, ovIXmlPacket*, nsresult aStatus) override;

 private:
  ~StatusListener() = default;
  RelationProbe* mProbe;
};
NS_IMPL_ISUPPORTS(StatusListener, ovIPacketStatusListener)

class RelationProbe final : public ovObserveSubscriber {
 public:
  RelationProbe() { Subscribe("ovelandi-network-up", this, &OnNetworkUp); }

  void OnResult(nsresult aStatus) {
    // SendNext has already moved mNext on, so the step answered is the one before it: after
    // "unasked" is sent mNext is 1 and mSteps[0] is printed. A second status for the same packet
    // would be printed under the wrong name.
    ovConsoleSay("probe " + mSteps[mNext - 1] + " " + Hex(aStatus));
    SendNext();
  }

 private:
  ~RelationProbe() = default;

  static nsresult OnNetworkUp(void* aSelf, nsISupports*, const char*, const PRUnichar*) {
    auto* self = static_cast<RelationProbe*>(aSelf);
    // A later network-up notification must not start a second run, which would share mNext with
    // the first.
    if (self->mStarted) return NS_OK;
    self->mStarted = true;
    self->mTarget = Pref("ovelandi.test.probe_target");
    self->mOther = Pref("ovelandi.test.probe_other");
    // Without a target nothing is printed, not even "probe done", so a reader waiting for that
    // line needs the preference set.
    if (self->mTarget.empty()) return NS_OK;
    self->SendNext();
    return NS_OK;
  }

  void SendNext() {
    if (mNext >= mSteps.size()) {
      ovConsoleSay("probe done");
      return;
    }
    // The index moves on before anything is sent, so OnResult finds the right step and a failure
    // below goes on to the next one instead of repeating this one.
    const std::string step = mSteps[mNext++];
    nsCOMPtr<ovIXmlPacket> packet;
    nsresult rv = step == "misnamed" ? MisnamedRequest(mTarget, mOther, getter_AddRefs(packet))
                                     : AcceptForOurKey(mTarget, getter_AddRefs(packet));
    nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
    nsCOMPtr<ovISessionService> sessions = do_GetInterface(context);
    nsCOMPtr<ovISession> session;
    // From here each call is made only if rv is still good, so the code printed below is that of
    // the first thing that failed, be it building the packet, finding the session or sending.
    if (NS_SUCCEEDED(rv)) rv = sessions ? sessions->GetSession(nsCString(mTarget.c_str()), getter_AddRefs(session))
                                        : NS_ERROR_NOT_AVAILABLE;
    // Level 3: the target answers with its handler's result.
    nsCOMPtr<ovIPacketStatusListener> listener = new StatusListener(this);
    if (NS_SUCCEEDED(rv)) rv = session->SendPacket(packet, listener, 3);
    if (NS_FAILED(rv)) {
      ovConsoleSay("probe " + step + " not sent " + Hex(rv));
      // A packet that was not sent is taken to bring no status, so the sequence is moved on from
      // here or it would stall. The recursion is bounded by mNext: if all three fail, three "not
      // sent" lines are followed by "probe done".
      SendNext();
    }
  }

  bool mStarted = false;
  std::string mTarget, mOther;
  // The order matters. "unasked" must come before "misnamed", because that Request is what makes
  // us known to the target; "otherkey" comes after it, so that the Accept meets a target that has
  // heard of us. The host test expects 0x80004004, 0x00000000 and 0x80004004 in turn.
  const std::vector<std::string> mSteps = {"unasked", "misnamed", "otherkey"};
  // Index of the step to send next; at 3, the size of mSteps, the run is over.
  size_t mNext = 0;
};

NS_IMETHODIMP StatusListener::OnPacketStatus(ovIPacketSender*, ovIXmlPacket*, nsresult aStatus) {
  // A refusal by the target is a result to print and not a failure of the listener, hence NS_OK
  // whatever aStatus says.
  mProbe->OnResult(aStatus);
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(RelationProbe)

const nsModuleComponentInfo kComponents[] = {
    {"Relation Probe", RELATION_PROBE_CID, RELATION_PROBE_CONTRACTID, RelationProbeConstructor,
     &ovObserveSubscriber::RegisterSelf, &ovObserveSubscriber::UnregisterSelf},
};

}  // namespace

NS_IMPL_NSGETMODULE(ovRelationProbeModule, kComponents)
