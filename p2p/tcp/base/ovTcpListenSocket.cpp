/*
 * Opens non-blocking TCP listening sockets, accepts the connections that reach them and hands each
 * one, wrapped, to the protocol server. Listen needs a polling service from Init first; ListenOne
 * then builds one socket per address, enters it in mListening and asks for read events, which come
 * to OnPollEvent. That method drains the socket through AcceptOne and asks for the next event, or
 * leaves that to OnTimer after a failure. mListening is the record of what is open, so a late
 * timer checks it before touching a socket. CloseAll empties it and drops the polling service,
 * after which Init may be called again.
 */
#include "p2p/tcp/base/ovTcpListenSocket.h"

#include <prerror.h>
#include <prnetdb.h>

#include <new>

#include <algorithm>

#include "network/core/src/ovPostedFunction.h"
#include "nsDebug.h"
#include "nsIInterfaceRequestor.h"
#include "nsServiceManagerUtils.h"
#include "ovINetworkContext.h"
#include "ovITimer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "tcp"

namespace {
// Waits before listening again after a failing accept: the first, and the
// longest once they double.
const PRUint32 kFirstBackOffMs = 50;
// Repeated failures thus wait 50, 100, 200, 400, 800 and then 1000 ms each time.
const PRUint32 kLongestBackOffMs = 1000;
}  // namespace

NS_IMPL_ISUPPORTS(ovTcpListenSocket, ovITcpListenSocket, ovISocketWrapperListener, ovIProtocolServerCallback,
                  ovITimerCallback)

NS_IMETHODIMP ovTcpListenSocket::SetProtocolServer(ovIAcceptedSocketListener* aServer, nsIEventQueue* aEventQueue) {
  // Both arguments may be null. Without a server, AcceptOne closes what it accepts and CloseAll
  // notifies nobody; without a queue, the server is called directly on the current thread and no
  // back-off timer can run.
  ovMutexLock lock(mLock);
  mProtocolServer = aServer;
  mEventQueue = aEventQueue;
  return NS_OK;
}

NS_IMETHODIMP ovTcpListenSocket::OnEventQueue(ovIProtocolServer* aServer, nsIEventQueue* aEventQueue) {
  return SetProtocolServer(aServer, aEventQueue);
}

// A set mPSS means initialized. CloseAll clears it, so an offline and online cycle can initialize
// the same object again.
nsresult ovTcpListenSocket::InitWithService(ovIPollingSocketService* aService) {
  NS_ENSURE_TRUE(aService, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(!mPSS, "!mPSS", NS_ERROR_ALREADY_INITIALIZED);
  mPSS = aService;
  return NS_OK;
}

NS_IMETHODIMP ovTcpListenSocket::Init(ovINetworkContext* aContext) {
  {
    // Checked before the context is used, so a second Init reports the same error whatever its
    // argument. InitWithService checks again under the lock, because another thread may have
    // initialized the object in between.
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(!mPSS, "!mPSS", NS_ERROR_ALREADY_INITIALIZED);
  }
  NS_ENSURE_TRUE(aContext, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIPollingSocketService> service = do_GetInterface(aContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return InitWithService(service);
}

std::vector<PRUint16> ovTcpListenSocket::BoundPorts() {
  // The list is copied so that the wrappers are asked without mLock. A wrapper that cannot tell
  // its address is skipped, so the result may be shorter than the list.
  std::vector<nsCOMPtr<ovFileDescWrapper>> listening;
  {
    ovMutexLock lock(mLock);
    listening = mListening;
  }
  std::vector<PRUint16> ports;
  for (auto& wrapper : listening) {
    PRNetAddr addr;
    if (NS_SUCCEEDED(wrapper->GetSelfAddr(&addr))) ports.push_back(PR_ntohs(PR_NetAddrInetPort(&addr)));
  }
  return ports;
}

NS_IMETHODIMP ovTcpListenSocket::Listen(const nsACString& aAddress, PRInt32 aPort, PRInt32 aReuseAddress) {
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mPSS, NS_ERROR_NOT_INITIALIZED);
    mPort = aPort;
    mReuseAddress = aReuseAddress;
  }
  // Port 0 passes and lets the system choose; with an empty address each family may then get a
  // different port, which BoundPorts reports.
  NS_ENSURE_TRUE(aPort >= 0 && aPort <= 0xFFFF, NS_ERROR_INVALID_ARG);
  PRNetAddr addr;
  if (aAddress.IsEmpty()) {
    // Either family is enough; the first failure is the answer when both fail.
    nsresult first = NS_OK;
    bool any = false;
    for (PRUint16 family : {PRUint16(PR_AF_INET), PRUint16(PR_AF_INET6)}) {
      PR_SetNetAddr(PR_IpAddrAny, family, PRUint16(aPort), &addr);
      nsresult rv = ListenOne(addr, aReuseAddress);
      if (NS_SUCCEEDED(rv))
        any = true;
      else if (NS_SUCCEEDED(first))
        first = rv;
    }
    return any ? NS_OK : first;
  }
  nsCString address(aAddress);
  // Takes a numeric address only, no host name. The text carries no port, so it is filled in below
  // in the field of the family found, in network byte order.
  NS_ENSURE_TRUE(PR_StringToNetAddr(address.get(), &addr) == PR_SUCCESS, NS_ERROR_INVALID_ARG);
  if (addr.raw.family == PR_AF_INET6)
    addr.ipv6.port = PR_htons(PRUint16(aPort));
  else
    addr.inet.port = PR_htons(PRUint16(aPort));
  return ListenOne(addr, aReuseAddress);
}

nsresult ovTcpListenSocket::ListenOne(const PRNetAddr& aAddress, PRInt32 aReuseAddress) {
  PRFileDesc* fd = PR_OpenTCPSocket(aAddress.raw.family);
  NS_ENSURE_TRUE(fd, NS_ERROR_FAILURE);
  PRUint16 port = PR_ntohs(PR_NetAddrInetPort(&aAddress));
  PRSocketOptionData option;
  option.option = PR_SockOpt_Reuseaddr;
  // The shared ports always reuse: on this system that only lets a port
  // be bound again over connections still waiting out TIME_WAIT, never
  // beside another listener, so a second instance still falls back while a
  // host restarted within a minute of serving keeps its well-known port.
  const bool shared = port >= OV_TCP_LOWEST_FALLBACK_PORT && port <= OV_TCP_DEFAULT_PORT;
  // The condition is (aReuseAddress || shared). With aReuseAddress 0, port 35995 still gets the
  // option and port 35989 does not.
  option.value.reuse_addr = aReuseAddress || shared ? PR_TRUE : PR_FALSE;
  PR_SetSocketOption(fd, &option);
  // OnPollEvent accepts until the call would block; on a blocking descriptor that loop could hold
  // up the polling thread.
  option.option = PR_SockOpt_Nonblocking;
  option.value.non_blocking = PR_TRUE;
  PR_SetSocketOption(fd, &option);
  nsresult rv = NS_OK;
  PRNetAddr bound;
  if (PR_Bind(fd, &aAddress) != PR_SUCCESS)
    rv = NS_ERROR_NOT_AVAILABLE;
  else if (PR_Listen(fd, 5) != PR_SUCCESS)
    rv = NS_ERROR_FAILURE;
  else if (PR_GetSockName(fd, &bound) != PR_SUCCESS)
    rv = NS_ERROR_NOT_CONNECTED;
  if (NS_FAILED(rv)) {
    // Logged before PR_Close, which may overwrite the thread's last error.
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Cannot listen on port %d (family %d): error %d, result 0x%08x",
                int(port), int(aAddress.raw.family), int(PR_GetError()), rv);
    PR_Close(fd);
    return rv;
  }
  nsCOMPtr<ovFileDescWrapper> wrapper = new (std::nothrow) ovFileDescWrapper();
  if (!wrapper) {
    PR_Close(fd);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  nsCOMPtr<ovIPollingSocketService> service;
  {
    ovMutexLock lock(mLock);
    service = mPSS;
  }
  rv = wrapper->InitWithService(fd, service);
  // Until InitWithService succeeds the descriptor belongs to this method and is closed here; from
  // then on it is closed through the wrapper.
  if (NS_FAILED(rv)) {
    PR_Close(fd);
    return rv;
  }
  {
    // Entered before polling starts, so that a CloseAll from another thread finds it and an early
    // failing accept can still pass the check in OnTimer.
    ovMutexLock lock(mLock);
    mListening.push_back(wrapper);
  }
  rv = wrapper->RequestPoll(this, PR_TRUE, PR_FALSE);
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    std::erase(mListening, wrapper);
    // Released early, because wrappers are not called under mLock.
    lock.Unlock();
    wrapper->Close();
    return rv;
  }
  return NS_OK;
}

NS_IMETHODIMP ovTcpListenSocket::CloseAll() {
  std::vector<nsCOMPtr<ovFileDescWrapper>> listening;
  nsCOMPtr<ovIAcceptedSocketListener> server;
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    if (!mPSS) return NS_OK;
    // Marks the object closed: a second CloseAll returns at once, and AcceptOne gives up for want
    // of a service.
    mPSS = nullptr;
    listening.swap(mListening);
    server = mProtocolServer;
    queue = mEventQueue;
  }
  // The server hears OnStopListening once per socket, so twice when both families were listening.
  // The posted function holds its own reference to the server.
  for (auto& wrapper : listening) {
    wrapper->Close();
    if (!server) continue;
    if (queue) {
      OV_PostFunction(queue, [server] { server->OnStopListening(); });
    } else {
      server->OnStopListening();
    }
  }
  return NS_OK;
}

nsresult ovTcpListenSocket::AcceptOne(PRFileDesc* aListening) {
  PRNetAddr peer;
  PRFileDesc* fd = PR_Accept(aListening, &peer, PR_INTERVAL_NO_WAIT);
  // Would-block is the normal end of the caller's loop; other errors lead to the back-off.
  if (!fd) return PR_GetError() == PR_WOULD_BLOCK_ERROR ? NS_BASE_STREAM_WOULD_BLOCK : NS_ERROR_FAILURE;
  ovFileDescWrapper::SetConnectionOptions(fd);
  nsCOMPtr<ovIPollingSocketService> service;
  nsCOMPtr<ovIAcceptedSocketListener> server;
  nsCOMPtr<nsIEventQueue> queue;
  {
    // One snapshot under the lock, so the rest of the method works with a consistent service,
    // server and queue even if CloseAll or SetProtocolServer runs meanwhile.
    ovMutexLock lock(mLock);
    service = mPSS;
    server = mProtocolServer;
    queue = mEventQueue;
  }
  nsCOMPtr<ovFileDescWrapper> wrapper = new (std::nothrow) ovFileDescWrapper();
  if (!wrapper || !service) {
    PR_Close(fd);
    return wrapper ? NS_ERROR_NOT_INITIALIZED : NS_ERROR_OUT_OF_MEMORY;
  }
  nsresult rv = wrapper->InitWithService(fd, service);
  if (NS_FAILED(rv)) {
    PR_Close(fd);
    return rv;
  }
  wrapper->SetConnectionFashion(NS_LITERAL_CSTRING("direct"));
  // Nobody to take it: the connection is refused by closing it.
  if (!server) {
    wrapper->Close();
    return NS_OK;
  }
  nsCOMPtr<ovISocketWrapper> accepted = wrapper.get();
  // The function keeps server and connection alive until it runs. A connection that the server
  // rejects, or that cannot be posted, is closed, yet the method returns NS_OK: one lost
  // connection must not stop the caller's loop or start a back-off.
  if (queue) {
    rv = OV_PostFunction(queue, [server, accepted] {
      if (NS_FAILED(server->OnSocketAccepted(accepted))) accepted->Close();
    });
    if (NS_FAILED(rv)) wrapper->Close();
  } else if (NS_FAILED(server->OnSocketAccepted(accepted))) {
    wrapper->Close();
  }
  return NS_OK;
}

NS_IMETHODIMP ovTcpListenSocket::OnPollEvent(PRUint32 aFlags, ovISocketWrapper* aSocketWrapper) {
  NS_ENSURE_TRUE(aSocketWrapper, NS_ERROR_INVALID_ARG);
  PRFileDesc* listening = nullptr;
  if (NS_FAILED(aSocketWrapper->GetFileDesc(&listening))) return NS_OK;  // closed meanwhile
  if (aFlags & PR_POLL_READ) {
    // Every waiting connection, then wait again.
    nsresult rv;
    bool accepted = false;
    while (NS_SUCCEEDED(rv = AcceptOne(listening))) accepted = true;
    if (rv != NS_BASE_STREAM_WOULD_BLOCK) {
      // The connection stays queued (no descriptor left, for one), so the
      // socket stays readable: listening again at once would only spin.
      ++mFailedAccepts;
      // If this pass accepted something before failing, the wait starts over at 50 ms instead of
      // doubling.
      PRUint32 delay = BackOffDelay(accepted);
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Accepting a connection failed: 0x%08x, listening again in %u ms",
                     rv, unsigned(delay));
      // Returning here leaves the socket without a poll request until OnTimer. If no timer could
      // be set, control falls through to the request below.
      if (NS_SUCCEEDED(ListenLater(aSocketWrapper, delay))) return NS_OK;
    } else {
      BackOffDelay(true);
    }
  } else {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Listening socket reported poll flags 0x%x", aFlags);
  }
  aSocketWrapper->RequestPoll(this, PR_TRUE, PR_FALSE);
  return NS_OK;
}

PRUint32 ovTcpListenSocket::BackOffDelay(bool aReset) {
  ovMutexLock lock(mLock);
  // From 0: max(0, 50) gives 50, then 100, and so on; 800 doubles to 1600 and is cut to 1000. A
  // reset stores 0 but still returns 50, so the next failure without a success also waits 50.
  mBackOffMs = aReset ? 0 : std::min(std::max(mBackOffMs * 2, kFirstBackOffMs), kLongestBackOffMs);
  return mBackOffMs ? mBackOffMs : kFirstBackOffMs;
}

nsresult ovTcpListenSocket::ListenLater(ovISocketWrapper* aSocketWrapper, PRUint32 aMilliseconds) {
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    queue = mEventQueue;
  }
  // The timer only posts to a queue; without one the socket is asked again
  // at once, as before.
  NS_ENSURE_TRUE(queue, NS_ERROR_NOT_AVAILABLE);
  nsresult rv;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The wrapper travels as the timer's subject and comes back as aSubject in OnTimer.
  return timer->ScheduleOnTimerWithName(aMilliseconds, queue, this, "TcpListenBackOff", aSocketWrapper, nullptr);
}

NS_IMETHODIMP ovTcpListenSocket::OnTimer(const char*, nsISupports* aSubject) {
  nsCOMPtr<ovISocketWrapper> wrapper = do_QueryInterface(aSubject);
  NS_ENSURE_TRUE(wrapper, NS_ERROR_INVALID_ARG);
  {
    // Closed meanwhile: nothing to listen on.
    ovMutexLock lock(mLock);
    // Compared as ovISocketWrapper pointers, since the same object may have different addresses
    // through different base classes.
    if (std::none_of(mListening.begin(), mListening.end(),
                     [&](const nsCOMPtr<ovFileDescWrapper>& aListening) {
                       return static_cast<ovISocketWrapper*>(aListening.get()) == wrapper.get();
                     }))
      return NS_OK;
  }
  return wrapper->RequestPoll(this, PR_TRUE, PR_FALSE);
}
