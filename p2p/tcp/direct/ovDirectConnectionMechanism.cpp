/*
 * Connects straight to a peer's own address over TCP, followed by an SSL handshake when the
 * configured socket has one pending. Connect picks the address and ports and enters the queuing
 * service, and OnActivated starts the work, resolving a host name if needed. Attempt walks the
 * targets one by one; StartTarget makes the socket and a linker, whose results return to
 * OnTcpLinkResult and OnSslLinkResult. A failed target leads back to Attempt through the event
 * queue, while success or exhaustion ends in Report. Report empties mListener, which also stops
 * further attempts.
 */
#include "p2p/tcp/direct/ovDirectConnectionMechanism.h"

#include <cstring>
#include <new>

#include "core/static/ovInstanceHelpers.h"
#include "network/core/src/ovPostedFunction.h"
#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsIInterfaceRequestor.h"
#include "nsISocketProvider.h"
#include "nsISocketProviderService.h"
#include "nsISupportsImpl.h"
#include "nsServiceManagerUtils.h"
#include "ovIDirectConnectionQueuingService.h"
#include "ovIFileDescWrapper.h"
#include "ovIProxyInfoService.h"
#include "ovISimpleQueue.h"
#include "ovLog.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"
// After the platform's own headers, which fix PRUnichar first.
#include <prnetdb.h>

#define OV_LOG_MODULE "tcp"

NS_IMPL_THREADSAFE_ISUPPORTS4(ovDirectConnectionMechanism, ovIConnectionMechanism, nsIDNSListener, ovIQueueItem,
                              ovILinkerListener)

namespace {

nsCOMPtr<ovIDirectConnectionQueuingService> QueuingService(nsresult* aRv) {
  nsCOMPtr<ovIDirectConnectionQueuingService> service =
      do_GetService(OV_DIRECTCONNECTIONQUEUINGSERVICE_CONTRACTID, aRv);
  return service;
}

// A null address or a failed query counts as not accessible.
bool IsAccessible(ovIIPAddress* aAddress) {
  PRBool accessible = PR_FALSE;
  return aAddress && NS_SUCCEEDED(aAddress->GetAccessible(&accessible)) && accessible;
}

// An unknown address on either side counts as different, so two hosts without a global address are
// not taken to share one.
bool SameHost(ovIIPAddress* aOne, ovIIPAddress* aOther) {
  PRBool same = PR_FALSE;
  return aOne && aOther && NS_SUCCEEDED(aOne->EqualsHost(aOther, &same)) && same;
}

// Returns null for a null host as well as for a failed query; IsAccessible and SameHost both
// accept that null.
nsCOMPtr<ovIIPAddress> GlobalAddress(ovIHostInfoStructure* aHost) {
  nsCOMPtr<ovIIPAddress> address;
  if (aHost && NS_FAILED(aHost->GetGlobalAddress(getter_AddRefs(address)))) address = nullptr;
  return address;
}

void SetPort(PRNetAddr& aAddress, PRUint32 aPort) {
  // IPv4 and IPv6 addresses keep the port in different fields, both in network byte order: 443 is
  // stored as the bytes 0x01 0xBB.
  if (aAddress.raw.family == PR_AF_INET6)
    aAddress.ipv6.port = PR_htons(PRUint16(aPort));
  else
    aAddress.inet.port = PR_htons(PRUint16(aPort));
}

}  // namespace

nsresult ovDirectConnectionMechanism::ChooseAddress(ovIHostInfoStructure* aLocal, ovIHostInfoStructure* aRemote,
                                                    ovIIPAddress** aAddress, bool* aIsLocal) {
  NS_ENSURE_TRUE_LOGGED(aRemote, "remoteHost", NS_ERROR_INVALID_ARG);
  *aAddress = nullptr;
  *aIsLocal = false;
  nsCOMPtr<ovIIPAddress> chosen;
  nsCOMPtr<ovIIPAddress> remoteGlobal = GlobalAddress(aRemote);
  if (!aLocal) {
    // Without local host information the two sides cannot be compared, so the global address is
    // taken, here without asking whether it is accessible.
    chosen = remoteGlobal;
  } else {
    nsCOMPtr<ovIIPAddress> remoteLocal;
    if (NS_FAILED(aRemote->GetLocalAddress(getter_AddRefs(remoteLocal)))) remoteLocal = nullptr;
    // Both peers behind the same public address: the remote's own LAN address.
    if (SameHost(GlobalAddress(aLocal), remoteGlobal) && IsAccessible(remoteLocal)) {
      chosen = remoteLocal;
      *aIsLocal = true;
    } else if (IsAccessible(remoteGlobal)) {
      // Also reached when both peers share a public address but the remote's LAN address is
      // missing or marked not accessible.
      chosen = remoteGlobal;
    }
  }
  if (!chosen) return NS_ERROR_NOT_AVAILABLE;
  PRInt32 port = 0;
  // Ports such as 0 or 65536 make the address unusable, and the range keeps the later casts to
  // PRUint16 lossless. On this failure *aIsLocal may already be true, so callers must go by the
  // result.
  if (NS_FAILED(chosen->GetPort(&port)) || port < 1 || port > 65535) return NS_ERROR_NOT_AVAILABLE;
  *aAddress = chosen.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovDirectConnectionMechanism::Init(ovINetworkContext*) {
  nsresult rv;
  nsCOMPtr<ovIDirectConnectionQueuingService> service = QueuingService(&rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = service->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovDirectConnectionMechanism::Capability(ovIHostInfoStructure* aThisHostSetup,
                                                      ovIHostInfoStructure* aPeerHostInfo, PRBool* aCapable) {
  NS_ENSURE_TRUE(aCapable, NS_ERROR_NULL_POINTER);
  // Runs the same choice as Connect and throws the address away. A true answer means there is an
  // address with a valid port, not that the peer can be reached. A null peer gives false, not an
  // error.
  nsCOMPtr<ovIIPAddress> address;
  bool isLocal;
  *aCapable = aPeerHostInfo && NS_SUCCEEDED(ChooseAddress(aThisHostSetup, aPeerHostInfo, getter_AddRefs(address),
                                                          &isLocal))
                  ? PR_TRUE
                  : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovDirectConnectionMechanism::Connect(ovINetworkContext* aNetworkContext,
                                                   ovIHostInfoStructure* aThisHostSetup,
                                                   ovIHostInfoStructure* aPeerHostInfo, nsISupports* aContext,
                                                   PRUint32, ovIConnectionMechanismListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "aNetworkContext", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aListener, "aListener", NS_ERROR_NULL_POINTER);
  nsresult rv;
  // The caller's context may itself be the socket configurator; when it is null or something else,
  // the default service is used.
  nsCOMPtr<ovISocketConfigurator> configurator = do_QueryInterface(aContext);
  if (!configurator) {
    configurator = do_GetService(OV_DEFAULT_TCP_CONFIGURATOR_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIPollingSocketService> pss = do_GetInterface(aNetworkContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(aPeerHostInfo, "remoteHost", NS_ERROR_INVALID_ARG);
  nsCString peerId;
  // The result is not checked because the id serves only for log messages in this class.
  aPeerHostInfo->GetPeerId(peerId);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Direct connect attempt to %s", peerId.get());

  nsCOMPtr<nsIDNSService> dns = do_GetService(NS_DNSSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPeerIdentification> identification;
  rv = aPeerHostInfo->GetPeerIdentification(getter_AddRefs(identification));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIIPAddress> address;
  bool isLocal = false;
  rv = ChooseAddress(aThisHostSetup, aPeerHostInfo, getter_AddRefs(address), &isLocal);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString host;
  rv = address->GetHost(host);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 port = 0;
  rv = address->GetPort(&port);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool tunnelling = PR_FALSE;
  // A failed query counts as no tunnelling, which merely leaves out the extra port.
  if (NS_FAILED(aPeerHostInfo->GetHttpsTunneling(&tunnelling))) tunnelling = PR_FALSE;
  nsCOMPtr<nsIEventQueue> queue;
  rv = aNetworkContext->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(queue, "mEventQueue", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIDirectConnectionQueuingService> queuing = QueuingService(&rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // Everything that can fail before queuing has been fetched by now, so an early error return
    // leaves the members as they were.
    ovMutexLock lock(mLock);
    mListener = aListener;
    mNetworkContext = aNetworkContext;
    mConfigurator = configurator;
    mPSS = pss;
    mDNS = dns;
    mPeerIdentification = identification;
    mPeerId = peerId;
    mRemoteHost = aPeerHostInfo;
    mRemoteIP = address;
    mRemoteIPIsLocal = isLocal;
    mHost = host;
    // Port 7000 with tunnelling gives the list 7000, 443. Port 443 with tunnelling gives a single
    // entry, so the same target is not tried twice.
    mPortCount = 0;
    mPorts[mPortCount++] = PRUint32(port);
    if (tunnelling && port != 443) mPorts[mPortCount++] = 443;
    // Through address resolution first.
    mPortIndex = mPortCount;
    mEventQueue = queue;
    mSocksProxy = nullptr;
  }
  // The result is ignored: without a proxy the connection is simply made directly. It has to run
  // before Enqueue, since CreateSocket reads mSocksProxy once the item is active.
  FindSocksProxy(aThisHostSetup, aPeerHostInfo);
  {
    ovMutexLock lock(mLock);
    // Set before Enqueue, so an activation that comes before Enqueue returns already finds it.
    // LeaveQueue does nothing while it is false.
    mQueued = true;
  }
  rv = queuing->Enqueue(this);
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    mQueued = false;
    // The caller gets this failure as the result, so the listener is dropped and hears nothing.
    mListener = nullptr;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovDirectConnectionMechanism::FindSocksProxy(ovIHostInfoStructure* aLocal, ovIHostInfoStructure* aRemote) {
  nsCOMPtr<ovIIPAddress> remoteGlobal = GlobalAddress(aRemote);
  // A proxy is considered only for an accessible global address that differs from this host's own.
  // A peer behind the same public address is reached without one.
  if (!IsAccessible(remoteGlobal)) return NS_OK;
  if (SameHost(GlobalAddress(aLocal), remoteGlobal)) return NS_OK;
  PRBool inProxyDomain = PR_FALSE;
  // When the domain query itself fails, the search for a proxy goes on.
  if (NS_SUCCEEDED(aRemote->IsInDomain(NS_LITERAL_CSTRING("proxy"), &inProxyDomain)) && inProxyDomain) return NS_OK;
  nsresult rv;
  nsCOMPtr<ovIProxyInfoService> proxies = do_GetService(OV_PROXYINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIProxyInfo> info;
  rv = proxies->GetProxyInfo(OV_PROXY_TYPE_SOCKS, getter_AddRefs(info));
  if (NS_FAILED(rv) || !info) return rv;
  nsCString type;
  info->GetType(type);
  // Other proxy types leave mSocksProxy null, and CreateSocket then opens a plain TCP socket.
  if (!type.EqualsLiteral("socks") && !type.EqualsLiteral("socks4")) return NS_OK;
  ovMutexLock lock(mLock);
  mSocksProxy = info;
  return NS_OK;
}

NS_IMETHODIMP ovDirectConnectionMechanism::Clone(ovIConnectionMechanism** aMechanism) {
  NS_ENSURE_TRUE_LOGGED(aMechanism, "_retval", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIConnectionMechanism> mech = new (std::nothrow) ovDirectConnectionMechanism();
  NS_ENSURE_TRUE_LOGGED(mech, "mech", NS_ERROR_OUT_OF_MEMORY);
  *aMechanism = mech.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovDirectConnectionMechanism::GetName(nsACString& aName) {
  aName.AssignLiteral("direct");
  return NS_OK;
}

// Queue item.

NS_IMETHODIMP ovDirectConnectionMechanism::EnqueueInto(ovIQueue* aQueue) {
  nsresult rv;
  // The item enters itself into the queue, so the queue must offer ovISimpleQueue; otherwise the
  // query's error is returned.
  nsCOMPtr<ovISimpleQueue> queue = do_QueryInterface(aQueue, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return queue->Enqueue(this);
}

NS_IMETHODIMP ovDirectConnectionMechanism::OnActivated(ovIQueue*) {
  nsCString host;
  nsCOMPtr<nsIDNSService> dns;
  nsCOMPtr<nsIEventQueue> queue;
  bool numeric = false;
  {
    ovMutexLock lock(mLock);
    if (!mListener) return NS_OK;
    // Clears the family and port left by an earlier run before the address is filled in again.
    std::memset(&mAddress, 0, sizeof(mAddress));
    host = mHost;
    if (PR_StringToNetAddr(host.get(), &mAddress) == PR_SUCCESS) {
      numeric = true;
      // A numeric host needs no lookup: mAddress is complete except for the port, so Attempt
      // starts with mPorts[0]. For a host name the index stays at mPortCount, which sends Attempt
      // to the DNS record.
      mPortIndex = 0;
    }
    dns = mDNS;
    queue = mEventQueue;
  }
  if (numeric) {
    Attempt();
    return NS_OK;
  }
  nsCOMPtr<nsICancelable> request;
  nsresult rv = dns->AsyncResolve(host, 0, this, queue, getter_AddRefs(request));
  // The lookup did not start, so the attempt is ended here instead of in OnLookupComplete.
  if (NS_FAILED(rv)) {
    LeaveQueue();
    Report(rv, nullptr);
    return NS_OK;
  }
  ovMutexLock lock(mLock);
  // Kept so that CancelDNS can stop the lookup if the item is removed meanwhile.
  mDNSRequest = request;
  return NS_OK;
}

NS_IMETHODIMP ovDirectConnectionMechanism::OnRemoved(ovIQueue*, nsresult aReason) {
  {
    ovMutexLock lock(mLock);
    // Cleared first, so a later LeaveQueue does not remove an item that is already out.
    mQueued = false;
  }
  // A removal brings no connection, so a success reason is turned into NS_ERROR_ABORT. If a result
  // was reported before, the listener is gone and this call tells nobody anything.
  Report(NS_FAILED(aReason) ? aReason : NS_ERROR_ABORT, nullptr);
  // Comes after Report: should the cancelled lookup still call back, its own Report finds no
  // listener.
  CancelDNS();
  return NS_OK;
}

NS_IMETHODIMP ovDirectConnectionMechanism::GetEventQueue(nsIEventQueue** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mEventQueue, "mEventQueue", NS_ERROR_UNEXPECTED);
  // The caller receives its own reference and has to release it.
  NS_ADDREF(*aResult = mEventQueue);
  return NS_OK;
}

// DNS.

NS_IMETHODIMP ovDirectConnectionMechanism::OnLookupComplete(nsICancelable*, nsIDNSRecord* aRecord, nsresult aStatus) {
  {
    ovMutexLock lock(mLock);
    // The lookup is over, so CancelDNS must find nothing to cancel.
    mDNSRequest = nullptr;
    if (NS_SUCCEEDED(aStatus)) mDNSRecord = aRecord;
  }
  if (NS_SUCCEEDED(aStatus) && aRecord) {
    // After Connect mPortIndex equals mPortCount, so this first Attempt fetches the first address
    // from the record.
    Attempt();
    return NS_OK;
  }
  // A success status without a record becomes NS_ERROR_UNKNOWN_HOST, because a success must not be
  // reported without a connection.
  nsresult status = NS_FAILED(aStatus) ? aStatus : NS_ERROR_UNKNOWN_HOST;
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "DNS lookup failed, result=0x%08x", unsigned(status));
  LeaveQueue();
  Report(status, nullptr);
  return NS_OK;
}

// Attempts.

void ovDirectConnectionMechanism::PostAttempt() {
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    queue = mEventQueue;
  }
  // The reference keeps this object alive until the event runs. Going through the queue also keeps
  // a row of failing targets from nesting their calls.
  nsCOMPtr<ovDirectConnectionMechanism> self = this;
  nsresult rv = queue ? OV_PostFunction(queue, [self] { self->Attempt(); }) : NS_ERROR_UNEXPECTED;
  if (NS_FAILED(rv)) {
    // Nothing can run the next target: end here rather than hang.
    LeaveQueue();
    Report(rv, nullptr);
  }
}

void ovDirectConnectionMechanism::Attempt() {
  {
    ovMutexLock lock(mLock);
    // The listener is gone once a result has been reported, so an event still in the queue ends
    // here.
    if (!mListener) return;
    // Address by address, each with its ports in order.
    if (mPortIndex < mPortCount) {
      SetPort(mAddress, mPorts[mPortIndex++]);
    } else {
      // With ports 7000 and 443 and two addresses A and B, the targets are A:7000, A:443, B:7000,
      // B:443, and then Exhausted. For a numeric host there is no record, so its ports are the
      // whole list.
      PRBool more = PR_FALSE;
      if (mDNSRecord && NS_SUCCEEDED(mDNSRecord->HasMore(&more)) && more &&
          NS_SUCCEEDED(mDNSRecord->GetNextAddr(PRUint16(mPorts[0]), &mAddress))) {
        // GetNextAddr has already put mPorts[0] into the address, so the next call continues with
        // the second port, or with the next address when there is one port.
        mPortIndex = 1;
      } else {
        // Exhausted and its helpers take mLock themselves, so it has to be released first.
        lock.Unlock();
        Exhausted();
        return;
      }
    }
  }
  // When the target could not be started, the next one is scheduled here; otherwise the linker's
  // result decides.
  if (NS_FAILED(StartTarget())) PostAttempt();
}

nsresult ovDirectConnectionMechanism::StartTarget() {
  PRNetAddr address;
  nsCString peerId;
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    // A copy, so the linker and the log message work on one fixed target without holding the lock.
    address = mAddress;
    peerId = mPeerId;
    queue = mEventQueue;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Connecting to peer %s at IP address %s:%d", peerId.get(),
              OV_NetAddrToText(address).get(),
              int(PR_ntohs(PR_NetAddrInetPort(&address))));
  nsCOMPtr<ovISocketWrapper> connection;
  nsresult rv = CreateSocket(getter_AddRefs(connection));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovILinker> linker;
  rv = OV_NewTcpLinker(connection, address, queue, mConnectTimeoutMs, this, getter_AddRefs(linker));
  if (NS_FAILED(rv)) {
    // No linker has taken over the connection, so it is closed here before the error goes back to
    // Attempt.
    connection->Close();
    return rv;
  }
  OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_BONE, linker.get(), "tcpLinker");
  {
    ovMutexLock lock(mLock);
    // Stored before Start, so a result that arrives during Start finds the linker and can clear
    // it.
    mLinker = linker;
  }
  rv = linker->Start();
  if (NS_FAILED(rv)) {
    connection->Close();
    ovMutexLock lock(mLock);
    // Cleared only if it is still this linker; a result handler may have changed the member
    // meanwhile.
    if (mLinker == linker) mLinker = nullptr;
  }
  return rv;
}

nsresult ovDirectConnectionMechanism::CreateSocket(ovISocketWrapper** aConnection) {
  PRNetAddr address;
  nsCOMPtr<nsIProxyInfo> proxy;
  nsCOMPtr<ovIPollingSocketService> pss;
  nsCString host;
  {
    ovMutexLock lock(mLock);
    address = mAddress;
    proxy = mSocksProxy;
    pss = mPSS;
    host = mHost;
  }
  PRFileDesc* fd = nullptr;
  // The socket comes from the provider for the proxy's type, which is given the proxy's host and
  // port. StartTarget still passes the peer's own address to the linker.
  if (proxy) {
    nsresult rv;
    nsCOMPtr<nsISocketProviderService> providers = do_GetService(NS_SOCKETPROVIDERSERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString type, proxyHost;
    PRInt32 proxyPort = 0;
    PRUint32 flags = 0;
    proxy->GetType(type);
    proxy->GetHost(proxyHost);
    proxy->GetPort(&proxyPort);
    proxy->GetFlags(&flags);
    nsCOMPtr<nsISocketProvider> provider;
    rv = providers->GetSocketProvider(type.get(), getter_AddRefs(provider));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = provider->NewSocket(address.raw.family, host.get(), PR_ntohs(PR_NetAddrInetPort(&address)), proxyHost.get(),
                             proxyPort, flags, &fd, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Using SOCKS proxy to connect. Proxy address: %s:%d", proxyHost.get(),
                int(proxyPort));
  } else {
    // The family comes from the target address, so an IPv6 address gets an IPv6 socket.
    fd = PR_OpenTCPSocket(address.raw.family);
    NS_ENSURE_TRUE_LOGGED(fd, "PR_OpenTCPSocket", NS_ERROR_FAILURE);
  }
  ovFileDescWrapper::SetConnectionOptions(fd);
  nsCOMPtr<ovFileDescWrapper> wrapper = new (std::nothrow) ovFileDescWrapper();
  if (!wrapper) {
    // Nothing owns the descriptor yet, so it must be closed by hand or it would leak.
    PR_Close(fd);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  // The wrapper owns the descriptor from here, also when Init fails.
  nsresult rv = wrapper->InitWithService(fd, pss);
  NS_ENSURE_SUCCESS(rv, rv);
  *aConnection = static_cast<ovISocketWrapper*>(wrapper.forget().take());
  return NS_OK;
}

void ovDirectConnectionMechanism::Fail(ovISocketWrapper* aConnection) {
  // The failed socket is closed before the next target is scheduled, so attempts do not pile up
  // open connections.
  if (aConnection) aConnection->Close();
  PostAttempt();
}

NS_IMETHODIMP ovDirectConnectionMechanism::OnTcpLinkResult(ovILinker* aLinker, ovISocketWrapper* aConnection,
                                                           nsresult aStatus) {
  nsCString peerId;
  nsCOMPtr<ovISocketConfigurator> configurator;
  nsCOMPtr<ovINetworkContext> context;
  nsCOMPtr<ovIHostInfoStructure> remote;
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    // Compared first, so a result from an older linker does not clear a newer one.
    if (mLinker == aLinker) mLinker = nullptr;
    peerId = mPeerId;
    configurator = mConfigurator;
    context = mNetworkContext;
    remote = mRemoteHost;
    queue = mEventQueue;
  }
  if (NS_FAILED(aStatus)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "TCP direct connection attempt to %s failed with 0x%08x", peerId.get(),
                   unsigned(aStatus));
    Fail(aConnection);
    return NS_OK;
  }
  // Configured before the handshake question below, so that whatever the configurator sets up on
  // the socket is counted. A failure here costs this target only, and the next one is tried.
  nsresult rv = configurator ? configurator->Configure(context, aConnection, remote) : NS_ERROR_NOT_INITIALIZED;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Result of TCP direct connection attempt to %s is 0x%08x", peerId.get(),
              unsigned(rv));
  if (NS_FAILED(rv)) {
    Fail(aConnection);
    return NS_OK;
  }
  PRBool handshakePending = PR_FALSE;
  nsCOMPtr<ovIFileDescWrapper> fdWrapper = do_QueryInterface(aConnection);
  // A connection without ovIFileDescWrapper, or one whose query fails, counts as having no
  // handshake pending.
  if (fdWrapper && NS_FAILED(fdWrapper->IsHandshakePending(&handshakePending))) handshakePending = PR_FALSE;
  // Plain connections take the same path to success as SSL ones; the null linker says that none
  // was used.
  if (!handshakePending) return OnSslLinkResult(nullptr, aConnection, NS_OK);
  nsCOMPtr<ovILinker> linker;
  rv = OV_NewSslLinker(aConnection, queue, 0, this, getter_AddRefs(linker));
  if (NS_SUCCEEDED(rv)) {
    OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_BONE, linker.get(), "sslLinker");
    {
      ovMutexLock lock(mLock);
      mLinker = linker;
    }
    rv = linker->Start();
  }
  // Covers both a linker that could not be made and one that did not start.
  if (NS_FAILED(rv)) Fail(aConnection);
  return NS_OK;
}

NS_IMETHODIMP ovDirectConnectionMechanism::OnSslLinkResult(ovILinker* aLinker, ovISocketWrapper* aConnection,
                                                           nsresult aStatus) {
  nsCString peerId;
  {
    ovMutexLock lock(mLock);
    // The direct call from OnTcpLinkResult passes null and must leave mLinker alone.
    if (aLinker && mLinker == aLinker) mLinker = nullptr;
    peerId = mPeerId;
  }
  if (NS_FAILED(aStatus)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "SSL direct connection attempt to %s failed with 0x%08x", peerId.get(),
                   unsigned(aStatus));
    // A failed handshake moves on to the next port or address; it does not end the whole attempt.
    Fail(aConnection);
    return NS_OK;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Direct connection attempt to %s succeeded", peerId.get());
  LeaveQueue();
  // A finished lookup has already cleared its request, in which case this does nothing.
  CancelDNS();
  Report(NS_OK, aConnection);
  return NS_OK;
}

void ovDirectConnectionMechanism::Exhausted() {
  nsCString peerId;
  {
    ovMutexLock lock(mLock);
    peerId = mPeerId;
  }
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Could not directly connect peer %s", peerId.get());
  // Lets later address choices pass over this address. Its result is ignored, as the attempt has
  // failed either way.
  MarkNotAccessible();
  LeaveQueue();
  Report(NS_ERROR_FAILURE, nullptr);
  CancelDNS();
}

// The do-not-update flag of the remote host information is its persistent
// flag. The snapshot's address objects are shared with the cached master
// copy, so the address is replaced by a changed clone instead of changed
// in place.
nsresult ovDirectConnectionMechanism::MarkNotAccessible() {
  nsCOMPtr<ovIIPAddress> address;
  nsCOMPtr<ovIHostInfoStructure> remote;
  bool isLocal;
  {
    ovMutexLock lock(mLock);
    address = mRemoteIP;
    remote = mRemoteHost;
    isLocal = mRemoteIPIsLocal;
  }
  NS_ENSURE_TRUE_LOGGED(address, "mRemoteIP", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(remote, "mRemoteHost", NS_ERROR_UNEXPECTED);
  PRBool persistent = PR_FALSE;
  // A failed query counts as not persistent, so the update goes ahead.
  if (NS_SUCCEEDED(remote->GetPersistent(&persistent)) && persistent) return NS_OK;
  nsCOMPtr<ovIIPAddress> marked;
  nsresult rv = address->Clone(getter_AddRefs(marked));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = marked->SetAccessible(PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHostInfoStructureMutable> master;
  rv = remote->GetMutable(getter_AddRefs(master));
  NS_ENSURE_SUCCESS(rv, rv);
  // The mark goes to the slot the address was chosen from. After a failed LAN address,
  // ChooseAddress can fall back to the remote's global address next time, provided it reads the
  // updated information.
  rv = isLocal ? master->SetLocalAddress(marked) : master->SetGlobalAddress(marked);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

void ovDirectConnectionMechanism::LeaveQueue() {
  {
    ovMutexLock lock(mLock);
    // Test and clear happen in one locked step, so two callers cannot both remove the item.
    if (!mQueued) return;
    mQueued = false;
  }
  nsresult rv;
  nsCOMPtr<ovIDirectConnectionQueuingService> queuing = QueuingService(&rv);
  // Called without mLock because OnRemoved takes that lock too.
  if (queuing) queuing->Remove(this);
}

void ovDirectConnectionMechanism::CancelDNS() {
  nsCOMPtr<nsICancelable> request;
  {
    ovMutexLock lock(mLock);
    // Swapped out, so a request is cancelled at most once, and outside the lock that
    // OnLookupComplete needs.
    request.swap(mDNSRequest);
  }
  if (request) request->Cancel(NS_ERROR_ABORT);
}

// The listener is taken here, so only the first result is ever reported.
void ovDirectConnectionMechanism::Report(nsresult aStatus, ovISocketWrapper* aConnection) {
  nsCOMPtr<ovIConnectionMechanismListener> listener;
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    listener.swap(mListener);
    queue = mEventQueue;
    // No further address will be needed after a result.
    mDNSRecord = nullptr;
  }
  if (!listener) {
    // A connection that arrives after the result has nobody to take it, so it is closed rather
    // than left open.
    if (aConnection) aConnection->Close();
    return;
  }
  // The event holds references to this object, the listener and the connection, so all three last
  // until it has run. Posting also means the listener is not called from inside a linker or queue
  // callback.
  nsCOMPtr<ovDirectConnectionMechanism> self = this;
  nsCOMPtr<ovISocketWrapper> connection = aConnection;
  nsresult rv = queue ? OV_PostFunction(queue, [self, listener, aStatus, connection] {
    listener->OnMechanismResult(self, aStatus, connection);
  })
                      : NS_ERROR_UNEXPECTED;
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot post the direct connection result 0x%08x", unsigned(aStatus));
    // Without the event nobody will receive the connection, so it is closed here.
    if (aConnection) aConnection->Close();
  }
}
