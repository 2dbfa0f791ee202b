/*
 * Tracks the callback requests this host has open, one entry per target peer id, each holding the
 * listener to inform and the leg that asked the hub. RequestCallback adds the entry and starts the
 * leg; CompleteCallback and CancelCallback remove it through Take, so one request cannot be
 * completed twice. For connections on the shared port, Recognize judges the first bytes and Accept
 * starts an accepted leg that is given this service.
 */
#include "p2p/tcp/callback/ovCallbackService.h"

#include <cstring>
#include <new>

#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsIEventQueue.h"
#include "ovIHostInfoStructure.h"
#include "ovINetworkContext.h"
#include "ovIPeerIdentification.h"
#include "ovISocketTransport.h"
#include "ovISocketWrapper.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/callback/ovCallbackProtocol.h"

#define OV_LOG_MODULE "callback"

NS_IMPL_ISUPPORTS(ovCallbackService, ovIProtocolServerListener, ovICallbackService)

nsresult OV_CallbackPeerIdOf(ovIHostInfoStructure* aHost, nsACString& aPeerId) {
  aPeerId.Truncate();
  NS_ENSURE_TRUE(aHost, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIPeerIdentification> identification;
  nsresult rv = aHost->GetPeerIdentification(getter_AddRefs(identification));
  // A missing identification and an empty id give the same error, so callers that check the result
  // do not use an empty string as a table key.
  if (NS_FAILED(rv) || !identification) return NS_ERROR_NOT_AVAILABLE;
  rv = identification->GetPeerId(aPeerId);
  if (NS_FAILED(rv) || aPeerId.IsEmpty()) return NS_ERROR_NOT_AVAILABLE;
  return NS_OK;
}

bool ovCallbackService::IsPending(const nsACString& aPeerId) {
  ovMutexLock lock(mLock);
  return mPending.count(std::string(aPeerId.BeginReading(), aPeerId.Length())) != 0;
}

// With 5 matching bytes the verdict is need-more, with 21 or more it is accept, and with 3 bytes
// of which one differs it is refuse at once.
NS_IMETHODIMP ovCallbackService::Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) {
  NS_ENSURE_TRUE(aVerdict, NS_ERROR_NULL_POINTER);
  // Bytes that already differ are not ours, however few: waiting for more
  // would hold a short stranger on the shared port.
  const PRUint32 compared = aLength < kSignatureLength ? aLength : kSignatureLength;
  // With no bytes yet, the comparison is skipped, so a null aBytes is fine when aLength is 0.
  if (compared && (!aBytes || std::memcmp(aBytes, OV_CALLBACK_SIGNATURE, compared) != 0)) {
    *aVerdict = OV_PROTOCOL_REFUSE;
    return NS_OK;
  }
  *aVerdict = compared < kSignatureLength ? OV_PROTOCOL_NEED_MORE : OV_PROTOCOL_ACCEPT;
  return NS_OK;
}

NS_IMETHODIMP ovCallbackService::Accept(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper) {
  NS_ENSURE_TRUE(aServer && aSocketWrapper, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovINetworkContext> context;
  nsresult rv = aServer->GetNetworkContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(context, "networkContext", NS_ERROR_UNEXPECTED);
  nsRefPtr<ovCallbackProtocol> leg = new (std::nothrow) ovCallbackProtocol();
  NS_ENSURE_TRUE_LOGGED(leg, "protocol", NS_ERROR_OUT_OF_MEMORY);
  rv = leg->StartAccepted(aSocketWrapper, context, this);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Callback leg could not start, result 0x%08x", rv);
    // The failure ends in the leg and is not returned; the server sees an error only when no leg
    // was made.
    leg->Finish(rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovCallbackService::GetProtocolName(nsACString& aName) {
  aName.AssignLiteral("callback");
  return NS_OK;
}

NS_IMETHODIMP ovCallbackService::RequestCallback(ovINetworkContext* aNetworkContext, ovIHostInfoStructure*,
                                                 ovIHostInfoStructure* aRemoteHost,
                                                 ovIConnectionMechanismListener* aListener) {
  NS_ENSURE_TRUE(aNetworkContext && aRemoteHost && aListener, NS_ERROR_INVALID_ARG);
  nsCString peerId;
  nsresult rv = OV_CallbackPeerIdOf(aRemoteHost, peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string key(peerId.get(), peerId.Length());
  {
    ovMutexLock lock(mLock);
    // A first look that turns away a duplicate before a hub is looked up or a leg allocated.
    if (mPending.count(key)) return NS_ERROR_IN_PROGRESS;
  }
  nsCString hub;
  rv = aRemoteHost->GetRandevueServer(hub);
  NS_ENSURE_TRUE_LOGGED(NS_SUCCEEDED(rv) && !hub.IsEmpty(), "hub", OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE);
  nsRefPtr<ovCallbackProtocol> leg = new (std::nothrow) ovCallbackProtocol();
  NS_ENSURE_TRUE_LOGGED(leg, "protocol", NS_ERROR_OUT_OF_MEMORY);
  {
    ovMutexLock lock(mLock);
    // Two callers may both have passed the first look.
    if (mPending.count(key)) return NS_ERROR_IN_PROGRESS;
    // The entry goes in before the leg starts, so an answer arriving on another thread finds it.
    try {
      mPending.emplace(key, Pending{aListener, leg});
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  rv = leg->StartRequester(aNetworkContext, hub, peerId, this);
  if (NS_FAILED(rv)) {
    // Without this removal, later requests for the peer would be refused as in progress. The
    // listener is not called; the caller learns of the failure from the result.
    Pending taken;
    Take(peerId, taken);
    leg->Finish(NS_OK);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

bool ovCallbackService::Take(const nsACString& aPeerId, Pending& aTaken) {
  {
    ovMutexLock lock(mLock);
    auto found = mPending.find(std::string(aPeerId.BeginReading(), aPeerId.Length()));
    if (found == mPending.end()) return false;
    // Moved out so that the references are released by the caller, after mLock is free.
    aTaken = std::move(found->second);
    mPending.erase(found);
  }
  if (aTaken.mRequester) aTaken.mRequester->ForgetService();
  return true;
}

NS_IMETHODIMP ovCallbackService::CancelCallback(ovIHostInfoStructure* aRemoteHost) {
  nsCString peerId;
  nsresult rv = OV_CallbackPeerIdOf(aRemoteHost, peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  Pending dropped;
  // The result is ignored: cancelling a peer with no pending request succeeds too. The listener is
  // dropped without a call.
  Take(peerId, dropped);
  return NS_OK;
}

NS_IMETHODIMP ovCallbackService::CompleteCallback(const nsACString& aPeerId, nsresult aStatus,
                                                  ovISocketWrapper* aWrapper) {
  Pending taken;
  if (!Take(aPeerId, taken)) return NS_ERROR_NOT_AVAILABLE;
  // The listener gets no mechanism object, and a connection only together with a success status.
  if (taken.mListener)
    taken.mListener->OnMechanismResult(nullptr, aStatus, NS_SUCCEEDED(aStatus) ? aWrapper : nullptr);
  return NS_OK;
}
