/*
 * Builds one "Viewed" or "Downloaded" packet naming a resource and sends copies of it to the peers
 * in the "SharedBy" values of its metadata. Init stores the inputs and starts the runner, which
 * drives the rest: ProcessInit fills mPacket and mPeers, GetLoopCondition and ProcessLoop use up
 * the enumerator one peer per step, and ProcessFinish drops the references. With mPacket or mPeers
 * null the loop does not run at all.
 */
#include "peer/share/ovResourceShareConfirmationSender.h"

#include "nsComponentManagerUtils.h"
#include "nsIInterfaceRequestor.h"
#include "nsISimpleEnumerator.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovIPacketSender.h"
#include "ovIPropertySetter.h"
#include "ovIResource.h"
#include "ovIShareConfirmationService.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"

#define OV_LOG_MODULE "share_confirmation"

NS_IMPL_ISUPPORTS(ovResourceShareConfirmationSender, ovIBackgroundProcess)

ovResourceShareConfirmationSender::ovResourceShareConfirmationSender() = default;
ovResourceShareConfirmationSender::~ovResourceShareConfirmationSender() = default;

// Success means only that the process was started. The kind and the network context are not
// checked here but in later steps, so a wrong kind or a null context does not show in the result.
nsresult ovResourceShareConfirmationSender::Init(ovINetworkContext* aNetworkContext, ovIResource* aResource,
                                                 PRUint32 aKind) {
  NS_ENSURE_ARG(aResource);
  mNetworkContext = aNetworkContext;
  mResource = aResource;
  mKind = aKind;
  nsresult rv;
  nsCOMPtr<ovIBackgroundProcessRunner> runner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = runner->SetProcess(this, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  return runner->Start(OV_BACKGROUND_THREAD_EVENTQ);
}

NS_IMETHODIMP ovResourceShareConfirmationSender::GetProgress(PRInt64*) { return NS_ERROR_NOT_AVAILABLE; }

NS_IMETHODIMP ovResourceShareConfirmationSender::ProcessInit() {
  NS_ENSURE_TRUE_LOGGED(mResource, "mResource", NS_ERROR_NOT_INITIALIZED);
  const char* root = mKind == 0 ? "Viewed" : mKind == 1 ? "Downloaded" : nullptr;
  NS_ENSURE_TRUE_LOGGED(root, "kind", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResource> metadata;
  nsresult rv = mResource->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(metadata, "metadata", NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISimpleEnumerator> peers;
  rv = metadata->GetReferencedResources(NS_LITERAL_CSTRING("SharedBy"), PR_FALSE, getter_AddRefs(peers));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  // A resource that came from nobody has no one to tell. Returning with mPeers and mPacket still
  // null makes GetLoopCondition answer false at once, so the process finishes without an error; a
  // failing enumerator is treated the same way.
  if (!peers || NS_FAILED(peers->HasMoreElements(&more)) || !more) {
    mResource = nullptr;
    return NS_OK;
  }
  nsCString id;
  rv = mResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(NS_LITERAL_CSTRING(OV_SHARECONFIRMATION_NAMESPACE), nsDependentCString(root));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(packet);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(NS_LITERAL_CSTRING("ResourceId"), id);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set only after the packet is complete, so a failure above leaves both null. The id is in the
  // packet by now, and mResource is no longer needed.
  mPacket = packet;
  mPeers = peers;
  mResource = nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovResourceShareConfirmationSender::GetLoopCondition(PRBool* aContinue) {
  NS_ENSURE_ARG_POINTER(aContinue);
  // Stays false if the enumerator fails: the loop then ends and the failure is not reported.
  PRBool more = PR_FALSE;
  *aContinue = mPeers && mPacket && NS_SUCCEEDED(mPeers->HasMoreElements(&more)) && more;
  return NS_OK;
}

NS_IMETHODIMP ovResourceShareConfirmationSender::ProcessLoop(nsISupports** aItem) {
  NS_ENSURE_ARG_POINTER(aItem);
  *aItem = nullptr;
  nsCOMPtr<nsISupports> next;
  nsresult rv = mPeers->GetNext(getter_AddRefs(next));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer = do_QueryInterface(next, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString commonName;
  rv = peer->GetProperty(NS_LITERAL_CSTRING("CommonName"), commonName);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(!commonName.IsEmpty(), "commonName", NS_ERROR_NOT_AVAILABLE);
  // A null context passes Init and stops here, at the first peer.
  NS_ENSURE_TRUE_LOGGED(mNetworkContext, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(mNetworkContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISession> session;
  rv = sessions->GetSession(commonName, getter_AddRefs(session));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(session, NS_ERROR_FAILURE);
  // One packet object per send: a session owns what it was handed.
  nsCOMPtr<ovIXmlPacket> copy;
  rv = mPacket->Clone(getter_AddRefs(copy));
  NS_ENSURE_SUCCESS(rv, rv);
  return session->SendPacket(copy, nullptr, OV_PACKET_OFFLINE_ALLOWED);
}

// The status is ignored: the references are dropped the same way after a failed step as after the
// last peer.
NS_IMETHODIMP ovResourceShareConfirmationSender::ProcessFinish(nsresult, nsISupports** aItem) {
  NS_ENSURE_ARG_POINTER(aItem);
  *aItem = nullptr;
  mNetworkContext = nullptr;
  mPeers = nullptr;
  mResource = nullptr;
  mPacket = nullptr;
  return NS_OK;
}
