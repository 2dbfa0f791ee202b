/*
 * Opens engine port 1, waits on it through a port wrapper and passes accepted flows to an
 * establisher that holds the server's callback. Init fetches the service, the instance and the
 * event queue; Listen needs them to open and arm the port. A notice then arrives in OnPollEvent,
 * which accepts at most one flow and arms the port again, since a wait fires once. CloseAll takes
 * everything down and tells the server last.
 */
#include "p2p/mfp/base/ovMFPListenSocketService.h"

#include <prnetdb.h>

#include "nsDebug.h"
#include "nsServiceManagerUtils.h"
#include "network/core/src/ovPostedFunction.h"
#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mfp"

NS_IMPL_ISUPPORTS(ovMFPListenSocketService, ovITcpListenSocket, ovISocketWrapperListener)

NS_IMETHODIMP ovMFPListenSocketService::SetProtocolServer(ovIAcceptedSocketListener* aServer,
                                                          nsIEventQueue* aEventQueue) {
  ovMutexLock lock(mLock);
  // Made on the first call and reused by later ones. CloseAll drops it, so listening again takes a
  // new SetProtocolServer call, or OnPollEvent refuses the flows.
  if (!mEstablisher) mEstablisher = new ovMFPListenEstablisher();
  return mEstablisher->SetCallback(aServer, aEventQueue);
}

// mService marks the object as initialised. It is set last, so a failed Init can be repeated, and
// CloseAll clears it, so Init can run again.
NS_IMETHODIMP ovMFPListenSocketService::Init(ovINetworkContext* aContext) {
  NS_ENSURE_TRUE_LOGGED(aContext, "networkContext", NS_ERROR_NULL_POINTER);
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(!mService, "!(mService)", NS_ERROR_ALREADY_INITIALIZED);
  }
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = aContext->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(queue, "eventQueue", NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIMFPService> service = do_GetService(OV_MFPSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  MFP_instance_h instance = nullptr;
  rv = service->GetMFPInstance(&instance);
  NS_ENSURE_SUCCESS(rv, rv);
  mEventQueue = queue;
  mMFPi = instance;
  ovMutexLock lock(mLock);
  mService = service;
  return NS_OK;
}

// Under the lock, so that CloseAll, once it took the port out, never sees
// a wait sent after its cancel.
nsresult ovMFPListenSocketService::Arm(ovMFPSocketWrapper* aPort) {
  ovMutexLock lock(mLock);
  // After CloseAll there is no wrapper, and a late notice ends here with an error. The next test
  // catches the other case, where a new Listen has already put another wrapper in place.
  NS_ENSURE_TRUE_LOGGED(mProxiedWrapper, "mProxiedWrapper", NS_ERROR_NOT_INITIALIZED);
  // Closed meanwhile: the port is not watched again.
  if (aPort && aPort != mProxiedWrapper) return NS_OK;
  return mProxiedWrapper->AsyncWait(this, PR_TRUE, PR_FALSE, 0);
}

// The arguments are ignored: the port is always kListenPort.
NS_IMETHODIMP ovMFPListenSocketService::Listen(const nsACString&, PRInt32, PRInt32) {
  nsCOMPtr<ovIMFPService> service;
  {
    ovMutexLock lock(mLock);
    service = mService;
    NS_ENSURE_TRUE_LOGGED(service, "mService", NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE_LOGGED(!mProxiedWrapper, "!(mProxiedWrapper)", NS_ERROR_ALREADY_INITIALIZED);
  }
  int port = MFP_port_open(mMFPi, kListenPort);
  NS_ENSURE_TRUE_LOGGED(port >= 0, "((serverPort) >= 0)", NS_ERROR_FAILURE);
  nsRefPtr<ovMFPSocketWrapper> wrapper;
  nsresult rv = ovMFPSocketWrapper::CreateWrapper(port, OV_MFPWRAPPER_PORT, service, mEventQueue,
                                                  getter_AddRefs(wrapper), mCalls);
  if (NS_SUCCEEDED(rv)) {
    {
      // Stored before Arm, which reads it, and before a notice can arrive: OnPollEvent turns away
      // a wrapper that is not the stored one.
      ovMutexLock lock(mLock);
      mProxiedWrapper = wrapper;
    }
    rv = Arm(nullptr);
  }
  if (NS_FAILED(rv)) {
    // One branch or the other closes the port. Once a wrapper exists the port number is its to
    // close; without one the number is still ours.
    if (wrapper) {
      // Its Destroy closes the port too.
      wrapper->Destroy();
      ovMutexLock lock(mLock);
      mProxiedWrapper = nullptr;
    } else if (MFP_port_close(mMFPi, port) != 0) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "MFP_port_close(%d) failed", port);
    }
    return rv;
  }
  return NS_OK;
}

void ovMFPListenSocketService::Refuse(ovIMFPSocketWrapper* aFlow) {
  // A failure is only logged, so that OnPollEvent goes on to arm the port again.
  nsresult rv = aFlow->Close();
  if (NS_FAILED(rv)) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Closing a refused flow failed with 0x%08x", unsigned(rv));
}

NS_IMETHODIMP ovMFPListenSocketService::OnPollEvent(PRUint32 aFlags, ovISocketWrapper* aWrapper) {
  nsRefPtr<ovMFPSocketWrapper> port;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mService, "mService", NS_ERROR_NOT_INITIALIZED);
    // Our own reference keeps the wrapper alive through this call even if CloseAll takes it out
    // meanwhile.
    port = mProxiedWrapper;
  }
  NS_ENSURE_TRUE_LOGGED(aWrapper, "socket", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(port && aWrapper == static_cast<ovISocketWrapper*>(port.get()), "wrapper == mProxiedWrapper",
                        NS_ERROR_FAILURE);
  // Odd flags are logged and handling goes on. If readable and exception are both set, the
  // exception wins: the port is closed with no accept and no new wait.
  if (aFlags && aFlags != OV_POLL_READABLE)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE,
                 "Assertion failed: !flags || flags == PR_POLL_READ, Unexpected polling flags %u", unsigned(aFlags));
  if (aFlags & OV_POLL_EXCEPTION) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "OSS with flags & PR_POLL_EXCEPT : %u", unsigned(aFlags));
    return port->Close();
  }
  nsRefPtr<ovMFPListenEstablisher> establisher;
  {
    ovMutexLock lock(mLock);
    establisher = mEstablisher;
  }
  if (aFlags & OV_POLL_READABLE) {
    // Whatever becomes of this flow, the port stays watched.
    nsCOMPtr<ovIMFPSocketWrapper> flow;
    nsresult rv = port->Accept(getter_AddRefs(flow));
    if (NS_FAILED(rv)) {
      // Finding no flow waiting is an ordinary outcome and not worth a log line.
      if (rv != NS_BASE_STREAM_WOULD_BLOCK)
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Accept(..) failed with 0x%08x", unsigned(rv));
    } else if (!establisher) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "No establisher to accept incomming connection");
      Refuse(flow);
    } else {
      nsresult fashionRv = flow->SetConnectionFashion(nsCString("mfp"));
      if (NS_FAILED(fashionRv))
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "SetConectionFashion(..) failed with 0x%08x", unsigned(fashionRv));
      PRNetAddr peer;
      // The address only serves the log, so a flow without one is still taken. PRNetAddr keeps the
      // port in network byte order, hence PR_ntohs.
      if (NS_SUCCEEDED(flow->GetPeerAddr(&peer))) {
        char text[64] = "";
        PR_NetAddrToString(&peer, text, sizeof(text));
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Incomming connection from %s:%u", text, unsigned(PR_ntohs(peer.inet.port)));
      } else {
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Incomming connection with no remote addr");
      }
      rv = establisher->StartEstablishing(flow);
      if (NS_FAILED(rv)) {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "StartEstablishing(..) failed with 0x%08x", unsigned(rv));
        Refuse(flow);
      }
    }
  }
  // Flags of 0 also lead here: nothing is accepted and the wait is just renewed.
  return Arm(port);
}

NS_IMETHODIMP ovMFPListenSocketService::CloseAll() {
  // Taken out first: a notice being handled on the socket thread meanwhile
  // no longer arms it again, so the cancel below is the last word.
  nsRefPtr<ovMFPSocketWrapper> port;
  {
    ovMutexLock lock(mLock);
    port = mProxiedWrapper.forget();
  }
  if (port) {
    // Port 1 is free when CloseAll returns, so a Listen right after (the
    // next network start) can take it again; an arming still on its way to
    // the loop would otherwise register the port behind a plain cancel and
    // leave its close to the loop's thread, later.
    nsresult rv = port->CloseNow();
    if (NS_FAILED(rv)) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "CloseNow() failed with 0x%08x", unsigned(rv));
  }
  nsCOMPtr<ovIAcceptedSocketListener> server;
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    if (mEstablisher) {
      // Fetched before the establisher is dropped, because the server is told only at the end.
      nsresult rv = mEstablisher->GetCallback(getter_AddRefs(server), getter_AddRefs(queue));
      if (NS_FAILED(rv)) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "GetCallback(..) failed with 0x%08x", unsigned(rv));
      mEstablisher = nullptr;
    }
  }
  {
    ovMutexLock lock(mLock);
    mService = nullptr;
  }
  mMFPi = nullptr;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Closed");
  if (!server) return NS_OK;
  // mLock is free by now, so the server can call into this object. With a queue the call is
  // posted, and the lambda's copy keeps the server alive until it has run.
  if (!queue) return server->OnStopListening();
  return OV_PostFunction(queue, [server]() { server->OnStopListening(); });
}
