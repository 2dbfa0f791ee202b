/*
 * Asks the hub once for the disabled features, passes the names to the service and tells the
 * listener the outcome. A non-null mListener means that the request is still open. The answer, the
 * close and the timeout all end in Report, which takes the listener out under mLock, so the later
 * ones find nothing to do. Start stores the listener before any traffic and takes it back if a
 * step fails.
 */
#include "network/core/src/ovFeaturesClientProtocol.h"

#include <string>
#include <vector>

#include "network/core/src/ovFeaturesClientService.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIBencodedList.h"
#include "ovINetworkContext.h"
#include "ovISocketTransport.h"
#include "ovITimer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "feature"

namespace {
const char kSignature[] = "@ovelandi/01:features-s";
const char kOperation[] = "ovIFeaturesClientService.determine";
const PRUint32 kTimeoutMs = 30000;
}  // namespace

NS_IMPL_ISUPPORTS(ovFeaturesClientProtocol, ovIBinaryPacketProtocolListener, ovITimerCallback)

ovFeaturesClientProtocol::ovFeaturesClientProtocol(ovFeaturesClientService* aService) : mService(aService) {}

nsresult ovFeaturesClientProtocol::Start(ovINetworkContext* aNetworkContext, ovIOperationListener* aListener) {
  NS_ENSURE_TRUE(aNetworkContext, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aListener, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsISocketTransport> connection;
  nsresult rv = aNetworkContext->Connect(OV_BUILTIN_HUB_IDENTITY, "mux", 0, nullptr, getter_AddRefs(connection));
  // Until the listener is stored below, the return value alone tells the caller of a failure.
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Cannot connect to the hub, result 0x%08x", unsigned(rv));
    return rv;
  }
  nsCOMPtr<ovISocketTransport> transport = do_QueryInterface(connection, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionaryMutable> request = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = request->SetString(nsCString("cmd"), nsCString("dis"));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // Stored before the protocol starts, since a packet or close may arrive on the socket thread
    // while Start still runs, and Report needs the listener.
    ovMutexLock lock(mLock);
    mListener = aListener;
    mProtocol = protocol;
  }
  rv = protocol->InitOutgoing(transport, this, kSignature, nullptr);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(request);
  // Each step runs only if the ones before it succeeded, so rv keeps the first failure for the one
  // cleanup below.
  if (NS_SUCCEEDED(rv)) rv = protocol->SendPacket(readable);
  if (NS_SUCCEEDED(rv)) rv = protocol->StartReceiving();
  nsCOMPtr<nsIEventQueue> queue;
  nsCOMPtr<ovITimer> timer;
  if (NS_SUCCEEDED(rv)) timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = aNetworkContext->GetEventQueue(getter_AddRefs(queue));
  nsCOMPtr<ovITimerHandle> handle;
  if (NS_SUCCEEDED(rv)) rv = timer->ScheduleOnTimer(kTimeoutMs, queue, this, getter_AddRefs(handle));
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Features determination failed to start, result 0x%08x", unsigned(rv));
    {
      // Cleared before Close, so an OnClose that follows finds no listener and the caller does not
      // get both a failed return and a callback.
      ovMutexLock lock(mLock);
      mListener = nullptr;
      mProtocol = nullptr;
    }
    protocol->Close();
    if (handle) handle->Cancel();
    return rv;
  }
  ovMutexLock lock(mLock);
  // The answer or a close may have been reported while the timer was being set. Report had no
  // handle to cancel then, so it is cancelled here.
  if (mListener) {
    mTimeout = handle;
  } else {
    handle->Cancel();
  }
  return NS_OK;
}

void ovFeaturesClientProtocol::Report(nsresult aStatus) {
  nsCOMPtr<ovIOperationListener> listener;
  {
    ovMutexLock lock(mLock);
    // The swap under the lock lets only one caller get the listener; a second one swaps in null.
    // The listener itself is called after the lock is released.
    listener.swap(mListener);
    if (mTimeout) mTimeout->Cancel();
    mTimeout = nullptr;
    mProtocol = nullptr;
  }
  if (listener)
    listener->OnAsyncResult(static_cast<ovIFeaturesClientService*>(mService.get()), nullptr, kOperation, aStatus);
}

nsresult ovFeaturesClientProtocol::HandleAnswer(ovIBencodedDictionary* aPacket) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  nsCString kind;
  nsresult rv = aPacket->GetString(nsCString("res"), kind);
  NS_ENSURE_SUCCESS(rv, rv);
  // This success reports nothing, so the listener stays set until OnClose or the timeout.
  if (!kind.Equals("dis")) return NS_OK;
  nsCOMPtr<ovIBencodedList> list;
  rv = aPacket->GetList(nsCString("disable"), getter_AddRefs(list));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 length = 0;
  rv = list->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  // Names gather in a local list, so if the third of five cannot be read, the service keeps its
  // old list whole.
  std::vector<std::string> disabled;
  for (PRUint32 i = 0; i < length; ++i) {
    nsCString name;
    rv = list->GetString(PRInt32(i), name);
    NS_ENSURE_SUCCESS(rv, rv);
    disabled.push_back(name.Storage());
  }
  // Set before Report, so a listener that asks IsFeatureDisabled in its callback sees the new
  // list.
  if (mService) mService->SetDisabled(std::move(disabled));
  Report(NS_OK);
  return NS_OK;
}

NS_IMETHODIMP ovFeaturesClientProtocol::OnSignatureSent(ovIBinaryPacketProtocol*) { return NS_OK; }
NS_IMETHODIMP ovFeaturesClientProtocol::OnSignatureReceived(ovIBinaryPacketProtocol*) { return NS_OK; }
NS_IMETHODIMP ovFeaturesClientProtocol::OnPacketSent(ovIBinaryPacketProtocol*) { return NS_OK; }

NS_IMETHODIMP ovFeaturesClientProtocol::OnPacketReceived(ovIBinaryPacketProtocol* aProtocol,
                                                         ovIBencodedDictionary* aPacket) {
  {
    ovMutexLock lock(mLock);
    // The request is already settled, for instance by the timeout, so a late answer is dropped and
    // the service's list stays as it is. The lock ends with this block because HandleAnswer
    // reaches Report, which takes it again.
    if (!mListener) {
      aProtocol->Close();
      return NS_OK;
    }
  }
  nsresult rv = HandleAnswer(aPacket);
  // A failure closes the protocol, and OnClose reports it.
  NS_ENSURE_SUCCESS(rv, rv);
  aProtocol->Close();
  return NS_OK;
}

NS_IMETHODIMP ovFeaturesClientProtocol::OnClose(ovIBinaryPacketProtocol*, nsresult aStatus) {
  // A connection that ends before an answer reports its close status; after an earlier report this
  // does nothing.
  Report(aStatus);
  return NS_OK;
}

NS_IMETHODIMP ovFeaturesClientProtocol::OnTimer(const char*, nsISupports*) {
  nsCOMPtr<ovIBinaryPacketProtocol> protocol;
  {
    ovMutexLock lock(mLock);
    if (!mListener) return NS_OK;
    // The timer has fired, so Report has no handle left to cancel.
    mTimeout = nullptr;
    // Copied now, because Report clears mProtocol and Close is still to come.
    protocol = mProtocol;
  }
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "No features answer from the hub within %u ms", kTimeoutMs);
  // Reported before Close, so the listener gets the timeout and not the status of the close.
  Report(NS_ERROR_NET_TIMEOUT);
  if (protocol) protocol->Close();
  return NS_OK;
}
