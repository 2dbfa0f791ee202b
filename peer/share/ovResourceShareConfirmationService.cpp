/*
 * Handles share confirmations in both directions. An incoming packet is matched to a stored
 * contact by the sender's certificate, checked against the resource's "Share" values, written to
 * its metadata and then passed to the listeners. Outgoing ones start from two callbacks,
 * OnStopRequest for downloads and OnValueAdded for viewed resources; both end in SendConfirmation,
 * which hands the work to an ovResourceShareConfirmationSender. Init has to run before Start,
 * which registers this object for packets and both callbacks; Stop takes the registrations back.
 * mLock guards the members, which are copied out before other objects are called.
 */
#include "peer/share/ovResourceShareConfirmationService.h"

#include <algorithm>
#include <new>

#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovICertificate.h"
#include "ovIDatabaseService.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerIdentification.h"
#include "ovIPropertyGetter.h"
#include "ovIResource.h"
#include "ovIResourceDownloadManager.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "peer/share/ovResourceShareConfirmationSender.h"

#define OV_LOG_MODULE "share_confirmation"

NS_IMPL_ADDREF(ovResourceShareConfirmationService)
NS_IMPL_RELEASE(ovResourceShareConfirmationService)

NS_IMETHODIMP ovResourceShareConfirmationService::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  // Lists the five interfaces the class derives from; one added to the class has to be added here
  // too, or a caller cannot query for it.
  return ns_impl::FinishQuery(
      ns_impl::FindInterface<ovResourceShareConfirmationService, ovIShareConfirmationService, ovIPacketReceiveListener,
                             ovINetworkService, nsIRequestObserver, ovIDatabaseValueObserver>(this, aIID),
      aInstancePtr);
}

ovResourceShareConfirmationService::ovResourceShareConfirmationService() = default;
ovResourceShareConfirmationService::~ovResourceShareConfirmationService() = default;

// --- listeners ---

NS_IMETHODIMP ovResourceShareConfirmationService::AddListener(ovIShareConfirmationListener* aListener) {
  NS_ENSURE_ARG(aListener);
  ovMutexLock lock(mLock);
  // A listener is held at most once, so one RemoveListener is enough to end its notifications; a
  // second add fails.
  for (const auto& listener : mListeners)
    if (listener == aListener) return NS_ERROR_FAILURE;
  try {
    mListeners.emplace_back(aListener);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP ovResourceShareConfirmationService::RemoveListener(ovIShareConfirmationListener* aListener) {
  ovMutexLock lock(mLock);
  for (auto it = mListeners.begin(); it != mListeners.end(); ++it) {
    if (*it == aListener) {
      mListeners.erase(it);
      return NS_OK;
    }
  }
  return NS_ERROR_FAILURE;
}

// --- the service's life ---

NS_IMETHODIMP ovResourceShareConfirmationService::Init(ovINetworkContext* aNetworkContext) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "networkContext", NS_ERROR_INVALID_ARG);
  nsresult rv;
  // Fetched before the lock is taken, and stored only on success: when the service is missing, the
  // members keep their earlier values.
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mNetworkContext = aNetworkContext;
  mNamespace.AssignLiteral(OV_SHARECONFIRMATION_NAMESPACE);
  mDatabase = database;
  return NS_OK;
}

NS_IMETHODIMP ovResourceShareConfirmationService::Shutdown() { return NS_OK; }

// Registers in three places in turn: the packet namespace, the download manager, the data source.
// The first failure is returned and the steps after it are not tried.
NS_IMETHODIMP ovResourceShareConfirmationService::Start() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    ns = mNamespace;
  }
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  // The registration hands packets to the background pool.
  nsresult rv = OV_RegisterServiceNamespace(context, ns, this, this);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDownloadManager> downloads = do_GetService(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = downloads->AddRequestObserver(this, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return source->AddValueObserver(this);
}

// Undoes Start's steps in reverse order. A failure does not end it: all three are tried, and first
// keeps the earliest error. If only the download manager fails, say, the namespace is still
// unregistered and that error is returned.
NS_IMETHODIMP ovResourceShareConfirmationService::Stop() {
  nsresult rv;
  nsresult first = NS_OK;
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  rv = source ? source->RemoveValueObserver(this) : rv;
  if (NS_FAILED(rv) && NS_SUCCEEDED(first)) first = rv;
  nsCOMPtr<ovIResourceDownloadManager> downloads = do_GetService(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID, &rv);
  rv = downloads ? downloads->RemoveRequestObserver(this) : rv;
  if (NS_FAILED(rv) && NS_SUCCEEDED(first)) first = rv;
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    ns = mNamespace;
  }
  rv = context ? OV_UnregisterServiceNamespace(context, ns) : NS_ERROR_NOT_INITIALIZED;
  if (NS_FAILED(rv) && NS_SUCCEEDED(first)) first = rv;
  return first;
}

NS_IMETHODIMP ovResourceShareConfirmationService::GetNamespace(nsACString& aResult) {
  aResult.AssignLiteral(OV_SHARECONFIRMATION_NAMESPACE);
  return NS_OK;
}

NS_IMETHODIMP ovResourceShareConfirmationService::GetNetworkContext(ovINetworkContext** aNetworkContext) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "aNetworkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mNetworkContext, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  return mNetworkContext.CopyTo(aNetworkContext);
}

// --- receiving ---

NS_IMETHODIMP ovResourceShareConfirmationService::OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket,
                                                                   ovIPeerIdentification* aPeer) {
  // Without an identified peer there is nobody to record, so the packet is refused before it is
  // read. The steps below turn the packet name into a kind, the certificate into a contact and
  // ResourceId into a resource; a failure in any of them returns before the metadata is written or
  // a listener is called.
  NS_ENSURE_TRUE_LOGGED(aPeer, "peerIdentification", OV_ERROR_SECURITY_NOTAUTHORIZED);
  NS_ENSURE_ARG(aPacket);
  nsCString name;
  nsresult rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 kind = 0;
  if (name.EqualsLiteral("Viewed")) {
    kind = 0;
  } else if (name.EqualsLiteral("Downloaded")) {
    kind = 1;
  } else {
    return OV_ERROR_UNKNOWN_PACKET;
  }
  // The contact comes from the certificate's common name. The packet supplies only its name and a
  // resource id and is not asked who sent it.
  nsCOMPtr<ovICertificate> certificate;
  rv = aPeer->GetCertificate(getter_AddRefs(certificate));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(certificate, "certificate", OV_ERROR_SECURITY_NOTAUTHORIZED);
  nsCString commonName;
  rv = certificate->GetCommonName(commonName);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPeerAdapter> adapter = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer;
  rv = adapter->GetPeerByCommonName(commonName, getter_AddRefs(peer));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(peer, NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aPacket);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = getter->GetPropertyAsString(NS_LITERAL_CSTRING("ResourceId"), id);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(!id.IsEmpty(), "resourceId", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIDatabaseService> database;
  {
    ovMutexLock lock(mLock);
    database = mDatabase;
  }
  NS_ENSURE_TRUE_LOGGED(database, "mDatabase", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIResource> resource;
  rv = database->GetResource(id, getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(resource, NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIResource> metadata;
  rv = resource->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(metadata, "metadata", NS_ERROR_UNEXPECTED);
  nsCString peerId;
  rv = peer->GetId(peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Only a contact this resource was shared with confirms it.
  PRBool sharedWith = PR_FALSE;
  rv = source->ContainsValue(metadata, NS_LITERAL_CSTRING("Share"), peerId, &sharedWith);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!sharedWith) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s confirmed %s, which was not shared with it", peerId.get(),
                   id.get());
    return NS_ERROR_ABORT;
  }
  // Written before the listeners are told, so one that reads the metadata finds the peer already
  // there.
  rv = source->AddValue(metadata, kind == 0 ? NS_LITERAL_CSTRING("ViewedBy") : NS_LITERAL_CSTRING("DownloadedBy"),
                        peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCOMPtr<ovIShareConfirmationListener>> listeners;
  {
    ovMutexLock lock(mLock);
    // Working on a copy lets a callback add or remove listeners: mLock is not held and the vector
    // being walked does not change. A listener removed meanwhile can still get this one call.
    listeners = mListeners;
  }
  for (const auto& listener : listeners) {
    if (kind == 0) {
      // Results are not looked at, so one listener's failure does not keep the others from being
      // told.
      listener->OnViewed(resource, peer);
    } else {
      listener->OnDownloaded(resource, peer);
    }
  }
  return NS_OK;
}

// --- the two triggers ---

NS_IMETHODIMP ovResourceShareConfirmationService::OnStartRequest(nsIRequest*, nsISupports*) { return NS_OK; }

NS_IMETHODIMP ovResourceShareConfirmationService::OnStopRequest(nsIRequest* aRequest, nsISupports*, nsresult) {
  NS_ENSURE_ARG(aRequest);
  nsresult status = NS_OK;
  nsresult rv = aRequest->GetStatus(&status);
  NS_ENSURE_SUCCESS(rv, rv);
  const PRUint32 code = static_cast<PRUint32>(status);
  // The request's own status decides, not the argument. Just these two codes count as a finished
  // download; other endings return NS_OK without a confirmation.
  if (code != OV_SHARE_CONFIRM_FINISHED_SHOWN && code != OV_SHARE_CONFIRM_FINISHED_HIDDEN) return NS_OK;
  nsCOMPtr<ovIResourceDownloader> downloader = do_QueryInterface(aRequest, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource;
  rv = downloader->GetResource(getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(resource, NS_ERROR_UNEXPECTED);
  return SendConfirmation(resource, 1);
}

NS_IMETHODIMP ovResourceShareConfirmationService::OnValueAdded(ovIResource* aResource, const nsACString& aProperty,
                                                               const nsACString& aValue) {
  // Only "New" with the value "0" goes on; the "New" that ovResourceShareReceiver sets to true on
  // arrival is thus not taken for a viewing.
  if (!aResource || !aProperty.EqualsLiteral("New") || !aValue.EqualsLiteral("0")) return NS_OK;
  // The change is reported on a metadata resource, and the confirmation is for the resource it
  // describes. Without a subject there is none to confirm, which is no error.
  nsCString id;
  nsresult rv = aResource->GetSubjectId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  if (id.IsEmpty()) return NS_OK;
  nsCOMPtr<ovIDatabaseService> database;
  {
    ovMutexLock lock(mLock);
    database = mDatabase;
  }
  NS_ENSURE_TRUE_LOGGED(database, "mDatabase", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIResource> resource;
  rv = database->GetResource(id, getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(resource, NS_ERROR_NOT_AVAILABLE);
  // A resource that was not received from anybody gets here too; the sender finds no "SharedBy"
  // peer for it and sends nothing.
  return SendConfirmation(resource, 0);
}

NS_IMETHODIMP ovResourceShareConfirmationService::OnValueRemoved(ovIResource*, const nsACString&,
                                                                 const nsACString&) {
  return NS_OK;
}

// A result of NS_OK means the process has started, not that a peer was reached. The context may
// still be null here; the sender checks it at its first peer.
nsresult ovResourceShareConfirmationService::SendConfirmation(ovIResource* aResource, PRUint32 aKind) {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  nsCOMPtr<ovResourceShareConfirmationSender> sender = new (std::nothrow) ovResourceShareConfirmationSender();
  NS_ENSURE_TRUE_LOGGED(sender, "confirmationSender", NS_ERROR_OUT_OF_MEMORY);
  return sender->Init(context, aResource, aKind);
}
