#include "CallbackLabCommands.h"

#include <cstdio>

#include "nsCOMPtr.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "nsComponentManagerUtils.h"
#include "ovIPeerIdentification.h"
#include "ovINetworkContext.h"
#include "ovIUserCredentials.h"

namespace {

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
  if (NS_FAILED(context->GetThisHostSetup(getter_AddRefs(current))) || !current) return "error no setup yet";
  nsCString user;
  current->GetPeerId(user);
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no host information service";
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  {
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    rv = hostInfo->EditHostInfoStructure(user.get(), getter_AddRefs(view));
    if (NS_FAILED(rv) || !view) return "error EditHostInfoStructure " + Hex(rv);
    rv = view->SetHostInfoStructure(current);
    if (NS_SUCCEEDED(rv)) rv = view->SetRandevueServer(nsCString(aHub.c_str()));
    if (NS_SUCCEEDED(rv)) rv = view->GetHostInfoStructure(getter_AddRefs(snapshot));
    if (NS_FAILED(rv)) return "error this host's setup " + Hex(rv);
  }
  rv = context->SetThisHostSetup(snapshot);
  return NS_FAILED(rv) ? "error SetThisHostSetup " + Hex(rv) : "ok";
}

std::string Prefer(const std::string& aPeer, const std::string& aMechanism) {
  // The structure keeps the name as a pointer: only constant texts.
  static const char* const kNames[] = {"callback", "tcpauto", "direct", "mux"};
  const char* name = nullptr;
  for (const char* known : kNames)
    if (aMechanism == known) name = known;
  if (!name) return "error unknown mechanism " + aMechanism;
  nsresult rv;
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no host information service";
  nsCOMPtr<ovIHostInfoStructureMutable> view;
  rv = hostInfo->EditHostInfoStructure(aPeer.c_str(), getter_AddRefs(view));
  if (NS_FAILED(rv) || !view) return "error EditHostInfoStructure " + Hex(rv);
  rv = view->SetPreferredMechanism(name);
  return NS_FAILED(rv) ? "error SetPreferredMechanism " + Hex(rv) : "ok";
}

nsCOMPtr<ovIIPAddress> MakeAddress(const std::string& aText, bool aAccessible) {
  nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
  if (!address || NS_FAILED(address->FromString(nsCString(aText.c_str())))) return nullptr;
  address->SetAccessible(aAccessible ? PR_TRUE : PR_FALSE);
  return address;
}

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
  nsresult steps[] = {view->SetPeerIdentification(identification), view->SetGlobalAddress(address),
                      view->SetLocalAddress(address), view->SetPreferredMechanism(nullptr),
                      view->SetPersistent(PR_TRUE),
                      view->SetRandevueServer(nsCString(aHub == "-" ? "" : aHub.c_str()))};
  for (nsresult step : steps)
    if (NS_FAILED(step)) return "error priming " + Hex(step);
  return "ok";
}

std::string HostAt(const std::string& aAddress) {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIUserCredentials> credentials;
  context->GetUserCredentials(getter_AddRefs(credentials));
  nsCString user;
  if (credentials) credentials->GetUserId(user);
  if (user.IsEmpty()) return "error this host has no user yet";
  nsCOMPtr<ovIIPAddress> address = MakeAddress(aAddress, true);
  if (!address) return "error address " + aAddress;
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no host information service";
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  {
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    rv = hostInfo->EditHostInfoStructure(user.get(), getter_AddRefs(view));
    if (NS_FAILED(rv) || !view) return "error EditHostInfoStructure " + Hex(rv);
    nsresult steps[] = {view->SetGlobalAddress(address), view->SetLocalAddress(address),
                        view->GetHostInfoStructure(getter_AddRefs(snapshot))};
    for (nsresult step : steps)
      if (NS_FAILED(step)) return "error this host's setup " + Hex(step);
  }
  rv = context->SetThisHostSetup(snapshot);
  return NS_FAILED(rv) ? "error SetThisHostSetup " + Hex(rv) : "ok";
}

}  // namespace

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
    aAnswer = hub.empty() ? "error primeat <peer> <host:port> <0/1> <hub or ->" : PrimeAt(peer, address, accessible, hub);
    return true;
  }
  if (aCommand == "hostat") {
    std::string address;
    aIn >> address;
    aAnswer = HostAt(address);
    return true;
  }
  if (aCommand == "prefer") {
    std::string peer, mechanism;
    aIn >> peer >> mechanism;
    aAnswer = Prefer(peer, mechanism);
    return true;
  }
  return false;
}
