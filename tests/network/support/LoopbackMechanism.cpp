/*
 * Dials a plain TCP connection for a peer id of the form address:port and makes the host
 * information lookup lead to that dialler. LoopbackHostInfo answers a lookup with a structure
 * naming the mechanism, and LoopbackMechanism parses the peer id, connects and hands the listener
 * a LoopbackSocket. Both deliver their result inside the call, so a listener runs before the
 * method returns. RegisterLoopbackConnections has to succeed first, because it registers the
 * factories through which the component manager finds the two.
 */
#include "LoopbackMechanism.h"

#include <prio.h>
#include <prnetdb.h>

#include <cstdlib>

#include "LoopbackSocket.h"
#include "network/core/src/ovHostInfoStructureMutable.h"
#include "nsCOMPtr.h"
#include "nsIComponentRegistrar.h"
#include "nsIFactory.h"
#include "nsIObserver.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIConnectionMechanism.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIOperationListener.h"
#include "ovIProxyInfoService.h"

namespace ovtest {

namespace {

// Ends the mechanism's contract ID, comes back from GetName and is set as the preferred mechanism.
// All three must agree, or the structure would name a mechanism that is not registered.
const char kName[] = "loopback";

class LoopbackMechanism final : public ovIConnectionMechanism {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONNECTIONMECHANISM

 private:
  ~LoopbackMechanism() = default;
};
NS_IMPL_ISUPPORTS(LoopbackMechanism, ovIConnectionMechanism)

NS_IMETHODIMP LoopbackMechanism::Init(ovINetworkContext*) { return NS_OK; }
NS_IMETHODIMP LoopbackMechanism::Capability(ovIHostInfoStructure*, ovIHostInfoStructure*, PRBool* aCapable) {
  *aCapable = PR_TRUE;
  return NS_OK;
}
// Blocks the caller for up to five seconds. Bad arguments and a socket that cannot be opened come
// back as the return value without a listener call; once dialling has begun, the outcome goes to
// the listener and the method returns NS_OK.
NS_IMETHODIMP LoopbackMechanism::Connect(ovINetworkContext*, ovIHostInfoStructure*, ovIHostInfoStructure* aPeer,
                                         nsISupports*, PRUint32, ovIConnectionMechanismListener* aListener) {
  if (!aPeer || !aListener) return NS_ERROR_INVALID_ARG;
  nsCString id;
  aPeer->GetPeerId(id);
  const std::string& text = id.Storage();
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return NS_ERROR_INVALID_ARG;
  PRNetAddr addr;
  if (PR_StringToNetAddr(text.substr(0, colon).c_str(), &addr) != PR_SUCCESS) return NS_ERROR_INVALID_ARG;
  // The string parsed above held no port, so it is filled in afterwards, in network byte order.
  addr.inet.port = PR_htons(PRUint16(atoi(text.c_str() + colon + 1)));
  PRFileDesc* fd = PR_OpenTCPSocket(PR_AF_INET);
  if (!fd) return NS_ERROR_OUT_OF_MEMORY;
  // The socket is still in blocking mode here, which lets PR_Connect wait for the result;
  // LoopbackSocket's constructor switches it to non-blocking later.
  if (PR_Connect(fd, &addr, PR_SecondsToInterval(5)) != PR_SUCCESS) {
    // No wrapper owns the descriptor yet, so it must be closed by hand. A timeout is reported as a
    // refusal too.
    PR_Close(fd);
    aListener->OnMechanismResult(this, NS_ERROR_CONNECTION_REFUSED, nullptr);
    return NS_OK;
  }
  // The wrapper now owns fd. This local reference ends with the method, so a listener that wants
  // the connection must keep its own.
  nsCOMPtr<LoopbackSocket> wrapper = new LoopbackSocket(fd);
  aListener->OnMechanismResult(this, NS_OK, wrapper);
  return NS_OK;
}
NS_IMETHODIMP LoopbackMechanism::Clone(ovIConnectionMechanism** aMechanism) {
  // A new object starts with a count of zero; NS_ADDREF gives the caller its one reference.
  NS_ADDREF(*aMechanism = new LoopbackMechanism());
  return NS_OK;
}
NS_IMETHODIMP LoopbackMechanism::GetName(nsACString& aName) {
  aName.Assign(kName);
  return NS_OK;
}

class LoopbackHostInfo final : public ovIHostInfoService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHOSTINFOSERVICE

 private:
  ~LoopbackHostInfo() = default;
};
NS_IMPL_ISUPPORTS(LoopbackHostInfo, ovIHostInfoService)

NS_IMETHODIMP LoopbackHostInfo::GetHostInfoStructure(const char* aPeer, ovIOperationListener* aCallback) {
  // Built anew for each call from the peer id alone, so no answer depends on an earlier one.
  nsCOMPtr<ovHostInfoStructureMutable> structure = new ovHostInfoStructureMutable(nullptr, nsCString(aPeer));
  structure->SetAddressHost(PR_TRUE);
  structure->SetPreferredMechanism(kName);
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  structure->GetHostInfoStructure(getter_AddRefs(snapshot));
  return aCallback->OnAsyncResult(snapshot, nullptr, "ovIHostInfoService.getHostInfoStructure", NS_OK);
}
// Nothing is cached here to edit: a caller must not take success for a view.
NS_IMETHODIMP LoopbackHostInfo::EditHostInfoStructure(const char*, ovIHostInfoStructureMutable** aView) {
  if (aView) *aView = nullptr;
  return NS_ERROR_NOT_IMPLEMENTED;
}
// No structure is kept between calls, so there is nothing to invalidate, set up or tear down, and
// success is the true answer.
NS_IMETHODIMP LoopbackHostInfo::InvalidateHostInfoStructure(const char*, PRUint32) { return NS_OK; }
NS_IMETHODIMP LoopbackHostInfo::Init(ovINetworkContext*, PRBool) { return NS_OK; }
NS_IMETHODIMP LoopbackHostInfo::Shutdown() { return NS_OK; }
// Like the other unimplemented getters, it leaves the out parameter unwritten; check the result
// before reading it.
NS_IMETHODIMP LoopbackHostInfo::GetNotifyPeriod(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP LoopbackHostInfo::SetNotifyPeriod(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP LoopbackHostInfo::StartNotification() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP LoopbackHostInfo::StopNotification() { return NS_ERROR_NOT_IMPLEMENTED; }
// Reports a cache miss, not a missing feature: GetHostInfoStructure stores nothing that could be
// found here.
NS_IMETHODIMP LoopbackHostInfo::GetCachedHostInfoStructure(const char*, ovIHostInfoStructure**) {
  return NS_ERROR_NOT_AVAILABLE;
}
NS_IMETHODIMP LoopbackHostInfo::CreateHostInfoStructure(const char*, ovIHostInfoStructureMutable**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP LoopbackHostInfo::EditThisHostInfoStructure(PRBool, ovIHostInfoStructureMutable**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP LoopbackHostInfo::DeleteHostInfoStructure(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP LoopbackHostInfo::PurgeInvalidated() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP LoopbackHostInfo::UploadHostInfoStructure(ovIHostInfoStructure*, ovIOperationListener*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP LoopbackHostInfo::RegisterResolver(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP LoopbackHostInfo::UnregisterResolver(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }

// Hands out a fresh mechanism, or the one service.
class Factory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit Factory(nsISupports* aService) : mService(aService) {}
  NS_IMETHOD CreateInstance(nsISupports*, REFNSIID aIID, void** aResult) override {
    // With a service set, each call queries that same object. Without one, the new mechanism is
    // held by made, so it is freed again if QueryInterface refuses aIID.
    nsCOMPtr<nsISupports> made = mService;
    if (!made) made = static_cast<ovIConnectionMechanism*>(new LoopbackMechanism());
    return made->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  ~Factory() = default;
  nsCOMPtr<nsISupports> mService;
};
NS_IMPL_ISUPPORTS(Factory, nsIFactory)

}  // namespace

nsresult RegisterLoopbackConnections() {
  // Set only after the last step, so a call that failed part way leaves it false and the next call
  // starts from the top.
  static bool sRegistered = false;
  if (sRegistered) return NS_OK;
  nsCOMPtr<nsIComponentRegistrar> registrar;
  nsresult rv = NS_GetComponentRegistrar(getter_AddRefs(registrar));
  if (NS_FAILED(rv)) return rv;
  // The two class IDs differ only in their last byte, 0x01 and 0x02; they must stay distinct
  // because the registrar keys factories by class ID.
  const nsCID mechanismCID = {0x1007bac4, 0x5c01, 0x4e0a, {0x9d, 0x3e, 0x60, 0x11, 0x7a, 0x52, 0x0c, 0x01}};
  const nsCID hostInfoCID = {0x1007bac4, 0x5c01, 0x4e0a, {0x9d, 0x3e, 0x60, 0x11, 0x7a, 0x52, 0x0c, 0x02}};
  std::string contract = std::string(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX) + kName;
  nsCOMPtr<nsIFactory> mechanisms = new Factory(nullptr);
  rv = registrar->RegisterFactory(mechanismCID, "loopback mechanism", contract.c_str(), mechanisms);
  if (NS_FAILED(rv)) return rv;
  // The service is created once, here, and lives as long as the factory that holds it.
  nsCOMPtr<nsIFactory> hostInfo = new Factory(static_cast<ovIHostInfoService*>(new LoopbackHostInfo()));
  rv = registrar->RegisterFactory(hostInfoCID, "loopback host info", OV_HOSTINFOSERVICE_CONTRACTID, hostInfo);
  if (NS_FAILED(rv)) return rv;
  // Connection requests wait for the proxy settings, which resolve at start-up.
  nsCOMPtr<nsIObserver> proxies = do_GetService(OV_PROXYINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  // Calls this one object directly instead of going through the observer service, so this call
  // starts nothing else that listens for the topic.
  proxies->Observe(nullptr, "ovelandi-pre-startup", nullptr);
  sRegistered = true;
  return NS_OK;
}

std::string LoopbackPeer(PRUint16 aPort) { return "127.0.0.1:" + std::to_string(aPort); }

}  // namespace ovtest
