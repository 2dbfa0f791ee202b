// The registrar's answers to invitations (PeerResource) and to contact
// queries (QueryResult) as they may reach the clients, one handler per
// target (OV_FUZZ_QUERY_RESULT picks the query client's): the first byte
// picks the sender (bits 0-1: none, the registrar, another peer, the
// registrar), whether a request waits (bit 3) and, for a query, whether
// the packet carries the waiting query's id (bit 4); the rest is the
// packet's XML text. Only the identity asked is heard: from anyone else a
// waiting request stays waiting and its listener hears nothing; an
// answer from the registrar ends the request it belongs to, telling its
// listener; nothing crashes.
#include <cstddef>
#include <cstdint>

#include "AccountFuzzWorld.h"
#include "nsComponentManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIOperationListener.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovNetworkErrors.h"
#include "peer/contacts/ovAddContactClientService.h"
#include "peer/contacts/ovInviteClientService.h"

namespace {

class Heard final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnAsyncResult(nsISupports*, nsISupports*, const char*, nsresult) override {
    ++mCount;
    return NS_OK;
  }
  int mCount = 0;

 private:
  ~Heard() = default;
};
NS_IMPL_ISUPPORTS(Heard, ovIOperationListener)

// What the link and the proxies posted so far runs before the counts are
// read: one round of the main thread's events.
void Drain(accountfuzz::World& aWorld) {
  aWorld.link->Flush();
  bool once = false;
  aWorld.SpinUntil([&] {
    if (once) return true;
    once = true;
    return false;
  });
}

std::string QueryIdOf(ovIXmlDocument* aPacket) {
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
  nsCString id;
  if (!getter || NS_FAILED(getter->Init(aPacket)) || NS_FAILED(getter->GetPropertyAsString(nsCString("QueryId"), id)))
    return "";
  return id.get();
}

#ifdef OV_FUZZ_QUERY_RESULT
using Client = ovAddContactClientService;
#else
using Client = ovInviteClientService;
#endif

struct Clients {
  nsRefPtr<Client> client;
  nsCOMPtr<ovIPacketReceiveListener> listener;
  nsRefPtr<Heard> heard;
  std::string queryId;

  explicit Clients(accountfuzz::World& aWorld) : client(new Client()), heard(new Heard()) {
    listener = do_QueryInterface(static_cast<ovIPacketReceiveListener*>(client));
    aWorld.Relink(listener);
    nsCOMPtr<ovINetworkService> service = do_QueryInterface(static_cast<ovIPacketReceiveListener*>(client));
    if (!service || NS_FAILED(service->Init(aWorld.context))) __builtin_trap();
  }
  size_t Waiting() {
#ifdef OV_FUZZ_QUERY_RESULT
    return client->PendingCount();
#else
    return client->WaitingCount();
#endif
  }
  void Ask(accountfuzz::World& aWorld) {
#ifdef OV_FUZZ_QUERY_RESULT
    if (NS_FAILED(client->QueryContact(nsCString(OV_REGISTRAR_IDENTITY), nsCString("Name"), nsCString("x"), heard)))
      __builtin_trap();
    aWorld.link->Flush();
    std::vector<nsCOMPtr<ovIXmlPacket>> sent = aWorld.link->SentByClient();
    if (sent.empty()) __builtin_trap();
    queryId = QueryIdOf(sent.back());
    if (queryId.size() != 32) __builtin_trap();
#else
    if (NS_FAILED(client->InviteByEmailSilently(nsCString("x@mail.test"), heard))) __builtin_trap();
#endif
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  accountfuzz::World& w = accountfuzz::World::Get();
  static Clients* sClients = new Clients(w);
  Clients& c = *sClients;
  const uint8_t pick = aData[0];
  if ((pick & 8) && c.Waiting() == 0) c.Ask(w);
  nsCOMPtr<ovIXmlPacket> packet = accountfuzz::World::Parse(aData + 1, aSize - 1);
  if (!packet) return 0;
  nsCString name;
  packet->GetName(name);
#ifdef OV_FUZZ_QUERY_RESULT
  const char kAnswer[] = "QueryResult";
  if ((pick & 16) && !c.queryId.empty()) {
    nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
    if (!setter || NS_FAILED(setter->Init(packet))) __builtin_trap();
    setter->SetPropertyAsString(nsCString("QueryId"), nsCString(c.queryId.c_str()));
  }
  const bool ours = !c.queryId.empty() && QueryIdOf(packet) == c.queryId;
#else
  const char kAnswer[] = "PeerResource";
  const bool ours = true;
#endif
  ovIPeerIdentification* sender = w.SenderOf(pick);
  const bool registrar = sender && sender == w.registrar.get();
  const size_t waiting = c.Waiting();
  const int heard = c.heard->mCount;
  nsresult rv = c.listener->OnPacketReceived(nullptr, packet, sender);
  Drain(w);
  const bool answer = name.Equals(kAnswer);
  if (!sender && rv != OV_ERROR_SECURITY_NOTAUTHORIZED && rv != OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED)
    __builtin_trap();
  if (sender && !answer && rv != OV_ERROR_UNKNOWN_PACKET) __builtin_trap();
  const bool taken = registrar && answer && waiting > 0 && ours;
  if (!taken) {
    // Nobody's request ended, nobody was told.
    if (c.Waiting() != waiting || c.heard->mCount != heard) __builtin_trap();
    if (sender && !registrar && answer && waiting > 0 && ours && rv != OV_ERROR_SECURITY_NOTAUTHORIZED)
      __builtin_trap();
  } else {
    if (c.Waiting() != waiting - 1 || c.heard->mCount <= heard) __builtin_trap();
#ifdef OV_FUZZ_QUERY_RESULT
    c.queryId.clear();
#endif
  }
  return 0;
}
