/*
 * Runs STUN discovery for this host, reports the resulting UDP setup and plants UDP addresses for
 * a cached peer. The command function parses the words and passes them to one helper per command,
 * whose text becomes the answer. Discovery first writes the local address into the context's
 * setup, then pumps this thread's event queue until the callback object reports an end. Only a
 * successful discovery is announced to observers and stored back as the context's setup, which is
 * where the report command reads it.
 */
#include "MFPNatLabCommands.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIObserverService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovINetStateCallback.h"
#include "ovINetStateService.h"
#include "ovINetworkContext.h"
#include "SessionLabText.h"

namespace {

using ovlab::Hex;

// Receives the end of one discovery. Discover polls mDone between rounds of event processing, so
// nothing blocks on this object.
class DiscoveryEnd final : public ovINetStateCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnDiscover(nsresult aStatus) override {
    // The status is stored before the flag, so whoever sees mDone true also reads the final
    // status.
    mStatus = aStatus;
    mDone = true;
    return NS_OK;
  }
  std::atomic<bool> mDone{false};
  std::atomic<nsresult> mStatus{NS_OK};

 private:
  ~DiscoveryEnd() = default;
};
NS_IMPL_ISUPPORTS(DiscoveryEnd, ovINetStateCallback)

nsCOMPtr<ovIIPAddress> MakeAddress(const std::string& aText, bool aAccessible) {
  nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
  // The text is "host:port". A failed creation and a failed parse both give null, so callers can
  // only report a bad address in general.
  if (!address || NS_FAILED(address->FromString(nsCString(aText.c_str())))) return nullptr;
  address->SetAccessible(aAccessible ? PR_TRUE : PR_FALSE);
  return address;
}

// A missing address becomes "-", which keeps the number of fields in the udpsetup answer constant.
std::string HostPort(ovIIPAddress* aAddress) {
  if (!aAddress) return "-";
  nsCString host;
  PRInt32 port = 0;
  aAddress->GetHost(host);
  aAddress->GetPort(&port);
  return std::string(host.get()) + ":" + std::to_string(port);
}

// Blocks the calling thread for up to 90 seconds. An answer starting with "error" means a step
// failed or no result came; a discovery that ended with a failure status is still answered with
// "ok" and that status.
std::string Discover(const std::string& aServer, const std::string& aLocal) {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no host information service";
  PRInt32 udpPort = 0;
  context->GetUdpPort(&udpPort);
  nsCOMPtr<ovIIPAddress> local = MakeAddress(aLocal + ":" + std::to_string(udpPort), true);
  if (!local) return "error address " + aLocal;
  // The discovery binds the setup's local UDP port, the one MFP takes
  // once discovery is over.
  {
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    rv = hostInfo->EditThisHostInfoStructure(PR_FALSE, getter_AddRefs(view));
    if (NS_FAILED(rv) || !view) return "error EditThisHostInfoStructure " + Hex(rv);
    nsCOMPtr<ovIHostInfoStructure> record;
    rv = view->SetLocalUDPAddress(local);
    if (NS_SUCCEEDED(rv)) rv = view->GetHostInfoStructure(getter_AddRefs(record));
    // The context gets the record taken from the view, after the local address is in it, and
    // before discovery is started with that context.
    if (NS_SUCCEEDED(rv)) rv = context->SetThisHostSetup(record);
    if (NS_FAILED(rv)) return "error this host's setup " + Hex(rv);
  }
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no preferences";
  prefs->SetBoolPref("ovelandi.stun_plain_message_types", PR_TRUE);
  // The discovery reports through this thread's event queue.
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no event queue service";
  nsCOMPtr<nsIEventQueue> queue;
  if (NS_FAILED(queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue))) || !queue) {
    // A thread without a queue gets one here, and a later command on the same thread finds it by
    // the first lookup. The null check below covers a failure of either call.
    queues->CreateThreadEventQueue();
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  }
  if (!queue) return "error no event queue for the lab's thread";
  nsCOMPtr<ovINetStateService> stun = do_GetService(OV_STUNCLIENTSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no STUN client " + Hex(rv);
  // Removes the servers of earlier runs, so that only the one named in the command is asked.
  stun->ClearServerNames();
  stun->AddServerName(aServer.c_str());
  nsCOMPtr<DiscoveryEnd> end = new DiscoveryEnd();
  rv = stun->Discover(context, end);
  if (NS_FAILED(rv)) return "error Discover " + Hex(rv);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!end->mDone && std::chrono::steady_clock::now() < deadline) {
    // OnDiscover arrives as an event on this queue. Sleeping without processing events would let
    // every discovery run into the deadline.
    queue->ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!end->mDone) return "error no discovery result";
  // A failed discovery stops here: observers are not told and the context keeps the setup written
  // above.
  if (NS_FAILED(end->mStatus)) return "ok " + Hex(end->mStatus);
  // What the online service does once discovery is over.
  nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1", &rv);
  if (NS_FAILED(rv)) return "error no observer service";
  nsCOMPtr<ovIHostInfoStructure> record;
  {
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    // Takes a new view now that discovery has ended, instead of reusing the earlier one.
    rv = hostInfo->EditThisHostInfoStructure(PR_FALSE, getter_AddRefs(view));
    if (NS_FAILED(rv) || !view) return "error EditThisHostInfoStructure " + Hex(rv);
    rv = observers->NotifyObservers(view, "ovelandi-network-discovered", nullptr);
    if (NS_FAILED(rv)) return "error ovelandi-network-discovered " + Hex(rv);
    // Observers are called before NotifyObservers returns and receive the mutable view, so the
    // record is taken afterwards to include what they change.
    rv = view->GetHostInfoStructure(getter_AddRefs(record));
    if (NS_FAILED(rv)) return "error GetHostInfoStructure " + Hex(rv);
  }
  rv = context->SetThisHostSetup(record);
  return NS_FAILED(rv) ? "error SetThisHostSetup " + Hex(rv) : "ok " + Hex(end->mStatus);
}

std::string UdpSetup() {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIHostInfoStructure> setup;
  if (NS_FAILED(context->GetThisHostSetup(getter_AddRefs(setup))) || !setup) return "error no setup";
  nsCOMPtr<ovIIPAddress> global, local;
  setup->GetGlobalUDPAddress(getter_AddRefs(global));
  setup->GetLocalUDPAddress(getter_AddRefs(local));
  PRBool accessible = PR_FALSE;
  // Without a global address the flag stays 0. A setup with no UDP addresses and NAT type 0 reads
  // "ok - 0 0 -".
  if (global) global->GetAccessible(&accessible);
  PRUint16 nat = 0;
  setup->GetNATType(&nat);
  return "ok " + HostPort(global) + " " + (accessible ? "1" : "0") + " " + std::to_string(nat) + " " +
         HostPort(local);
}

std::string PrimeUdp(const std::string& aPeer, const std::string& aGlobal, bool aAccessible, PRUint16 aNat,
                     const std::string& aLocal) {
  nsresult rv;
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no host information service";
  nsCOMPtr<ovIIPAddress> global = MakeAddress(aGlobal, aAccessible);
  nsCOMPtr<ovIIPAddress> local = MakeAddress(aLocal, true);
  // Both addresses are checked before the peer's record is opened, so a malformed one leaves the
  // cached peer as it was.
  if (!global || !local) return "error address";
  nsCOMPtr<ovIHostInfoStructureMutable> view;
  rv = hostInfo->EditHostInfoStructure(aPeer.c_str(), getter_AddRefs(view));
  if (NS_FAILED(rv) || !view) return "error EditHostInfoStructure " + Hex(rv);
  // All three setters run, in this order, before any result is looked at. The loop then reports
  // the first failure, but the other values may already be set.
  nsresult steps[] = {view->SetGlobalUDPAddress(global), view->SetLocalUDPAddress(local), view->SetNATType(aNat)};
  for (nsresult step : steps)
    if (NS_FAILED(step)) return "error priming " + Hex(step);
  return "ok";
}

}  // namespace

// Returns true for a recognised command even when its arguments are bad; the usage text is then
// the answer. For an unknown command aAnswer is left alone.
bool OV_MFPNatLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer) {
  if (aCommand == "natdiscover") {
    std::string server, local;
    aIn >> server >> local;
    aAnswer = local.empty() ? "error natdiscover <stun server> <local address>" : Discover(server, local);
    return true;
  }
  if (aCommand == "udpsetup") {
    aAnswer = UdpSetup();
    return true;
  }
  if (aCommand == "primeudp") {
    std::string peer, global, local;
    int accessible = 0, nat = 0;
    aIn >> peer >> global >> accessible >> nat >> local;
    // The last word stands for all of them: once a word is missing or a number cannot be read, the
    // stream fails and local stays empty.
    aAnswer = local.empty() ? "error primeudp <peer> <global> <0/1> <nat> <local>"
                            : PrimeUdp(peer, global, accessible != 0, PRUint16(nat), local);
    return true;
  }
  return false;
}
