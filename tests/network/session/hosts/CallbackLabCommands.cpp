/*
 * Reads a command's arguments from a stream, runs it against the host information service and the
 * network context, and answers in one line of text that begins with "ok" or "error". Setup changes
 * are made on a mutable view found by peer id. For this host, a snapshot is then taken from the
 * view and given to the network context, while another peer's structure is edited in place. The
 * timing command opens real connections and polls them on the calling thread, so it blocks until
 * it ends. No state is kept here between commands.
 */
#include "CallbackLabCommands.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "nsCOMPtr.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "nsComponentManagerUtils.h"
#include "ovIPeerIdentification.h"
#include "ovINetworkContext.h"
#include "nsISocketTransport.h"
#include "ovICertificate.h"
#include "ovISocketTransport.h"
#include "ovISocketWrapper.h"
#include "ovIUserCredentials.h"

namespace {

// Pads to eight digits, so a plain success reads "00000000" and NS_ERROR_FAILURE reads "80004005".
// Eight digits and the terminator fit the 16 bytes.
std::string Hex(nsresult aRv) {
  char text[16];
  snprintf(text, sizeof(text), "%08x", unsigned(aRv));
  return text;
}

// The setup must exist already (primeany makes it).
std::string OwnHub(const std::string& aHub) {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIHostInfoStructure> current;
  // The null test covers a call that succeeds but hands back no setup.
  if (NS_FAILED(context->GetThisHostSetup(getter_AddRefs(current))) || !current) return "error no setup yet";
  nsCString user;
  current->GetPeerId(user);
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no host information service";
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  {
    // The inner block drops this reference to the view before the snapshot goes to the network
    // context.
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    rv = hostInfo->EditHostInfoStructure(user.get(), getter_AddRefs(view));
    if (NS_FAILED(rv) || !view) return "error EditHostInfoStructure " + Hex(rv);
    // The current setup is loaded first, then the hub is set, then the snapshot is taken, so the
    // snapshot comes from a view that has seen both. Each step runs only if the one before
    // succeeded, and rv keeps the first failure.
    rv = view->SetHostInfoStructure(current);
    if (NS_SUCCEEDED(rv)) rv = view->SetRandevueServer(nsCString(aHub.c_str()));
    if (NS_SUCCEEDED(rv)) rv = view->GetHostInfoStructure(getter_AddRefs(snapshot));
    if (NS_FAILED(rv)) return "error this host's setup " + Hex(rv);
  }
  rv = context->SetThisHostSetup(snapshot);
  return NS_FAILED(rv) ? "error SetThisHostSetup " + Hex(rv) : "ok";
}

// Returns null both when the object can't be created and when the text doesn't parse; callers
// report either as a bad address.
nsCOMPtr<ovIIPAddress> MakeAddress(const std::string& aText, bool aAccessible) {
  nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
  if (!address || NS_FAILED(address->FromString(nsCString(aText.c_str())))) return nullptr;
  address->SetAccessible(aAccessible ? PR_TRUE : PR_FALSE);
  return address;
}

// The same address object serves as global and local address. No snapshot is taken, because the
// edit is meant for the peer's cached structure and not for this host's setup.
std::string PrimeAt(const std::string& aPeer, const std::string& aAddress, bool aAccessible, const std::string& aHub) {
  nsresult rv;
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no host information service";
  nsCOMPtr<ovIPeerIdentification> identification = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no peer identification";
  identification->SetPeerId(nsCString(aPeer.c_str()));
  nsCOMPtr<ovIIPAddress> address = MakeAddress(aAddress, aAccessible);
  if (!address) return "error address " + aAddress;
  nsCOMPtr<ovIHostInfoStructureMutable> view;
  rv = hostInfo->EditHostInfoStructure(aPeer.c_str(), getter_AddRefs(view));
  if (NS_FAILED(rv) || !view) return "error EditHostInfoStructure " + Hex(rv);
  // A braced list is evaluated left to right, so the setters run in this order, and they all run
  // even if an early one fails. The loop below then reports the first failure.
  nsresult steps[] = {view->SetPeerIdentification(identification), view->SetGlobalAddress(address),
                      view->SetLocalAddress(address), view->SetPreferredMechanism(nullptr),
                      view->SetPersistent(PR_TRUE),
                      view->SetRandevueServer(nsCString(aHub == "-" ? "" : aHub.c_str()))};
  for (nsresult step : steps)
    if (NS_FAILED(step)) return "error priming " + Hex(step);
  return "ok";
}

// Takes the user id from the credentials, not from an existing setup as OwnHub does, so no setup
// has to be there first.
std::string HostAt(const std::string& aAddress, bool aAccessible) {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIUserCredentials> credentials;
  context->GetUserCredentials(getter_AddRefs(credentials));
  nsCString user;
  if (credentials) credentials->GetUserId(user);
  // Catches missing credentials as well as an id that was not filled in.
  if (user.IsEmpty()) return "error this host has no user yet";
  nsCOMPtr<ovIIPAddress> address = MakeAddress(aAddress, aAccessible);
  if (!address) return "error address " + aAddress;
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no host information service";
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  {
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    rv = hostInfo->EditHostInfoStructure(user.get(), getter_AddRefs(view));
    if (NS_FAILED(rv) || !view) return "error EditHostInfoStructure " + Hex(rv);
    // The snapshot must stay last in the list, so that it is taken after both addresses are set.
    nsresult steps[] = {view->SetGlobalAddress(address), view->SetLocalAddress(address),
                        view->GetHostInfoStructure(getter_AddRefs(snapshot))};
    for (nsresult step : steps)
      if (NS_FAILED(step)) return "error this host's setup " + Hex(step);
  }
  rv = context->SetThisHostSetup(snapshot);
  return NS_FAILED(rv) ? "error SetThisHostSetup " + Hex(rv) : "ok";
}

// Each connection from Connect until it is established: attached, at
// level 6, the peer's certificate proved (a zero write starts a client's
// handshake). The microseconds of each, in order, or an error.
std::string ConnectTimes(const std::string& aPeer, const std::string& aMechanism, int aCount) {
  using Clock = std::chrono::steady_clock;
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  std::string answer = "ok";
  // Connections don't overlap: each is closed before the next starts. A count of zero or less
  // skips the loop and answers a bare "ok".
  for (int i = 0; i < aCount; ++i) {
    const auto start = Clock::now();
    nsCOMPtr<nsISocketTransport> connection;
    rv = context->Connect(aPeer.c_str(), aMechanism.c_str(), 0, nullptr, getter_AddRefs(connection));
    nsCOMPtr<ovISocketTransport> transport = do_QueryInterface(connection);
    if (NS_FAILED(rv) || !transport) return "error Connect " + Hex(rv);
    nsCOMPtr<ovISocketWrapper> wrapper;
    bool kicked = false, done = false;
    // The 30 seconds run from before Connect, so time spent inside that call uses up part of them.
    const auto deadline = start + std::chrono::seconds(30);
    while (!done && Clock::now() < deadline) {
      // The wrapper may not be there right after Connect, so it is asked for on every pass until
      // it arrives.
      if (!wrapper) transport->GetFileDesc(getter_AddRefs(wrapper));
      if (wrapper && !kicked) {
        PRUint32 written = 0;
        wrapper->Write("", 0, &written);
        kicked = true;
      }
      PRUint32 level = 0;
      if (wrapper) wrapper->GetSecurityLevel(&level);
      // The level stays 0 without a wrapper, so the wrapper is not null in here. The level alone
      // doesn't end the wait; the certificate must be readable too.
      if (level >= 6) {
        nsCOMPtr<ovIPeerIdentification> identification;
        nsCOMPtr<ovICertificate> certificate;
        wrapper->GetPeerIdentification(getter_AddRefs(identification));
        if (identification) identification->GetCertificate(getter_AddRefs(certificate));
        done = certificate != nullptr;
      }
      // This pause limits the precision: a connection that is ready just after a check is noticed
      // only after the sleep.
      if (!done) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // Taken before the closes, so that teardown isn't counted.
    const long long micros =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    if (wrapper) wrapper->Close();
    transport->Close(NS_OK);
    // Checked after closing, so a timed-out connection is closed as well. The index counts from 0,
    // and the times gathered so far are dropped from the answer.
    if (!done) return "error connection " + std::to_string(i) + " not established";
    answer += " " + std::to_string(micros);
  }
  return answer;
}

}  // namespace

// Returns true for a known command even if it failed; the failure is in aAnswer. For an unknown
// one aAnswer is left untouched.
bool OV_CallbackLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer) {
  if (aCommand == "ownhub") {
    std::string hub;
    aIn >> hub;
    aAnswer = hub.empty() ? "error ownhub needs a hub" : OwnHub(hub);
    return true;
  }
  if (aCommand == "primeat") {
    std::string peer, address, hub;
    int accessible = 1;
    aIn >> peer >> address >> accessible >> hub;
    // Testing the last word is enough: once one extraction fails, the later ones fail too. With
    // "primeat p a x h" the "x" is no number, so hub stays empty and the usage text is given.
    aAnswer = hub.empty() ? "error primeat <peer> <host:port> <0/1> <hub or ->" : PrimeAt(peer, address, accessible, hub);
    return true;
  }
  if (aCommand == "hostat") {
    std::string address;
    // With no second argument the extraction leaves this 1. A word that is no number stores 0,
    // which means not accessible.
    int accessible = 1;
    aIn >> address >> accessible;
    aAnswer = HostAt(address, accessible != 0);
    return true;
  }
  if (aCommand == "conntime") {
    std::string peer, mechanism;
    int count = 0;
    aIn >> peer >> mechanism >> count;
    aAnswer = ConnectTimes(peer, mechanism, count);
    return true;
  }
  return false;
}
