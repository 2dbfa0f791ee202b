/*
 * Drives the network context through discovery, online and offline periods and a restart, and
 * lists the live connections. Work that changes the context is wrapped in a function and posted to
 * the main thread's event queue, while the command thread blocks for its text. Commands that bring
 * the network online then poll the run state from the command thread. The connection list is read
 * directly on the command thread.
 */
#include "MfpLabCommands.h"

#include <prnetdb.h>
#include <plevent.h>

#include <chrono>
#include <functional>
#include <thread>

#include "SessionLabText.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIObserverService.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovINetworkContext.h"
#include "ovIPeerIdentification.h"
#include "ovISocketTransport.h"
#include "ovISocketTransportRegistry.h"
#include "ovISocketTransportSnapshot.h"
#include "ovISocketWrapper.h"
#include "ovIUserCredentials.h"

namespace {

using ovlab::Hex;

// One piece of work on its way to the main thread, and the answer on its way back. The event must
// stay the first member, because the handler casts the event pointer back to the whole struct.
struct MainCall {
  PLEvent base;
  std::function<std::string()> work;
  std::string answer;
};

void* HandleMainCall(PLEvent* aEvent) {
  auto* call = reinterpret_cast<MainCall*>(aEvent);
  // The answer is stored in the struct, not returned through the event, so the poster reads it
  // once the synchronous post is over.
  call->answer = call->work();
  return nullptr;
}

// Nothing to free: the struct lives on OnMainThread's stack.
void DestroyMainCall(PLEvent*) {}

// The network's observers expect their topics on the main thread.
std::string OnMainThread(std::function<std::string()> aWork) {
  nsresult rv;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no event queue service";
  nsCOMPtr<nsIEventQueue> main;
  rv = queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, getter_AddRefs(main));
  if (NS_FAILED(rv) || !main) return "error no main queue " + Hex(rv);
  // A stack object is enough because the post returns only after the handler has run. With an
  // asynchronous post the handler would use a dead frame.
  MainCall call;
  call.work = std::move(aWork);
  PL_InitEvent(&call.base, nullptr, HandleMainCall, DestroyMainCall);
  rv = main->PostSynchronousEvent(&call.base, nullptr);
  if (NS_FAILED(rv)) return "error PostSynchronousEvent " + Hex(rv);
  // This may itself be an error text from the work; failures to reach the main thread have their
  // own texts above.
  return call.answer;
}

nsCOMPtr<ovIIPAddress> Loopback(PRInt32 aPort, std::string& aError) {
  nsresult rv;
  nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID, &rv);
  if (NS_FAILED(rv)) {
    aError = "error no address";
    return nullptr;
  }
  rv = address->FromString(nsCString(("127.0.0.1:" + std::to_string(aPort)).c_str()));
  if (NS_FAILED(rv)) {
    aError = "error address " + Hex(rv);
    return nullptr;
  }
  address->SetAccessible(PR_TRUE);
  return address;
}

// Local and global become the same address, as for a host with no NAT in between. On failure the
// text in aError is what the caller answers with; the code only signals it.
nsresult SetUdpAddresses(ovIHostInfoStructureMutable* aView, PRInt32 aPort, std::string& aError) {
  nsCOMPtr<ovIIPAddress> address = Loopback(aPort, aError);
  if (!address) return NS_ERROR_FAILURE;
  nsresult rv = aView->SetLocalUDPAddress(address);
  if (NS_SUCCEEDED(rv)) rv = aView->SetGlobalUDPAddress(address);
  if (NS_FAILED(rv)) aError = "error UDP addresses " + Hex(rv);
  return rv;
}

// Stands in for a finished discovery: fills this host's record with loopback addresses, announces
// it, then makes it the context's setup. The order matters, since observers of the topic may
// change the port that the final setup has to carry.
std::string Discovered() {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIUserCredentials> credentials;
  context->GetUserCredentials(getter_AddRefs(credentials));
  nsCString user;
  if (credentials) credentials->GetUserId(user);
  PRInt32 port = 0, udpPort = 0;
  context->GetPort(&port);
  context->GetUdpPort(&udpPort);
  // Before login, or before ports are known, there is no record to edit and no usable address to
  // write, so the command gives up without changing anything.
  if (user.IsEmpty() || port <= 0 || udpPort <= 0) return "error this host has no user or ports yet";
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no host information service";
  nsCOMPtr<ovIHostInfoStructureMutable> view;
  rv = hostInfo->EditHostInfoStructure(user.get(), getter_AddRefs(view));
  if (NS_FAILED(rv) || !view) return "error EditHostInfoStructure " + Hex(rv);
  std::string error;
  nsCOMPtr<ovIIPAddress> tcp = Loopback(port, error);
  if (!tcp) return error;
  if (NS_FAILED(rv = view->SetGlobalAddress(tcp)) || NS_FAILED(rv = view->SetLocalAddress(tcp)))
    return "error TCP addresses " + Hex(rv);
  if (NS_FAILED(SetUdpAddresses(view, udpPort, error))) return error;
  nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1", &rv);
  if (NS_FAILED(rv)) return "error no observer service";
  // The mutable view goes out with the addresses already in it, so observers see the port the
  // context asked for.
  rv = observers->NotifyObservers(view, "ovelandi-network-discovered", nullptr);
  if (NS_FAILED(rv)) return "error NotifyObservers " + Hex(rv);
  // The UDP transport may have bound another port than the one asked.
  context->GetUdpPort(&udpPort);
  if (NS_FAILED(SetUdpAddresses(view, udpPort, error))) return error;
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  // Taken last, so it holds the corrected port and any change observers made.
  rv = view->GetHostInfoStructure(getter_AddRefs(snapshot));
  if (NS_FAILED(rv)) return "error snapshot " + Hex(rv);
  rv = context->SetThisHostSetup(snapshot);
  if (NS_FAILED(rv)) return "error SetThisHostSetup " + Hex(rv);
  return "ok " + std::to_string(udpPort);
}

// "ok" only says that the context took the request; the command function adds the wait for going
// online.
std::string WorkOnline(bool aOnline) {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  rv = context->SetWorkOnline(aOnline ? PR_TRUE : PR_FALSE);
  return NS_FAILED(rv) ? "error SetWorkOnline " + Hex(rv) : "ok";
}

std::string Restart() {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIUserCredentials> credentials;
  // User and port are read before Close, because Init needs both again and the context is closed
  // by then.
  context->GetUserCredentials(getter_AddRefs(credentials));
  PRInt32 port = 0;
  context->GetPort(&port);
  if (!credentials || port <= 0) return "error the network is not running";
  // Each step runs only if the one before it succeeded, and nothing is rolled back: a failing Init
  // leaves the context closed.
  if (NS_FAILED(rv = context->Close())) return "error Close " + Hex(rv);
  if (NS_FAILED(rv = context->Init(credentials, port))) return "error Init " + Hex(rv);
  // The listen ports open with the next online period.
  if (NS_FAILED(rv = context->SetWorkOnline(PR_FALSE))) return "error SetWorkOnline " + Hex(rv);
  if (NS_FAILED(rv = context->SetWorkOnline(PR_TRUE))) return "error SetWorkOnline " + Hex(rv);
  return "ok";
}

std::string Transports() {
  nsresult rv;
  nsCOMPtr<ovISocketTransportRegistry> registry = do_GetService(OV_TRANSPORTREGISTRY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no transport registry";
  nsCOMPtr<nsISimpleEnumerator> all;
  rv = registry->GetAllStats(getter_AddRefs(all));
  if (NS_FAILED(rv)) return "error GetAllStats " + Hex(rv);
  std::string answer = "ok";
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(all->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    if (NS_FAILED(all->GetNext(getter_AddRefs(element)))) break;
    nsCOMPtr<ovISocketTransportSnapshot> snapshot = do_QueryInterface(element);
    // Entries without a snapshot, a transport or a socket wrapper are left out and the listing
    // goes on.
    if (!snapshot) continue;
    nsCOMPtr<ovISocketTransport> transport;
    snapshot->GetTransport(getter_AddRefs(transport));
    nsCOMPtr<ovISocketWrapper> wrapper;
    if (transport) transport->GetFileDesc(getter_AddRefs(wrapper));
    if (!wrapper) continue;
    nsCString fashion, peer;
    snapshot->GetConnectionFashion(fashion);
    snapshot->GetRemotePeerUserID(peer);
    PRUint32 level = 0;
    wrapper->GetSecurityLevel(&level);
    PRNetAddr self{}, remote{};
    unsigned selfPort = 0, remotePort = 0;
    // The port comes in network byte order. Without the conversion, 4000 (0x0FA0) would read as
    // 40975 (0xA00F) on a little-endian machine. An address that cannot be read leaves the port at
    // 0.
    if (NS_SUCCEEDED(wrapper->GetSelfAddr(&self))) selfPort = PR_ntohs(PR_NetAddrInetPort(&self));
    if (NS_SUCCEEDED(wrapper->GetPeerAddr(&remote))) remotePort = PR_ntohs(PR_NetAddrInetPort(&remote));
    // Empty names become "-", so each line keeps five fields separated by spaces.
    answer += "\n" + std::string(fashion.IsEmpty() ? "-" : fashion.get()) + " " + std::to_string(level) + " " +
              std::string(peer.IsEmpty() ? "-" : peer.get()) + " " + std::to_string(selfPort) + " " +
              std::to_string(remotePort);
  }
  // Marks the end of an answer of unknown length; with no connections it is "ok" followed directly
  // by "end".
  return answer + "\nend";
}

// The pending online period runs as a main-thread event after the offline
// one: waits (60 s at most) until the context runs again.
std::string WaitUntilRunning(const std::string& aAnswer) {
  // An error from the step before is passed on at once, without waiting for a network that was
  // never started.
  if (aAnswer != "ok") return aAnswer;
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  PRInt32 state = 0;
  while (NS_SUCCEEDED(context->GetRunState(&state)) && state != OV_RUNSTATE_RUNNING) {
    if (std::chrono::steady_clock::now() > deadline) return "error the network does not run";
    // This must stay off the main thread: sleeping there would hold back the very event that
    // brings the network up.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "ok";
}

}  // namespace

// Returns false, with aAnswer untouched, when the command is not one of these, so the caller can
// try another set.
bool OV_MfpLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer) {
  if (aCommand == "discovered") {
    aAnswer = OnMainThread(Discovered);
  } else if (aCommand == "workonline") {
    // With no argument the value stays -1 and the usage text is answered.
    int online = -1;
    aIn >> online;
    if (online != 0 && online != 1) {
      aAnswer = "error workonline 0 or 1";
    } else {
      aAnswer = OnMainThread([online] { return WorkOnline(online == 1); });
      // Going offline is answered without a wait; only the online case has a run state to wait
      // for.
      if (online == 1) aAnswer = WaitUntilRunning(aAnswer);
    }
  } else if (aCommand == "netrestart") {
    aAnswer = WaitUntilRunning(OnMainThread(Restart));
  } else if (aCommand == "transports") {
    aAnswer = Transports();
  } else {
    return false;
  }
  return true;
}
