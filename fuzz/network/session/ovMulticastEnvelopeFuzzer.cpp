// Multicast envelopes as a peer or a hub may send them: the first byte
// picks the root element (Datagram, Offline or another name), whether the
// sender is identified (bit 7) and whether the envelope carries the right
// signature of its first child (bit 6); the rest, split at NUL bytes, gives
// the texts of To, From and SignatureValue and then one child per further
// part, in that part's namespace. The user is "bob"; signer, credentials,
// host information and the hub's offline store are the tests' doubles.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ContextDouble.h"
#include "MulticastDoubles.h"
#include "NetworkPlatform.h"
#include "network/core/src/ovPeerIdentification.h"
#include "network/session/src/ovMulticastService.h"
#include "network/session/src/ovNamespacePacketDispatcher.h"
#include "network/session/src/ovPeerRequiredListener.h"
#include "nsComponentManagerUtils.h"
#include "nsIVariant.h"
#include "nsVariant.h"
#include "ovIMulticastSender.h"
#include "ovISessionService.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovNetworkErrors.h"

namespace {

class Chat final : public ovINetworkService, public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override {
    aResult.AssignLiteral("urn:chat");
    return NS_OK;
  }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD OnPacketReceived(ovIPacketSender*, ovIXmlPacket*, ovIPeerIdentification*) override {
    ++mPackets;
    return NS_OK;
  }
  int mPackets = 0;

 private:
  ~Chat() = default;
};
NS_IMPL_ISUPPORTS(Chat, ovINetworkService, ovIPacketReceiveListener)

struct World {
  World() {
    credentials->mUserId = "bob";
    credentials->mAltName = "bobby";
    if (NS_FAILED(sessiontest::RegisterSingleton(OV_USERCREDENTIALS_CONTRACTID, credentials)) ||
        NS_FAILED(sessiontest::RegisterSingleton(OV_XMLPACKETSIGNER_CONTRACTID, signer)) ||
        NS_FAILED(sessiontest::RegisterSingleton(OV_HOSTINFOSERVICE_CONTRACTID, hosts))) {
      __builtin_trap();
    }
    signer->mUnknown = {"mallory"};
    context = new sessiontest::ContextDouble(nullptr);
    sessions = do_CreateInstance(OV_SESSIONSERVICE_CONTRACTID);
    if (!sessions || NS_FAILED(sessions->Init(context))) __builtin_trap();
    dispatcher = new ovNamespacePacketDispatcher();
    if (NS_FAILED(dispatcher->Init(context, sessions))) __builtin_trap();
    context->RegisterInterface(NS_GET_IID(ovISessionService), sessions);
    context->RegisterInterface(NS_GET_IID(ovINamespacePacketDispatcher),
                               static_cast<ovINamespacePacketDispatcher*>(dispatcher));
    context->RegisterInterface(NS_GET_IID(ovIMulticastOfflineStore), store);
    dispatcher->RegisterNamespace(nsCString("urn:chat"), chat, chat, nullptr);
    service = new ovMulticastService();
    if (NS_FAILED(service->Init(context))) __builtin_trap();
  }
  nsCOMPtr<sessiontest::CredentialsDouble> credentials = new sessiontest::CredentialsDouble();
  nsCOMPtr<sessiontest::SignerDouble> signer = new sessiontest::SignerDouble();
  nsCOMPtr<sessiontest::HostInfoServiceDouble> hosts = new sessiontest::HostInfoServiceDouble();
  nsCOMPtr<sessiontest::OfflineStoreDouble> store = new sessiontest::OfflineStoreDouble();
  nsCOMPtr<sessiontest::ContextDouble> context;
  nsCOMPtr<ovISessionService> sessions;
  nsCOMPtr<ovNamespacePacketDispatcher> dispatcher;
  nsCOMPtr<Chat> chat = new Chat();
  nsCOMPtr<ovMulticastService> service;
};

void SetText(ovIXmlDocument* aDocument, const char* aName, const std::string& aText) {
  nsCOMPtr<nsIWritableVariant> value = new nsVariant();
  value->SetAsAUTF8String(nsCString(aText.c_str()));
  aDocument->SetProperty(nsCString(aName), value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  static World* sWorld = new World();
  if (aSize < 1) return 0;
  static const char* const kNames[] = {OV_MULTICAST_DATAGRAM, OV_MULTICAST_OFFLINE, "Unicast"};
  const char* name = kNames[(aData[0] & 0x3F) % 3];
  const bool identified = (aData[0] & 0x80) == 0;
  const bool signedRight = (aData[0] & 0x40) != 0;
  std::vector<std::string> parts(1);
  for (size_t i = 1; i < aSize; ++i) {
    if (aData[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(aData[i]));
    }
  }
  parts.resize(std::max<size_t>(parts.size(), 3));
  nsCOMPtr<ovIXmlPacket> envelope = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!envelope || NS_FAILED(envelope->Init(nsCString(OV_MULTICAST_NAMESPACE), nsCString(name)))) __builtin_trap();
  static const char* const kProps[] = {"To", "From", "SignatureValue"};
  for (size_t i = 0; i < 3; ++i) {
    if (!parts[i].empty()) SetText(envelope, kProps[i], parts[i]);
  }
  nsCOMPtr<ovIXmlChildList> children;
  envelope->GetChildren(getter_AddRefs(children));
  nsCOMPtr<ovIXmlPacket> first;
  for (size_t i = 3; i < parts.size() && children; ++i) {
    nsCOMPtr<ovIXmlPacket> child = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
    if (NS_FAILED(child->Init(nsCString(parts[i].c_str()), nsCString("m")))) continue;
    SetText(child, "Text", parts[i]);
    if (NS_SUCCEEDED(children->Add(child)) && !first) first = child;
  }
  // The digest of the child as the receiver copies it out.
  if (signedRight && first) SetText(envelope, "SignatureValue", sessiontest::SignerDouble::Digest(first));
  nsCOMPtr<ovIPeerIdentification> peer;
  if (identified) peer = new ovPeerIdentification(nsCString("hub"), nullptr);
  World& w = *sWorld;
  w.store->Clear();
  w.hosts->Clear();
  const int delivered = w.chat->mPackets;
  const size_t stored = w.store->Taken().size();
  // As the dispatcher hands the service its envelopes: strangers' are refused before it.
  nsCOMPtr<ovIPacketReceiveListener> guarded = new ovPeerRequiredListener(OV_MULTICAST_NAMESPACE, w.service);
  nsresult rv = guarded->OnPacketReceived(nullptr, envelope, peer);
  const std::string which(name);
  const bool forBob = parts[0] == "bob";
  const bool verifiable = signedRight && first && !parts[1].empty() && parts[1] != "mallory";
  if (!identified) {
    if (rv != OV_ERROR_SECURITY_NOTAUTHORIZED) __builtin_trap();
  } else if (which == "Unicast") {
    if (rv != OV_ERROR_UNKNOWN_PACKET) __builtin_trap();
  } else if (forBob && which == OV_MULTICAST_OFFLINE && first && !parts[1].empty() &&
             rv != OV_SUCCESS_PACKET_POSTED) {
    __builtin_trap();
  } else if (!forBob && which == OV_MULTICAST_OFFLINE && w.store->Taken().size() != stored + 1) {
    // Nobody has a session here: every Offline envelope for another peer is kept.
    __builtin_trap();
  }
  // Only a payload whose signature verified reaches a service, and only for
  // this user; an unregistered id is never computed here.
  bool reached = w.chat->mPackets != delivered;
  if (reached && !(identified && forBob && verifiable && which != "Unicast")) __builtin_trap();
  if (identified && forBob && verifiable && which != "Unicast" && parts[3] == "urn:chat" && !reached) __builtin_trap();
  return 0;
}
