/*
 * Forwards external TCP and UDP ports, derived from random numbers, to the local ones and
 * publishes those the router accepted. OpenPorts picks the ports and connects to the superhub just
 * to learn the local address; OnMechanismResult hands that socket to StartCommit, which plans the
 * mappings and starts the engine's commit. OnAsyncResult then checks what was committed and
 * answers the caller through Report. Going offline or closing the network runs DeleteMappings,
 * whose completion also arrives in OnAsyncResult. Completions can come on an engine worker, so
 * mLock guards the shared fields and is released before calls to the engine or a listener.
 */
#include "upnp/src/ovUPnPService.h"

#include <cstring>

#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIProxyObjectManager.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIRandomGenerator.h"
#include "ovISocketWrapper.h"
#include "ovLog.h"

#define OV_LOG_MODULE "upnp"

// Several bases derive from nsISupports, so one path, through ovIUPnPService, has to stand for the
// object's identity. The callbacks below cast this the same way.
NS_IMPL_ADDREF(ovUPnPService)
NS_IMPL_RELEASE(ovUPnPService)
NS_INTERFACE_MAP_BEGIN(ovUPnPService)
  NS_INTERFACE_MAP_ENTRY(ovIUPnPService)
  NS_INTERFACE_MAP_ENTRY(ovIConnectionMechanismListener)
  NS_INTERFACE_MAP_ENTRY(ovIOperationListener)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovIUPnPService)
NS_INTERFACE_MAP_END

ovUPnPService::ovUPnPService() {
  // The handlers get the service back as aOwner and cast it without a check, so the owner passed
  // here must be this object.
  Subscribe("ovelandi-network-pre-init", this, &ovUPnPService::OnPreInit);
  Subscribe("ovelandi-post-work-offline", this, &ovUPnPService::OnOffline);
  Subscribe("ovelandi-network-pre-close", this, &ovUPnPService::OnOffline);
}

nsresult ovUPnPService::OnPreInit(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovUPnPService*>(aOwner)->CreateEngine();
}

nsresult ovUPnPService::OnOffline(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovUPnPService*>(aOwner)->DeleteMappings();
}

// Each network pre-init replaces the engine. Workers of the previous one hold their own reference
// to it and can still finish.
nsresult ovUPnPService::CreateEngine() {
  ovUPnPService* self = this;
  nsresult rv;
  nsCOMPtr<ovIUPnPGenericEngine> engine = do_CreateInstance(OV_UPNPENGINE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(self->mLock);
  self->mEngine = engine;
  return NS_OK;
}

// Returns NS_OK even when the removal cannot start. Clearing mForwarded first lets the next
// OpenPorts set up new mappings.
nsresult ovUPnPService::DeleteMappings() {
  ovUPnPService* self = this;
  nsCOMPtr<ovIUPnPGenericEngine> engine;
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(self->mLock);
    self->mForwarded = false;
    engine = self->mEngine;
    context = self->mNetworkContext;
  }
  if (!engine) return NS_OK;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Canceling UPnP port forwarding configuration");
  // The network waits for this reference before it cuts its connections.
  nsCOMPtr<nsISupports> reference;
  if (context) context->GetConnectionReference(getter_AddRefs(reference));
  {
    // Stored before the removal starts, because its completion may arrive on a worker before
    // DeleteAllIGDPortMappings returns, and it is the completion that drops the reference.
    ovMutexLock lock(self->mLock);
    self->mConnectionReference = reference;
  }
  nsresult rv = engine->DeleteAllIGDPortMappings(self);
  if (NS_FAILED(rv)) {
    // Nothing was committed (or nothing can be removed now): no mapping
    // stays published.
    ovMutexLock lock(self->mLock);
    self->mConnectionReference = nullptr;
    self->mExternalTcpPort = self->mExternalUdpPort = -1;
  }
  return NS_OK;
}

// Once the proxy exists, the method returns NS_OK and the outcome, good or bad, goes to aCallback.
NS_IMETHODIMP ovUPnPService::OpenPorts(ovINetworkContext* aNetworkContext, ovIOperationListener* aCallback) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "networkContext", NS_ERROR_INVALID_POINTER);
  NS_ENSURE_TRUE_LOGGED(aCallback, "callback", NS_ERROR_INVALID_POINTER);
  nsCOMPtr<ovIOperationListener> proxy;
  // Answers are posted to the event queue of the calling thread, so the callback runs there even
  // when a worker reports, and not from inside this call.
  nsresult rv = NS_GetProxyForObject(NS_CURRENT_EVENTQ, NS_GET_IID(ovIOperationListener), aCallback,
                                     PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);

  PRInt32 tcp, udp;
  bool answered = true;
  {
    ovMutexLock lock(mLock);
    // A finished or running forwarding is answered at once and its ports are left alone; only a
    // caller that finds neither goes on to pick new ones.
    if (mForwarded) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Ports already forwarded");
      rv = NS_OK;
    } else if (mCallback) {
      // One forwarding at a time; this caller still hears back.
      rv = NS_ERROR_IN_PROGRESS;
    } else {
      answered = false;
    }
  }
  if (answered) {
    proxy->OnAsyncResult(static_cast<ovIUPnPService*>(this), nullptr, OV_UPNP_OPEN_OPERATION, rv);
    return NS_OK;
  }

  nsCOMPtr<ovIRandomGenerator> random = do_GetService(OV_RANDOMGENERATOR_CONTRACTID, &rv);
  PRUint32 first = 0, second = 0;
  if (NS_SUCCEEDED(rv)) rv = random->GetRandomInt(&first);
  if (NS_SUCCEEDED(rv)) rv = random->GetRandomInt(&second);
  // mCallback is not set yet, so Report would find nobody to call; the proxy is answered directly.
  if (NS_FAILED(rv)) {
    NS_LOG_FAILED_CHECK("NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", rv);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Port forwarding operation finished with 0x%08x", unsigned(rv));
    proxy->OnAsyncResult(static_cast<ovIUPnPService*>(this), nullptr, OV_UPNP_OPEN_OPERATION, rv);
    return NS_OK;
  }
  tcp = ExternalPortFor(first);
  udp = ExternalPortFor(second);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Prearranging external ports: TCP=%d, UDP=%d", int(tcp), int(udp));
  {
    // Stored before Connect, because StartCommit reads the planned ports and the context, and
    // Report needs the callback. While mCallback is set, another OpenPorts is answered with
    // NS_ERROR_IN_PROGRESS.
    ovMutexLock lock(mLock);
    mPlannedTcpPort = tcp;
    mPlannedUdpPort = udp;
    mCallback = proxy;
    mNetworkContext = aNetworkContext;
  }

  nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  nsCOMPtr<ovIHostInfoStructure> hub;
  if (NS_SUCCEEDED(rv)) rv = hosts->GetCachedHostInfoStructure(OV_BUILTIN_HUB_IDENTITY, getter_AddRefs(hub));
  // A lookup can succeed without yielding an entry; that becomes an error here so that Connect is
  // not given a null hub.
  if (NS_SUCCEEDED(rv) && !hub) rv = NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<ovIConnectionMechanism> mux;
  if (NS_SUCCEEDED(rv)) mux = do_CreateInstance(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX "mux", &rv);
  // A mechanism that accepted reports once through OnMechanismResult.
  if (NS_SUCCEEDED(rv)) rv = mux->Connect(aNetworkContext, nullptr, hub, nullptr, 0, this);
  // Covers every step from the host lookup to a refused Connect. Report also empties mCallback,
  // which lets a later OpenPorts start.
  if (NS_FAILED(rv)) {
    NS_LOG_FAILED_CHECK("NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", rv);
    Report(rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovUPnPService::OnMechanismResult(ovIConnectionMechanism*, nsresult aStatus,
                                               ovISocketWrapper* aSocketWrapper) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
              "Contacting the superhub because of local address determination finished with 0x%08x",
              unsigned(aStatus));
  nsresult rv = aStatus;
  // Success without a socket gives no local address to map to, so it is treated as a failure.
  if (NS_SUCCEEDED(rv) && !aSocketWrapper) rv = NS_ERROR_UNEXPECTED;
  // StartCommit closes the socket itself; the other branch closes one that came along with an
  // error.
  if (NS_SUCCEEDED(rv)) rv = StartCommit(aSocketWrapper);
  else if (aSocketWrapper)
    aSocketWrapper->Close();
  if (NS_FAILED(rv)) {
    NS_LOG_FAILED_CHECK("NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", rv);
    Report(rv);
  }
  return NS_OK;
}

nsresult ovUPnPService::StartCommit(ovISocketWrapper* aSocketWrapper) {
  PRNetAddr local{};
  // The address has to be read while the socket is open. The close comes before the check, so the
  // socket is closed on failure too.
  nsresult rv = aSocketWrapper->GetSelfAddr(&local);
  aSocketWrapper->Close();
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovINetworkContext> context;
  nsCOMPtr<ovIUPnPGenericEngine> engine;
  PRInt32 externalTcp, externalUdp;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    engine = mEngine;
    externalTcp = mPlannedTcpPort;
    externalUdp = mPlannedUdpPort;
  }
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(engine, "mEngine", NS_ERROR_NOT_INITIALIZED);
  PRInt32 tcp = -1, udp = -1;
  // A failed getter counts as -1, so one missing protocol does not stop the other: TCP 3000 with
  // UDP -1 plans the TCP mapping alone.
  if (NS_FAILED(context->GetPort(&tcp))) tcp = -1;
  if (NS_FAILED(context->GetUdpPort(&udp))) udp = -1;
  if (tcp == -1 && udp == -1) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Local ports not available");
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Local ports: TCP=%d, UDP=%d", int(tcp), int(udp));
  // The engine takes planned mappings from the end, so with both ports present UDP is added before
  // TCP.
  if (tcp > 0) engine->PlanPortMapping(tcp, externalTcp, &local, "TCP");
  if (udp > 0) engine->PlanPortMapping(udp, externalUdp, &local, "UDP");
  // Set before the commit starts: its completion may come first, on a
  // worker, and clears it again when the commit failed.
  {
    ovMutexLock lock(mLock);
    mForwarded = true;
  }
  rv = engine->CommitIGDPortMappings(this);
  // A commit that did not start sends no completion, so the flag is reset here, and
  // OnMechanismResult reports the returned error to the caller.
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    mForwarded = false;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Ends the current OpenPorts. The swap empties mCallback, so a second Report for the same request
// calls nobody.
void ovUPnPService::Report(nsresult aStatus) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Port forwarding operation finished with 0x%08x", unsigned(aStatus));
  nsCOMPtr<ovIOperationListener> callback;
  {
    ovMutexLock lock(mLock);
    callback.swap(mCallback);
  }
  if (callback) callback->OnAsyncResult(static_cast<ovIUPnPService*>(this), nullptr, OV_UPNP_OPEN_OPERATION, aStatus);
}

// Receives both engine completions and tells them apart by the operation text; any other text
// gives NS_ERROR_UNEXPECTED.
NS_IMETHODIMP ovUPnPService::OnAsyncResult(nsISupports*, nsISupports*, const char* aOperation, nsresult aStatus) {
  NS_ENSURE_TRUE(aOperation, NS_ERROR_INVALID_ARG);
  if (strcmp(aOperation, OV_UPNP_COMMIT_OPERATION) == 0) {
    nsCOMPtr<ovIUPnPGenericEngine> engine;
    {
      ovMutexLock lock(mLock);
      engine = mEngine;
    }
    // A port is published only when its own mapping is in place.
    PRInt32 tcp = -1, udp = -1;
    if (NS_SUCCEEDED(aStatus) && engine) {
      engine->GetCommittedPort("TCP", &tcp);
      engine->GetCommittedPort("UDP", &udp);
    }
    {
      ovMutexLock lock(mLock);
      // GetCommittedPort may return a mapping left from an earlier commit, hence the comparison:
      // with 5000 planned and an older 4000 committed, the published port is -1. After a failed
      // commit both locals are still -1.
      mExternalTcpPort = (tcp != -1 && tcp == mPlannedTcpPort) ? tcp : -1;
      mExternalUdpPort = (udp != -1 && udp == mPlannedUdpPort) ? udp : -1;
      // Nothing is forwarded after a failed commit: the next openPorts tries again.
      if (NS_FAILED(aStatus)) mForwarded = false;
    }
    if (NS_FAILED(aStatus)) NS_LOG_FAILED_CHECK("NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", aStatus);
    // Comes after the ports are set, so a listener that asks for them on being told gets the new
    // values.
    Report(aStatus);
    return NS_OK;
  }
  if (strcmp(aOperation, OV_UPNP_DELETE_OPERATION) == 0) {
    nsCOMPtr<nsISupports> reference;
    {
      ovMutexLock lock(mLock);
      mExternalTcpPort = mExternalUdpPort = -1;
      // Swapped into a local of the outer scope, so the reference is released after mLock, and
      // only once the engine has finished its removals.
      reference.swap(mConnectionReference);
    }
    return NS_OK;
  }
  return NS_ERROR_UNEXPECTED;
}

// Gives -1 after a removal, or when the last commit did not make the UDP mapping.
NS_IMETHODIMP ovUPnPService::GetUDPExternalPort(PRInt32* aPort) {
  NS_ENSURE_TRUE(aPort, NS_ERROR_INVALID_POINTER);
  {
    ovMutexLock lock(mLock);
    *aPort = mExternalUdpPort;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "UDP external port is %d", int(*aPort));
  return NS_OK;
}

// The TCP counterpart, set independently: after a commit that made just one mapping, one getter
// gives a port and the other -1.
NS_IMETHODIMP ovUPnPService::GetTCPExternalPort(PRInt32* aPort) {
  NS_ENSURE_TRUE(aPort, NS_ERROR_INVALID_POINTER);
  {
    ovMutexLock lock(mLock);
    *aPort = mExternalTcpPort;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "TCP external port is %d", int(*aPort));
  return NS_OK;
}
