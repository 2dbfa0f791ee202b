#include "p2p/tcp/relay/ovRelayUnit.h"

#include "nsAsyncCopy.h"
#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsITransport.h"
#include "nsServiceManagerUtils.h"
#include "ovINetworkContext.h"
#include "ovIPeerIdentification.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "relay_server"

NS_IMPL_ISUPPORTS(ovRelayUnit, ovIRelayUnit)

ovRelayUnit::~ovRelayUnit() = default;

NS_IMETHODIMP ovRelayUnit::Init(ovISocketWrapper* aSideA, ovISocketWrapper* aSideB, PRUint32) {
  NS_ENSURE_TRUE(aSideA && aSideB, NS_ERROR_INVALID_ARG);
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(!mSideA, "!(mSideA)", NS_ERROR_ALREADY_INITIALIZED);
    NS_ENSURE_TRUE_LOGGED(!mSideB, "!(mSideB)", NS_ERROR_ALREADY_INITIALIZED);
  }
  nsCOMPtr<ovISocketTransport> sides[2];
  ovISocketWrapper* wrappers[2] = {aSideA, aSideB};
  for (int i = 0; i < 2; ++i) {
    nsresult rv;
    sides[i] = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // Relayed upload goes through the upload shaper like any other.
    rv = sides[i]->SetShaped(PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = sides[i]->Attach(wrappers[i]);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ovMutexLock lock(mLock);
  mSideA = sides[0];
  mSideB = sides[1];
  return NS_OK;
}

void ovRelayUnit::PeerOf(ovISocketTransport* aTransport, nsACString& aPeer) {
  aPeer.AssignLiteral("Unknown");
  nsCOMPtr<nsISupports> security;
  if (!aTransport || NS_FAILED(aTransport->GetSecurityObject(getter_AddRefs(security)))) return;
  nsCOMPtr<ovIPeerIdentification> identification = do_QueryInterface(security);
  nsCString id;
  if (identification && NS_SUCCEEDED(identification->GetPeerId(id)) && !id.IsEmpty()) aPeer = id;
}

NS_IMETHODIMP ovRelayUnit::Start() {
  nsCOMPtr<ovISocketTransport> a, b;
  {
    ovMutexLock lock(mLock);
    a = mSideA;
    b = mSideB;
  }
  NS_ENSURE_TRUE_LOGGED(a, "mSideA", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(b, "mSideB", NS_ERROR_NOT_INITIALIZED);
  nsCString peerA, peerB;
  PeerOf(a, peerA);
  PeerOf(b, peerB);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Starting data relay between %s and %s", peerA.get(), peerB.get());
  nsresult rv;
  nsCOMPtr<nsIInputStream> inA, inB;
  nsCOMPtr<nsIOutputStream> outA, outB;
  rv = a->OpenInputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(inA));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = b->OpenInputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(inB));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = a->OpenOutputStream(0, 4096, 1, getter_AddRefs(outA));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = b->OpenOutputStream(0, 4096, 1, getter_AddRefs(outB));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  if (!queue) {
    // Started from a thread without a queue (a polling thread): the
    // copies run on the network's socket thread.
    nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = context->GetEventQueue(getter_AddRefs(queue));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  NS_ENSURE_TRUE_LOGGED(queue, "eventQueue", NS_ERROR_NOT_AVAILABLE);
  // Each copy holds the unit until its callback.
  AddRef();
  rv = NS_AsyncCopy(inA, outB, queue, 4096, &ovRelayUnit::CopyCallback, this);
  if (NS_FAILED(rv)) {
    Release();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  AddRef();
  rv = NS_AsyncCopy(inB, outA, queue, 4096, &ovRelayUnit::CopyCallback, this);
  if (NS_FAILED(rv)) {
    Release();
    {
      ovMutexLock lock(mLock);
      mCloseStatus = NS_ERROR_UNEXPECTED;
    }
    Close();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

void ovRelayUnit::CopyCallback(void* aClosure, nsresult aStatus) {
  ovRelayUnit* unit = static_cast<ovRelayUnit*>(aClosure);
  unit->OnCopyEnded(aStatus);
  NS_RELEASE(unit);
}

void ovRelayUnit::OnCopyEnded(nsresult aStatus) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "AsyncCopyCallback called with status %d", int(aStatus));
  bool open;
  {
    ovMutexLock lock(mLock);
    open = mSideA || mSideB;
    if (open) mCloseStatus = aStatus;
  }
  if (open) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Calling Close()");
    Close();
  }
}

NS_IMETHODIMP ovRelayUnit::Close() {
  nsCOMPtr<ovISocketTransport> a, b;
  nsresult status;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mSideA, "mSideA", NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE_LOGGED(mSideB, "mSideB", NS_ERROR_NOT_INITIALIZED);
    a = std::move(mSideA);
    b = std::move(mSideB);
    status = mCloseStatus;
  }
  nsCString peerA, peerB;
  PeerOf(a, peerA);
  PeerOf(b, peerB);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Data relay between %s and %s stopped", peerA.get(), peerB.get());
  a->Close(status);
  b->Close(status);
  return NS_OK;
}
