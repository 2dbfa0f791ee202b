/*
 * Builds the TCP transport for one network context, opens and closes its ports and takes it all
 * down again, driven by observer topics. The static handlers receive the topics and, apart from
 * OnCut, forward to the object passed as aOwner. PreInit must come first: it stores the context,
 * the ports and the listen socket that PreWorkOnline needs, and registers the shared objects in
 * the context's registry, where other code and the later handlers look them up. PreWorkOnline and
 * PreWorkOffline may then alternate on the same listen socket. PostClose takes the registered
 * objects out again and releases the context.
 */
#include "p2p/tcp/base/ovTcpStartup.h"

#include <new>

#include "nsDebug.h"
#include "nsIInterfaceRequestor.h"
#include "ovIConnectionManager.h"
#include "ovIHostInfoStructure.h"
#include "ovIPollingSocketService.h"
#include "ovIProtocolServer.h"
#include "ovLog.h"
#include "ovITrustDomainManager.h"
#include "ovIUserCredentials.h"
#include "p2p/tcp/base/ovPollingSocketService.h"
#include "p2p/tcp/relay/ovDedicatedRelayPool.h"
#include "p2p/tcp/relay/ovRelayConnectionMechanism.h"
#include "p2p/tcp/relay/ovRelayServerService.h"
#include "p2p/tcp/smux/ovMuxTunnelMapSet.h"
#include "p2p/tcp/ssl/ovSSLModelSockets.h"
#include "p2p/tcp/ssl/ovSSLServer.h"

#include <ssl.h>

#define OV_LOG_MODULE "tcp"

ovTcpStartup::ovTcpStartup() {
  // The this given here is what the static handlers cast aOwner back to, so it has to be an
  // ovTcpStartup pointer.
  Subscribe("ovelandi-network-pre-init", this, &ovTcpStartup::OnPreInit);
  Subscribe("ovelandi-network-post-close", this, &ovTcpStartup::OnPostClose);
  Subscribe("ovelandi-network-cut", this, &ovTcpStartup::OnCut);
  Subscribe("ovelandi-pre-work-online", this, &ovTcpStartup::OnPreWorkOnline);
  Subscribe("ovelandi-pre-work-offline", this, &ovTcpStartup::OnPreWorkOffline);
  Subscribe("ovelandi-network-discovered", this, &ovTcpStartup::OnDiscovered);
  Subscribe("ovelandi-peer-pre-registration", this, &ovTcpStartup::OnPreRegistration);
}

nsresult ovTcpStartup::OnPreInit(void* aOwner, nsISupports* aSubject, const char*, const PRUnichar*) {
  return static_cast<ovTcpStartup*>(aOwner)->PreInit(aSubject);
}

nsresult ovTcpStartup::OnPostClose(void* aOwner, nsISupports* aSubject, const char*, const PRUnichar*) {
  return static_cast<ovTcpStartup*>(aOwner)->PostClose(aSubject);
}

nsresult ovTcpStartup::OnPreWorkOnline(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovTcpStartup*>(aOwner)->PreWorkOnline();
}

nsresult ovTcpStartup::OnPreWorkOffline(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovTcpStartup*>(aOwner)->PreWorkOffline();
}

nsresult ovTcpStartup::OnCut(void*, nsISupports* aSubject, const char*, const PRUnichar*) {
  // Every tunnel goes with the connections it carries.
  nsCOMPtr<ovIMuxTunnelMapSet> maps = do_GetInterface(aSubject);
  // The cast holds only because PreInit registers an ovMuxTunnelMapSet under this interface;
  // another implementation there would break it. Without a map set there is nothing to close, and
  // the session cache, which is shared by the whole process, is cleared all the same.
  if (maps) static_cast<ovMuxTunnelMapSet*>(maps.get())->CloseAll();
  // Sessions resumed after a cut would skip the certificate checks.
  SSL_ClearSessionCache();
  return NS_OK;
}

nsresult ovTcpStartup::OnPreRegistration(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovTcpStartup*>(aOwner)->PreRegistration();
}

nsresult ovTcpStartup::PreRegistration() {
  nsCOMPtr<ovIUserCredentials> credentials;
  if (mNetworkContext) mNetworkContext->GetUserCredentials(getter_AddRefs(credentials));
  nsRefPtr<ovSSLModelSockets> environment = ovSSLModelSockets::From(mNetworkContext);
  // A failure is only logged and the method still returns NS_OK, so it is not reported to whoever
  // sent the topic.
  if (!environment || NS_FAILED(environment->ConfigureServer(credentials)))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "SSL server reconfiguration failed after registration with error %d",
                 int(PR_GetError()));
  return NS_OK;
}

nsresult ovTcpStartup::OnDiscovered(void* aOwner, nsISupports* aSubject, const char*, const PRUnichar*) {
  return static_cast<ovTcpStartup*>(aOwner)->Discovered(aSubject);
}

nsresult ovTcpStartup::PreWorkOffline() {
  // CloseAll also drops the listen socket's polling service, which lets the Init in the next
  // PreWorkOnline succeed. The object itself and its protocol server stay in place.
  if (mLSS) mLSS->CloseAll();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "All TCP listen sockets closed");
  mSecondPortListening = false;
  return NS_OK;
}

nsresult ovTcpStartup::Discovered(nsISupports* aSubject) {
  nsresult rv;
  nsCOMPtr<ovIHostInfoStructureMutable> info = do_QueryInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Host info advertises tunneling only while the second port is really open: the flag is set by a
  // successful Listen in PreWorkOnline and cleared when the sockets close.
  rv = info->SetHttpsTunneling(mSecondPortListening ? PR_TRUE : PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovTcpStartup::PreInit(nsISupports* aSubject) {
  nsresult rv;
  // Kept until PostClose, because the later topics use the context without taking it from their
  // subject.
  mNetworkContext = do_QueryInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIInterfaceRegistry> registry = do_QueryInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Read once here; PreWorkOnline works with these copies, and its fallback changes mPort.
  mNetworkContext->GetPort(&mPort);
  mNetworkContext->GetHttpsTunnellingPort(&mSecondPort);
  mNetworkContext->GetReuseAddress(&mReuseAddress);

  // This context's own TLS environment. The models' build result is not
  // checked: a missing model fails the connections that need it.
  nsCOMPtr<ovIUserCredentials> credentials;
  mNetworkContext->GetUserCredentials(getter_AddRefs(credentials));
  nsCOMPtr<ovITrustDomainManager> trust = do_GetInterface(aSubject);
  nsRefPtr<ovSSLModelSockets> environment = new (std::nothrow) ovSSLModelSockets();
  NS_ENSURE_TRUE_LOGGED(environment, "sslEnvironment", NS_ERROR_OUT_OF_MEMORY);
  environment->Build(credentials, trust);
  // Whatever was registered under this interface before is removed first. The result is ignored,
  // so it does not matter whether there was anything.
  registry->UnregisterInterface(NS_GET_IID(ovSSLModelSockets));
  // Registered under the class's own IID, as PreRegistration and PostClose need the concrete
  // object and not an interface.
  rv = registry->RegisterInterface(NS_GET_IID(ovSSLModelSockets), static_cast<nsISupports*>(environment.get()));
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIPollingSocketService> pss = new (std::nothrow) ovPollingSocketService();
  NS_ENSURE_TRUE_LOGGED(pss, "pss", NS_ERROR_OUT_OF_MEMORY);
  // Has to be in the registry before PreWorkOnline, where the listen socket's Init asks the
  // context for this interface and fails without it.
  rv = registry->RegisterInterface(NS_GET_IID(ovIPollingSocketService), pss);
  NS_ENSURE_SUCCESS(rv, rv);

  // Only created here; it gets its polling service and ports in PreWorkOnline.
  mLSS = new (std::nothrow) ovTcpListenSocket();
  NS_ENSURE_TRUE_LOGGED(mLSS, "tcpStartup->mLSS", NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<ovIProtocolServer> server;
  rv = mNetworkContext->GetProtocolServer(getter_AddRefs(server));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(server, "protocolServer", NS_ERROR_FAILURE);
  // The listen socket is passed as the callback: its OnEventQueue stores the server and the queue
  // on which accepted connections are delivered. Until that has happened, AcceptOne closes every
  // connection.
  rv = server->CallWithEventQueue(mLSS);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovSSLServer> sslServer = new (std::nothrow) ovSSLServer();
  NS_ENSURE_TRUE_LOGGED(sslServer, "sslServer", NS_ERROR_OUT_OF_MEMORY);
  // Initialized before it is registered, so the protocol server never sees a half-built one.
  rv = sslServer->Init(mNetworkContext);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = server->RegisterProtocol(sslServer);
  NS_ENSURE_SUCCESS(rv, rv);

  // The hub roles run on every host: relaying, binding, the hub tie and
  // the pool of ties on demand.
  nsRefPtr<ovRelayServerService> relays = new (std::nothrow) ovRelayServerService();
  NS_ENSURE_TRUE_LOGGED(relays, "relayServerService", NS_ERROR_OUT_OF_MEMORY);
  rv = server->RegisterProtocol(relays);
  NS_ENSURE_SUCCESS(rv, rv);
  registry->UnregisterInterface(NS_GET_IID(ovIRelayServerService));
  // One object serves three roles: protocol, relay service and tie counter. Each cast picks the
  // base that matches the IID, since the registry takes a plain nsISupports and the pointer has to
  // fit the interface asked for.
  rv = registry->RegisterInterface(NS_GET_IID(ovIRelayServerService), static_cast<ovIRelayServerService*>(relays));
  NS_ENSURE_SUCCESS(rv, rv);
  registry->UnregisterInterface(NS_GET_IID(ovIRelayTieCounter));
  rv = registry->RegisterInterface(NS_GET_IID(ovIRelayTieCounter), static_cast<ovIRelayTieCounter*>(relays));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHubTie> tieProvider = new (std::nothrow) ovRelayConnectionMechanism();
  NS_ENSURE_TRUE_LOGGED(tieProvider, "hubTieProvider", NS_ERROR_OUT_OF_MEMORY);
  registry->UnregisterInterface(NS_GET_IID(ovIHubTie));
  rv = registry->RegisterInterface(NS_GET_IID(ovIHubTie), tieProvider);
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovDedicatedRelayPool> pool = new (std::nothrow) ovDedicatedRelayPool(mNetworkContext);
  NS_ENSURE_TRUE_LOGGED(pool, "dedicatedRelayPool", NS_ERROR_OUT_OF_MEMORY);
  registry->UnregisterInterface(NS_GET_IID(ovIDedicatedRelayPool));
  // PostClose casts this entry back to ovDedicatedRelayPool to shut it down, so the registered
  // object has to be of that class.
  rv = registry->RegisterInterface(NS_GET_IID(ovIDedicatedRelayPool), static_cast<ovIDedicatedRelayPool*>(pool));
  NS_ENSURE_SUCCESS(rv, rv);

  nsRefPtr<ovMuxTunnelMapSet> maps = new (std::nothrow) ovMuxTunnelMapSet();
  NS_ENSURE_TRUE_LOGGED(maps, "mapSet", NS_ERROR_OUT_OF_MEMORY);
  // Init comes before registration, so nobody can look up a map set that failed to initialize.
  rv = maps->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  registry->UnregisterInterface(NS_GET_IID(ovIMuxTunnelMapSet));
  rv = registry->RegisterInterface(NS_GET_IID(ovIMuxTunnelMapSet), static_cast<ovIMuxTunnelMapSet*>(maps.get()));
  NS_ENSURE_SUCCESS(rv, rv);

  // The mechanisms of this transport built so far, in their order.
  nsCOMPtr<ovIConnectionManager> manager = do_GetInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = manager->RegisterMechanism("mux", 200);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = manager->RegisterMechanism("direct", 0);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = manager->RegisterMechanism("relay", 0);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = manager->RegisterMechanism("tcpauto", 0);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = manager->RegisterMechanism("httpproxy", 0);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = manager->RegisterMechanism("callback", 0);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovTcpStartup::PostClose(nsISupports* aSubject) {
  nsresult rv;
  nsCOMPtr<ovIInterfaceRegistry> registry = do_QueryInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (mLSS) {
    // Detached first, so that CloseAll finds no server and sends no OnStopListening during the
    // teardown.
    mLSS->SetProtocolServer(nullptr, nullptr);
    mLSS->CloseAll();
    mLSS = nullptr;
  }
  mSecondPortListening = false;
  // Fetched before it is unregistered, as the registry is the only way to it from here. It is shut
  // down after leaving the registry, so later lookups do not return a stopped service.
  nsCOMPtr<ovIPollingSocketService> pss = do_GetInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  registry->UnregisterInterface(NS_GET_IID(ovIPollingSocketService));
  pss->Shutdown();
  registry->UnregisterInterface(NS_GET_IID(ovIRelayServerService));
  registry->UnregisterInterface(NS_GET_IID(ovIRelayTieCounter));
  registry->UnregisterInterface(NS_GET_IID(ovIHubTie));
  nsCOMPtr<ovIDedicatedRelayPool> pool = do_GetInterface(aSubject);
  // The local reference keeps the pool alive through Shutdown and the unregistering that follows.
  if (pool) static_cast<ovDedicatedRelayPool*>(pool.get())->Shutdown();
  registry->UnregisterInterface(NS_GET_IID(ovIDedicatedRelayPool));
  nsCOMPtr<ovIMuxTunnelMapSet> maps = do_GetInterface(aSubject);
  if (maps) static_cast<ovMuxTunnelMapSet*>(maps.get())->CloseAll();
  registry->UnregisterInterface(NS_GET_IID(ovIMuxTunnelMapSet));
  // Also fetched before its entry goes. It is closed last, after the listen sockets, the relay
  // pool and the tunnels.
  nsRefPtr<ovSSLModelSockets> environment = ovSSLModelSockets::From(aSubject);
  registry->UnregisterInterface(NS_GET_IID(ovSSLModelSockets));
  if (environment) environment->Close();
  mNetworkContext = nullptr;
  return NS_OK;
}

nsresult ovTcpStartup::PreWorkOnline() {
  // Missing when PreInit has not run or failed before creating it, or after PostClose.
  NS_ENSURE_TRUE_LOGGED(mLSS, "tcpStartup->mLSS", NS_ERROR_FAILURE);
  // Fails with NS_ERROR_ALREADY_INITIALIZED if two online topics arrive without an offline between
  // them, as the listen socket still has its service.
  nsresult rv = mLSS->Init(mNetworkContext);
  NS_ENSURE_SUCCESS(rv, rv);
  // An empty address makes Listen open the port for IPv4 and IPv6, and one of the two is enough
  // for success.
  nsCString address;
  mNetworkContext->GetLocalAddress(address);
  // The shared port falls back one by one down to 35990; other ports
  // are not retried.
  rv = mLSS->Listen(address, mPort, mReuseAddress);
  // From 36000 the loop tries 35999, 35998 and so on; at 35991 it steps once more to 35990 and
  // then stops, eleven attempts in all. A port outside the range, such as 8080, gets a single
  // attempt. mPort keeps the last port tried, and the next online pass starts from it.
  while (NS_FAILED(rv) && mPort > OV_TCP_LOWEST_FALLBACK_PORT && mPort <= OV_TCP_DEFAULT_PORT) {
    --mPort;
    rv = mLSS->Listen(address, mPort, mReuseAddress);
  }
  mSecondPortListening = false;
  bool mainListening = NS_SUCCEEDED(rv);
  if (!mainListening) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot start TCP listen socket on default ports");
    // Tells the context that there is no main port for now; the second port replaces the -1 below
    // if it opens.
    mNetworkContext->SetPort(-1);
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Listening to new TCP connections on port %d", int(mPort));
    mNetworkContext->SetPort(mPort);
  }
  // No second port configured: nothing to open.
  if (mSecondPort <= 0) return NS_OK;
  // Tried even when the main port failed, but without a fallback to other numbers.
  rv = mLSS->Listen(address, mSecondPort, mReuseAddress);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot start listen socket on port %d", int(mSecondPort));
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Listening to new TCP connections on port %d", int(mSecondPort));
    mSecondPortListening = true;
    // The second port becomes the context's port only when the main one is not open. Even with
    // neither open the method returns NS_OK, so going online does not depend on a listening port.
    if (!mainListening) mNetworkContext->SetPort(mSecondPort);
  }
  return NS_OK;
}
