// Channel control messages as a peer may send them: the first byte picks
// the element (Connect, Call, Accept, Close, Sequence or another name) and
// whether the sender is identified; the rest, split at NUL bytes, gives the
// texts of LocalId, RemoteId, Version, Namespace, Result and OfflineId, and
// then one child packet per further part, in that part's namespace. Every
// message goes to one channel service, so later ones meet the channels
// earlier ones made.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ContextDouble.h"
#include "NetworkPlatform.h"
#include "network/core/src/ovPeerIdentification.h"
#include "network/session/src/ovNamespacePacketDispatcher.h"
#include "network/session/src/ovPacketChannelService.h"
#include "network/session/src/ovPeerRequiredListener.h"
#include "nsComponentManagerUtils.h"
#include "nsIVariant.h"
#include "nsVariant.h"
#include "ovIPacketChannelService.h"
#include "ovISessionService.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovNetworkErrors.h"

namespace {

// A session that keeps the last packet sent on it.
class SessionDouble final : public ovISession, public ovIPacketFilterRegistry {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener*, PRUint32) override {
    // The reference keeps the answer alive after the service returns, so the fuzz target can read
    // its properties then.
    mLast = aPacket;
    ++mSent;
    return NS_OK;
  }
  NS_IMETHOD SetTimeout(PRUint32) override { return NS_OK; }
  NS_IMETHOD AddSessionListener(ovISessionListener*) override { return NS_OK; }
  NS_IMETHOD RemoveSessionListener(ovISessionListener*) override { return NS_OK; }
  NS_IMETHOD Close() override { return NS_OK; }
  // The sender's identity reaches the service as an argument of OnPacketReceived, not from the
  // session.
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification**) override { return NS_ERROR_NOT_AVAILABLE; }
  NS_IMETHOD GetPeerId(nsACString& aResult) override {
    aResult.AssignLiteral("peer");
    return NS_OK;
  }
  NS_IMETHOD GetKeepAlive(PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }
  NS_IMETHOD SetKeepAlive(PRBool) override { return NS_OK; }
  // Filtered listeners are not kept: the session delivers nothing by itself, and the fuzz target
  // calls the service directly.
  NS_IMETHOD AddFilteredListener(const char*, const nsACString&, ovIPacketReceiveListener*) override { return NS_OK; }
  NS_IMETHOD RemoveFilteredListener(ovIPacketReceiveListener*) override { return NS_OK; }
  nsCOMPtr<ovIXmlPacket> mLast;
  int mSent = 0;

 private:
  ~SessionDouble() = default;
};
// ovIPacketSender is the base through which the session is passed to OnPacketReceived;
// QueryInterface answers only for interfaces listed here.
NS_IMPL_ISUPPORTS(SessionDouble, ovISession, ovIPacketSender, ovIPacketFilterRegistry)

class Listener final : public ovIPacketChannelListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket, ovIPeerIdentification*) override {
    nsCOMPtr<nsIVariant> id;
    // The fuzz target puts an Id on every child it adds, so the service must have taken it off
    // before the child gets here.
    if (NS_SUCCEEDED(aPacket->GetProperty(nsCString("Id"), getter_AddRefs(id))) && id) __builtin_trap();
    ++mPackets;
    return NS_OK;
  }
  NS_IMETHOD OnChannelClosed(nsISupports*, nsresult) override { return NS_OK; }
  // Counts over all runs of the process, so a run compares it with the value it saw at its start.
  int mPackets = 0;

 private:
  ~Listener() = default;
};
NS_IMPL_ISUPPORTS(Listener, ovIPacketChannelListener, ovIPacketReceiveListener)

class Acceptor final : public ovINetworkService, public ovIPacketChannelAcceptor {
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
  NS_IMETHOD AcceptChannel(ovIPacketInputChannel* aChannel, const nsACString& aNamespace) override {
    // All channels share this one listener, so its count covers deliveries on any of them.
    return aChannel->AddListener(mListener, aNamespace);
  }
  nsCOMPtr<Listener> mListener = new Listener();

 private:
  ~Acceptor() = default;
};
NS_IMPL_ISUPPORTS(Acceptor, ovINetworkService, ovIPacketChannelAcceptor)

class OfflineClient final : public ovIOfflineClientService {
 public:
  // Listeners are accepted but not kept, so no offline packet ever comes from here.
  NS_DECL_ISUPPORTS
  NS_IMETHOD AddOfflineReceiveListener(ovIOfflineReceiveListener*) override { return NS_OK; }
  NS_IMETHOD RemoveOfflineReceiveListener(ovIOfflineReceiveListener*) override { return NS_OK; }

 private:
  ~OfflineClient() = default;
};
NS_IMPL_ISUPPORTS(OfflineClient, ovIOfflineClientService)

struct World {
  // The order matters: sessions and dispatcher need the context for their Init, and both
  // interfaces are registered before the service gets the context, so a lookup finds them. The
  // acceptor exists already, as member initializers run before this body.
  World() {
    context = new sessiontest::ContextDouble(nullptr);
    sessions = do_CreateInstance(OV_SESSIONSERVICE_CONTRACTID);
    if (!sessions || NS_FAILED(sessions->Init(context))) __builtin_trap();
    dispatcher = new ovNamespacePacketDispatcher();
    if (NS_FAILED(dispatcher->Init(context, sessions))) __builtin_trap();
    context->RegisterInterface(NS_GET_IID(ovINamespacePacketDispatcher),
                               static_cast<ovINamespacePacketDispatcher*>(dispatcher));
    context->RegisterInterface(NS_GET_IID(ovIOfflineClientService), new OfflineClient());
    dispatcher->RegisterNamespace(nsCString("urn:chat"), acceptor, nullptr, nullptr);
    service = new ovPacketChannelService();
    service->Init(context);
  }
  nsCOMPtr<sessiontest::ContextDouble> context;
  nsCOMPtr<ovISessionService> sessions;
  nsCOMPtr<ovNamespacePacketDispatcher> dispatcher;
  nsCOMPtr<Acceptor> acceptor = new Acceptor();
  nsCOMPtr<ovPacketChannelService> service;
  nsCOMPtr<SessionDouble> session = new SessionDouble();
};

// No text is cut by c_str(), because the input was split at its NUL bytes and so no part contains
// one.
void SetText(ovIXmlDocument* aDocument, const char* aName, const std::string& aText) {
  nsCOMPtr<nsIWritableVariant> value = new nsVariant();
  value->SetAsAUTF8String(nsCString(aText.c_str()));
  aDocument->SetProperty(nsCString(aName), value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  // Built after the platform is up, since World creates components, and never deleted: its
  // channels and counters carry over from one input to the next.
  static World* sWorld = new World();
  if (aSize < 1) return 0;
  static const char* const kNames[] = {"Connect", "Call", "Accept", "Close", "Sequence", "Other"};
  // The low seven bits pick the name and bit 7 set means a stranger: 0x84 is a Sequence (4 % 6 =
  // 4) from an unidentified sender.
  const char* name = kNames[(aData[0] & 0x7F) % 6];
  const bool identified = (aData[0] & 0x80) == 0;
  // There is at least one part even for a one-byte input, so parts[0] can be read below. The bytes
  // 7, NUL, NUL, 2 as text give "7", "" and "2": LocalId 7, no RemoteId, Version 2.
  std::vector<std::string> parts(1);
  for (size_t i = 1; i < aSize; ++i) {
    if (aData[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(aData[i]));
    }
  }
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!packet || NS_FAILED(packet->Init(nsCString(OV_CHANNEL_NAMESPACE), nsCString(name)))) __builtin_trap();
  static const char* const kProps[] = {"LocalId", "RemoteId", "Version", "Namespace", "Result", "OfflineId"};
  for (size_t i = 0; i < 6 && i < parts.size(); ++i) {
    // An empty part leaves its property unset, so the service also meets messages that lack one.
    if (!parts[i].empty()) SetText(packet, kProps[i], parts[i]);
  }
  nsCOMPtr<ovIXmlChildList> children;
  packet->GetChildren(getter_AddRefs(children));
  int childCount = 0;
  for (size_t i = 6; i < parts.size() && children; ++i) {
    nsCOMPtr<ovIXmlPacket> child = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
    // Not every part can serve as a namespace. Such a part is skipped, which is why childCount,
    // not the number of parts, is compared with the deliveries.
    if (NS_FAILED(child->Init(nsCString(parts[i].c_str()), nsCString("m")))) continue;
    SetText(child, "Id", parts[i]);
    if (NS_SUCCEEDED(children->Add(child))) ++childCount;
  }
  nsCOMPtr<ovIPeerIdentification> peer;
  if (identified) peer = new ovPeerIdentification(nsCString("peer"), nullptr);
  World& w = *sWorld;
  // The world outlives the run, so the checks below work on differences from these values.
  size_t inputsBefore = w.service->InputEntries();
  int sentBefore = w.session->mSent;
  int deliveredBefore = w.acceptor->mListener->mPackets;
  // As the dispatcher hands the service its packets: strangers' are refused before it.
  nsCOMPtr<ovIPacketReceiveListener> guarded = new ovPeerRequiredListener(OV_CHANNEL_NAMESPACE, w.service);
  nsresult rv = guarded->OnPacketReceived(w.session, packet, peer);
  // A null peer must be refused with this very error, whichever element was sent.
  if (!identified && rv != OV_ERROR_SECURITY_NOTAUTHORIZED) __builtin_trap();
  std::string which(name);
  if (identified && which == "Other" && rv != OV_ERROR_UNKNOWN_PACKET) __builtin_trap();
  if (identified && which == "Connect" && NS_SUCCEEDED(rv)) {
    // One new channel (keys of channels gone meanwhile are swept), answered
    // by one Accept naming the Connect's id.
    size_t inputs = w.service->InputEntries();
    // Sweeping may lower the count, so only its upper end depends on the earlier value: with 5
    // entries before, 2 swept and 1 added, 4 is fine, while 7 would trap. The check on mSent also
    // makes sure that mLast is this run's answer.
    if (inputs < 1 || inputs > inputsBefore + 1 || w.session->mSent != sentBefore + 1) __builtin_trap();
    nsCOMPtr<nsIVariant> remote, version;
    w.session->mLast->GetProperty(nsCString("RemoteId"), getter_AddRefs(remote));
    w.session->mLast->GetProperty(nsCString("Version"), getter_AddRefs(version));
    nsCString text;
    PRInt32 v = 0;
    // An empty id may be kept as no value at all.
    if (remote && NS_FAILED(remote->GetAsAUTF8String(text))) __builtin_trap();
    // Without a RemoteId value the text stays empty, which matches only a Connect whose LocalId
    // was empty too.
    if (text.Storage() != parts[0]) __builtin_trap();
    if (!version || NS_FAILED(version->GetAsInt32(&v)) || v != 2) __builtin_trap();
  }
  if (identified && which == "Sequence" && NS_SUCCEEDED(rv)) {
    // Every child went to the listener of its namespace; only "urn:chat" has one.
    for (size_t i = 6; i < parts.size(); ++i) {
      // A child in another namespace has no listener here, so the deliveries could not be compared
      // with childCount.
      if (parts[i] != "urn:chat") return 0;
    }
    // Three further parts "urn:chat" that were all added must raise the count by 3; with no
    // further parts it must not move.
    if (w.acceptor->mListener->mPackets != deliveredBefore + childCount) __builtin_trap();
  }
  return 0;
}
