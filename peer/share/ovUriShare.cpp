/*
 * Runs one share of a message as a chain of background processes: import the URIs, hash the
 * resources, share with each peer, then mail the recipients that have e-mail only. The stage is
 * kept in the metadata's Progress property, so Activate can take up a share where it stopped. Each
 * process reports to the job as its progress sink, and mStatus together with the identity of the
 * source decides which handler moves the chain on. Listeners get a frozen ovUriShareSnapshot that
 * forwards commands to the job through a weak reference. Paths that give up while processes may be
 * running call CancelAll before Finish, which ends an activation once.
 */
#include "peer/share/ovUriShare.h"

#include <algorithm>
#include <new>

#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIObserverService.h"
#include "nsISimpleEnumerator.h"
#include "nsIURI.h"
#include "nsIWeakReferenceUtils.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "ovCoreErrors.h"
#include "ovIBackgroundThreadPool.h"
#include "ovINetworkContext.h"
#include "ovIOnlineService.h"
#include "ovIPeerAdapter.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceShareService.h"
#include "ovIResourceValueEditor.h"
#include "ovIResourceValueList.h"
#include "ovISourceService.h"
#include "ovIUserCredentials.h"
#include "ovIUserNameUtil.h"
#include "ovDeploymentSettings.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "peer/share/ovUriShareService.h"

#define OV_LOG_MODULE "urishare"

namespace {

const char kNetworkUp[] = "ovelandi-network-up";
// Limits how many peers are served at the same time; StartNextUnit checks it.
const PRUint32 kMaxUnits = 3;
// Limits both the attachments listed in the mail and the files that stand for a single folder.
const PRUint32 kMaxMailItems = 5;
// The online service's state when bound to a hub.
const PRUint32 kOnlineBound = 2;

// Pointers to different interfaces of one object can differ, so both sides are compared by their
// nsISupports identity. Null matches nothing, not even another null.
bool SameObject(nsISupports* aFirst, nsISupports* aSecond) {
  if (!aFirst || !aSecond) return false;
  nsCOMPtr<nsISupports> first = do_QueryInterface(aFirst);
  nsCOMPtr<nsISupports> second = do_QueryInterface(aSecond);
  return first == second;
}

nsresult ValueCount(ovIResource* aResource, const char* aProperty, PRUint32* aResult) {
  nsCOMPtr<ovIResourceValueList> values;
  nsresult rv = aResource->GetPropertyValues(nsCString(aProperty), getter_AddRefs(values));
  NS_ENSURE_SUCCESS(rv, rv);
  return values->GetCount(aResult);
}

nsresult EditValues(ovIResource* aResource, const char* aProperty, ovIResourceValueEditor** aResult) {
  return aResource->GetPropertyEditor(nsCString(aProperty), aResult);
}

// A null resource and a failed query both count as not being of the type.
bool IsOfType(ovIResource* aResource, const char* aType) {
  PRBool is = PR_FALSE;
  return aResource && NS_SUCCEEDED(aResource->IsOfType(nsCString(aType), &is)) && is;
}

}  // namespace

// --- the job -------------------------------------------------------------

NS_IMPL_ISUPPORTS(ovUriShare, ovIUriShare, ovIQueueItem, ovIBackgroundProcessProgressSink, nsIObserver,
                  nsISupportsWeakReference)

ovUriShare::ovUriShare() = default;

// A total of -1 means not known yet and is passed on as it is. With 10 resources, 2 peers and a
// mail due the maximum is 11 * 2 + 20 + 8 = 50.
PRInt32 ovUriShare::MaxProgress(PRInt32 aTotal, PRInt32 aPeerCount, bool aMailDue) {
  if (aTotal == -1) return -1;
  return (aTotal + 1) * aPeerCount + 2 * aTotal + (aMailDue ? 8 : 0);
}

// Of the failures a peer share can end with, these make Finish keep the record for another try.
bool ovUriShare::IsNetworkFailure(nsresult aResult) {
  return aResult == NS_ERROR_NET_RESET || aResult == NS_ERROR_NOT_CONNECTED || aResult == NS_ERROR_NET_TIMEOUT ||
         aResult == OV_ERROR_PACKET_NOT_ACKNOWLEDGED || aResult == NS_ERROR_CONNECTION_REFUSED;
}

nsresult ovUriShare::Init(ovUriShareService* aService, ovIResource* aMessage) {
  NS_ENSURE_ARG_POINTER(aService);
  NS_ENSURE_ARG_POINTER(aMessage);
  mService = aService;
  mMessage = aMessage;
  // The result is kept because the job can still be activated after a failed Init; Activate and
  // Finish both look at it.
  mInitResult = InitRecord();
  return mInitResult;
}

nsresult ovUriShare::InitRecord() {
  nsresult rv = mMessage->GetMetadata(getter_AddRefs(mMetadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mMetadata, NS_ERROR_UNEXPECTED);
  nsCString subject;
  rv = mMessage->GetProperty(nsCString("Subject"), subject);
  NS_ENSURE_SUCCESS(rv, rv);
  // Decided once, before anything is imported: only a message that has no subject yet gets one
  // built from its resources.
  mAutoSubject = subject.IsEmpty();
  nsCOMPtr<ovIResource> attachments;
  rv = mMessage->GetChild(nsCString(OV_RESOURCE_NS), nsCString("Attachments"), getter_AddRefs(attachments));
  if (NS_FAILED(rv) || !attachments) {
    rv = mMessage->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("Attachments"), getter_AddRefs(attachments));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(attachments, NS_ERROR_UNEXPECTED);
  }
  mAttachments = attachments;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Held from here until Finish drops it.
  rv = context->GetShutdownReference(getter_AddRefs(mShutdownReference));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

bool ovUriShare::IsCancelled() {
  ovMutexLock lock(mLock);
  return mCancelled;
}

// --- ovIUriShare ---

NS_IMETHODIMP ovUriShare::Cancel(nsresult aReason) {
  ovMutexLock lock(mLock);
  if (!mCancelled) {
    mCancelled = true;
    mResult = aReason;
  }
  return NS_OK;
}

NS_IMETHODIMP ovUriShare::Pause() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovUriShare::Resume() { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovUriShare::GetState(PRInt32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mStatus;
  return NS_OK;
}

NS_IMETHODIMP ovUriShare::GetMessage(ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mMessage;
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

NS_IMETHODIMP ovUriShare::GetCurrentProgress(PRInt32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mCurrent;
  return NS_OK;
}

NS_IMETHODIMP ovUriShare::GetMaxProgress(PRInt32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = MaxProgress(mTotal, mPeerCount, MailDue());
  return NS_OK;
}

NS_IMETHODIMP ovUriShare::Reserved1(nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovUriShare::Reserved2(nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovUriShare::GetShareMailSent(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mMailSent;
  return NS_OK;
}

// Asks the list without taking anything from it, so the answer stays the same through an
// activation. Before LoadRecipients has run there is no list and no mail is due.
bool ovUriShare::MailDue() {
  PRBool more = PR_FALSE;
  return mMailRecipients && NS_SUCCEEDED(mMailRecipients->HasMoreElements(&more)) && more;
}

// --- ovIQueueItem ---

NS_IMETHODIMP ovUriShare::EnqueueInto(ovIQueue* aQueue) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Enqueing in the URI share queue");
  nsresult rv;
  nsCOMPtr<ovISimpleQueue> queue = do_QueryInterface(aQueue, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Kept so that Observe can put the job back once the network is up.
  mQueue = queue;
  return mQueue->Enqueue(this);
}

NS_IMETHODIMP ovUriShare::OnActivated(ovIQueue*) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "URI share has just been activated");
  nsresult rv = Activate();
  // The failure is reported to the listeners through Finish; the queue itself is told NS_OK.
  if (NS_FAILED(rv)) Finish(rv);
  return NS_OK;
}

NS_IMETHODIMP ovUriShare::OnRemoved(ovIQueue*, nsresult aReason) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "URI share removed from the queue");
  // The processes go first, so none of them reports to a job that has already ended.
  CancelAll();
  Finish(aReason);
  return NS_OK;
}

NS_IMETHODIMP ovUriShare::GetEventQueue(nsIEventQueue** aResult) {
  nsresult rv;
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return pool->GetEventQueue("ovelandi.background", aResult);
}

nsresult ovUriShare::Activate() {
  // A restored record whose Init failed is not touched any further.
  NS_ENSURE_SUCCESS(mInitResult, mInitResult);
  // One job can be activated several times, since Observe queues it again, so the marks of an
  // earlier run are cleared.
  mFinished = false;
  mUnitFailed = false;
  mNetworkFailed = false;
  PRUint32 imported = 0;
  nsresult rv = ValueCount(mAttachments, "Item", &imported);
  NS_ENSURE_SUCCESS(rv, rv);
  // The listeners hear the begin with a maximum of -1; the real total is set right after it.
  mTotal = -1;
  mCurrent = 0;
  rv = LoadRecipients();
  NS_ENSURE_SUCCESS(rv, rv);
  Notify(kBegin);
  // Resources imported in an earlier run count as done: with 3 of them, both values start at 3 and
  // OnBegin adds what the importers announce.
  mTotal = mCurrent = static_cast<PRInt32>(imported);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "There is already %d resource imported", mTotal);
  nsCString progress;
  rv = mMetadata->GetProperty(nsCString("Progress"), progress);
  NS_ENSURE_SUCCESS(rv, rv);
  if (progress.EqualsLiteral("Import")) {
    PRUint32 uris = 0;
    rv = ValueCount(mMetadata, "RemainingUris", &uris);
    NS_ENSURE_SUCCESS(rv, rv);
    mRemainingUriCount = static_cast<PRInt32>(uris);
    // All URIs were imported before the stage was moved on, so the work continues with hashing.
    if (mRemainingUriCount == 0) return StartHasher();
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "This URI share has %d URI(s) to import", mRemainingUriCount);
    mUriIndex = 0;
    return StartImporter();
  }
  if (progress.EqualsLiteral("Share")) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "This URI share has just to be shared");
    return StartHasher();
  }
  if (progress.EqualsLiteral("Email")) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Only the share email has to be sent");
    return StartMail();
  }
  // Finish stores an empty Progress when a share is over, so such a record ends at once.
  if (progress.IsEmpty()) {
    Finish(NS_OK);
    return NS_OK;
  }
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Unknown share progress \"%s\"", progress.get());
  return NS_ERROR_UNEXPECTED;
}

// Builds the lists from RemainingPeers, from which OnUnitEnd and OnMailEnd take those already
// served, so a repeated run reaches only the others. A recipient with e-mail only goes into the
// peer list as well as the mail lists.
nsresult ovUriShare::LoadRecipients() {
  nsresult rv;
  mPeersEnumerator = do_CreateInstance("@ovelandi/core/appending-enumerator;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mMailRecipients = do_CreateInstance("@ovelandi/core/appending-enumerator;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Without this a second activation would list every recipient twice.
  mCommonNames.clear();
  mMailPeers.clear();
  mMailPeerIds.clear();
  mPeerCount = 0;
  nsCOMPtr<ovIPeerAdapter> adapter = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> peers;
  rv = mMetadata->GetReferencedResources(nsCString("RemainingPeers"), PR_FALSE, getter_AddRefs(peers));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(peers->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = peers->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> peer = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString commonName;
    rv = peer->GetProperty(nsCString("CommonName"), commonName);
    NS_ENSURE_SUCCESS(rv, rv);
    mCommonNames.push_back(commonName);
    ++mPeerCount;
    rv = mPeersEnumerator->Add(peer);
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool emailOnly = PR_FALSE;
    rv = adapter->IsEmailOnly(peer, &emailOnly);
    NS_ENSURE_SUCCESS(rv, rv);
    if (emailOnly) {
      rv = mMailRecipients->Add(peer);
      NS_ENSURE_SUCCESS(rv, rv);
      nsCString id;
      rv = peer->GetId(id);
      NS_ENSURE_SUCCESS(rv, rv);
      // The resources are for the mail sender and the ids are for finding and removing entries in
      // RemainingPeers.
      mMailPeers.push_back(peer);
      mMailPeerIds.emplace_back(id.get());
    }
  }
  return NS_OK;
}

// --- import ---

nsresult ovUriShare::StartImporter() {
  nsCOMPtr<ovIResourceValueList> uris;
  nsresult rv = mMetadata->GetPropertyValues(nsCString("RemainingUris"), getter_AddRefs(uris));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 count = 0;
  rv = uris->GetCount(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  if (mUriIndex < 0 || static_cast<PRUint32>(mUriIndex) >= count) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "No more uris to import");
    return NS_ERROR_NOT_AVAILABLE;
  }
  nsCString uriText;
  rv = uris->GetValue(static_cast<PRUint32>(mUriIndex), uriText);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIURI> uri;
  rv = NS_NewURI(getter_AddRefs(uri), uriText);
  NS_ENSURE_SUCCESS(rv, rv);
  mStatus = 1;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Importing URI %s", uriText.get());
  nsCString scheme;
  rv = uri->GetScheme(scheme);
  NS_ENSURE_SUCCESS(rv, rv);
  // The URI's scheme selects the component: a file URI asks for the prefix followed by "file".
  nsCString contract(OV_URIIMPORTER_CONTRACTID_PREFIX);
  contract.Append(scheme);
  nsCOMPtr<ovIUriImporter> importer = do_CreateInstance(contract.get(), &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = importer->Import(uri);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = importer->AddProgressSink(this);
  NS_ENSURE_SUCCESS(rv, rv);
  // Listed before Start, so that the first report finds its importer. The text is kept as it is
  // stored, because the parsed URI may spell it differently and OnImporterEnd must remove exactly
  // this value.
  mImporters.push_back(Importer{importer, uriText});
  rv = importer->Start(OV_BACKGROUND_THREAD_EVENTQ);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Records one finished import and wakes the next importer; after the last one it moves the share
// on to hashing. One failed import ends the whole share.
nsresult ovUriShare::OnImporterEnd(nsISupports* aSource, nsISupports* aItem, nsresult aCondition) {
  if (IsCancelled()) return StopOnCancel();
  auto it = std::find_if(mImporters.begin(), mImporters.end(),
                         [&](const Importer& aImporter) { return SameObject(aImporter.mImporter, aSource); });
  nsCOMPtr<ovIResource> root = do_QueryInterface(aItem);
  nsCString uriText;
  if (it != mImporters.end()) {
    nsCOMPtr<nsIURI> uri;
    it->mImporter->GetUri(getter_AddRefs(uri));
    // Used for the log line only; the stored value is removed by mSpec further down.
    if (uri) uri->GetSpec(uriText);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Import of uri %s finished with result 0x%08x", uriText.get(),
              static_cast<unsigned>(aCondition));
  if (NS_FAILED(aCondition)) {
    // The importers still paused would otherwise wait for ever.
    CancelAll();
    Finish(aCondition);
    return NS_OK;
  }
  nsresult rv;
  // The resource is listed before its URI is removed, so an error between the two leaves the URI
  // to be imported again. An import without a resource still uses up its URI.
  if (root) {
    if (mAutoSubject) {
      rv = mSubject.OfferResource(root);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    nsCString id;
    rv = root->GetId(id);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResourceValueEditor> items;
    rv = EditValues(mAttachments, "Item", getter_AddRefs(items));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = items->AddValue(id);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (it == mImporters.end()) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Importer was not found in the array");
    return NS_ERROR_UNEXPECTED;
  }
  nsCOMPtr<ovIResourceValueEditor> uris;
  rv = EditValues(mMetadata, "RemainingUris", getter_AddRefs(uris));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = uris->RemoveValue(it->mSpec);
  NS_ENSURE_SUCCESS(rv, rv);
  --mRemainingUriCount;
  // Erasing the entry drops its reference and makes the iterator invalid, so the importer is held
  // here for the call that follows.
  nsCOMPtr<ovIUriImporter> importer = it->mImporter;
  mImporters.erase(it);
  importer->RemoveProgressSink(this);
  // The importers were paused in OnBegin and do their work one after another; the oldest one still
  // listed goes next.
  if (!mImporters.empty()) return mImporters.front().mImporter->Resume();
  // Only now has mSubject been offered every resource of this run.
  rv = BuildSubject();
  NS_ENSURE_SUCCESS(rv, rv);
  // Stored before the hashing starts, so a share restored from here on does not go back to
  // importing.
  rv = SetProgress("Share");
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Progress of the share message set to \"Share\"");
  Notify(kProgress);
  return StartHasher();
}

// Names the local user and the recipients as sources of an imported file. OnProgress calls it for
// each resource reported by an importer; resources that are not files are passed over.
nsresult ovUriShare::RegisterSources(ovIResource* aResource) {
  if (!IsOfType(aResource, "File")) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Bypassing source add, resource is not a file");
    return NS_OK;
  }
  nsresult rv;
  nsCOMPtr<ovISourceService> sources = do_GetService(OV_SOURCESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString self;
  rv = credentials->GetUserId(self);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = sources->AddSource(aResource, self);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const nsCString& commonName : mCommonNames) {
    nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = names->Parse(commonName);
    // A common name that cannot be parsed costs only its own entry and does not stop the share.
    if (NS_FAILED(rv)) continue;
    // Recipients known only by e-mail fetch nothing from peers.
    if (names->IsInDomain(nsCString(OV_UNREGISTERED_USERS_DOMAIN)) == NS_OK) continue;
    rv = sources->AddSource(aResource, commonName);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// A subject that the message already had is left alone.
nsresult ovUriShare::BuildSubject() {
  if (!mAutoSubject) return NS_OK;
  ovShareSubject::Prefixes prefixes;
  nsresult rv = ovShareSubject::LoadPrefixes(&prefixes);
  NS_ENSURE_SUCCESS(rv, rv);
  return mMessage->SetProperty(nsCString("Subject"), mSubject.Build(prefixes));
}

nsresult ovUriShare::SetProgress(const char* aProgress) {
  return mMetadata->SetProperty(nsCString("Progress"), nsCString(aProgress));
}

// --- hashing ---

nsresult ovUriShare::StartHasher() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Adding protocol specific information to all resources");
  mStatus = 2;
  nsCOMPtr<nsISimpleEnumerator> resources;
  nsresult rv = mAttachments->GetReferencedResources(nsCString("Item"), PR_TRUE, getter_AddRefs(resources));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIProtocolDataAppender> hasher = do_CreateInstance(OV_PROTOCOLDATAAPPENDER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hasher->Run(resources);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hasher->AddProgressSink(this);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set before Start, because OnFinish recognises the hasher by comparing with this member.
  mHasher = hasher;
  rv = hasher->Start(OV_BACKGROUND_THREAD_EVENTQ);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Chooses between waiting for the network and starting the first peer; a failed hash ends the
// share.
nsresult ovUriShare::OnHasherEnd(nsresult aCondition) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Hashing of resources data finished with result 0x%08x",
              static_cast<unsigned>(aCondition));
  if (mHasher) mHasher->RemoveProgressSink(this);
  mHasher = nullptr;
  if (NS_FAILED(aCondition)) {
    Finish(aCondition);
    return NS_OK;
  }
  nsresult rv;
  nsCOMPtr<ovIOnlineService> online = do_GetService(OV_ONLINESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 state = 0;
  rv = online->GetState(&state);
  NS_ENSURE_SUCCESS(rv, rv);
  if (state != kOnlineBound) return WaitForNetwork();
  rv = StartNextUnit();
  // No unit runs yet, so this means that there were no recipients at all. Those with e-mail only
  // are in the peer list too, so no mail can be due either.
  if (rv == NS_ERROR_NOT_AVAILABLE && mUnits.empty()) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "No peers and no more share units so we're done");
    Finish(NS_OK);
    return NS_OK;
  }
  return rv;
}

// Parks the share until the network is up. Finish is not called: the stored Progress stays and the
// job is not reported as ended.
nsresult ovUriShare::WaitForNetwork() {
  nsresult rv;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!mObserving) {
    // The last argument asks for a strong reference, so the observer service keeps the job alive
    // while it waits.
    rv = observers->AddObserver(this, kNetworkUp, PR_FALSE);
    NS_ENSURE_SUCCESS(rv, rv);
    mObserving = true;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
              "We are not currently connected to a network, wait for ovelandi-network-up");
  if (mService) mService->RemoveShare(this);
  {
    ovMutexLock lock(mLock);
    mResult = NS_OK;
  }
  // The share goes on later: its listeners hear progress, not an end.
  Notify(kProgress);
  // Reset after the notification, so the listeners still see the state in which the share stopped.
  mStatus = 0;
  return NS_OK;
}

// Queues the parked share again. Activate then starts from the stored Progress, which leads
// through the hasher once more before any peer is served.
NS_IMETHODIMP ovUriShare::Observe(nsISupports*, const char* aTopic, const PRUnichar*) {
  if (!aTopic || strcmp(aTopic, kNetworkUp) != 0) return NS_OK;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "ovelandi-network-up notification");
  // The observer service may hold the last reference, and removing the observer would then delete
  // the job in the middle of this method.
  nsCOMPtr<ovIUriShare> kungFuDeathGrip(this);
  nsresult rv;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv) && mObserving) observers->RemoveObserver(this, kNetworkUp);
  mObserving = false;
  NS_ENSURE_TRUE(mQueue, NS_ERROR_UNEXPECTED);
  rv = mQueue->Enqueue(this);
  if (NS_FAILED(rv)) Finish(rv);
  return rv;
}

// --- share units ---

nsresult ovUriShare::StartNextUnit() {
  // Tested before a peer is taken from the enumerator, since a peer taken here could not be put
  // back.
  if (mUnits.size() >= kMaxUnits) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Maximum of %d simultaneous shares is reached",
                static_cast<int>(mUnits.size()));
    return NS_OK;
  }
  NS_ENSURE_TRUE(mPeersEnumerator, NS_ERROR_UNEXPECTED);
  PRBool more = PR_FALSE;
  nsresult rv = mPeersEnumerator->HasMoreElements(&more);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!more) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "No more peers to share with");
    return NS_ERROR_NOT_AVAILABLE;
  }
  // From here on OnBegin and OnFinish treat reports as coming from peer shares.
  mStatus = 3;
  nsCOMPtr<nsISupports> next;
  rv = mPeersEnumerator->GetNext(getter_AddRefs(next));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer = do_QueryInterface(next, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  peer->GetId(id);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Sharing with peer %s", id.get());
  nsCOMPtr<ovIResourceShareService> shares = do_GetService(OV_RESOURCESHARESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBackgroundProcessControl> unit;
  rv = shares->ShareWithPeer(peer, mMessage, getter_AddRefs(unit));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(unit, NS_ERROR_UNEXPECTED);
  // Listed before Start, so that OnUnitEnd can find the unit and its peer however soon it ends.
  mUnits.push_back(Unit{unit, peer});
  rv = unit->AddProgressSink(this);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = unit->Start(OV_BACKGROUND_THREAD_EVENTQ);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Closes one peer's share and fills the free slot. The share moves on to the mail, or ends, only
// when no peer is left and no unit is running.
nsresult ovUriShare::OnUnitEnd(nsISupports* aSource, nsISupports* aItem, nsresult aCondition) {
  auto it = std::find_if(mUnits.begin(), mUnits.end(), [&](const Unit& aUnit) { return SameObject(aUnit.mUnit, aSource); });
  nsCOMPtr<ovIResource> peer = do_QueryInterface(aItem);
  if (it != mUnits.end()) {
    it->mUnit->RemoveProgressSink(this);
    // The peer is taken from the entry when the report carries none, and this has to happen before
    // the entry is erased.
    if (!peer) peer = it->mPeer;
    mUnits.erase(it);
  }
  nsCString id;
  if (peer) peer->GetId(id);
  nsresult result = aCondition;
  // An abort by the peer counts as served, so the peer is taken off the list and not tried again.
  if (result == NS_ERROR_ABORT) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s silently aborted share", id.get());
    result = NS_OK;
  }
  nsresult rv;
  if (NS_SUCCEEDED(result)) {
    // An e-mail-only recipient is served by the share mail: it stays
    // listed until that went.
    bool mailed = std::find(mMailPeerIds.begin(), mMailPeerIds.end(), std::string(id.get())) != mMailPeerIds.end();
    if (!mailed && !id.IsEmpty()) {
      nsCOMPtr<ovIResourceValueEditor> peers;
      rv = EditValues(mMetadata, "RemainingPeers", getter_AddRefs(peers));
      NS_ENSURE_SUCCESS(rv, rv);
      rv = peers->RemoveValue(id);
      // A peer that is no longer listed needs no removal, so this result is not an error.
      if (rv != NS_ERROR_NOT_AVAILABLE) NS_ENSURE_SUCCESS(rv, rv);
    }
  } else {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Share with peer %s failed with result 0x%08x", id.get(),
                   static_cast<unsigned>(result));
    // The other peers are still served. The failed one stays in RemainingPeers, and Finish turns
    // an overall success into NS_ERROR_FAILURE.
    mUnitFailed = true;
    if (IsNetworkFailure(result)) mNetworkFailed = true;
  }
  rv = StartNextUnit();
  if (rv != NS_ERROR_NOT_AVAILABLE) return rv;
  if (!mUnits.empty()) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "One share has just ended but there are are still other ones running");
    return NS_OK;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Share with the last peer has just ended");
  // The mail waits for the last unit and is sent even if some of the units failed.
  if (MailDue()) {
    // Stored first, so a share restored from here sends only the mail.
    rv = SetProgress("Email");
    NS_ENSURE_SUCCESS(rv, rv);
    return StartMail();
  }
  Finish(NS_OK);
  return NS_OK;
}

// --- share mail ---

nsresult OV_CollectShareMailItems(ovIResource* aAttachments, ovIAppendingEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aAttachments);
  NS_ENSURE_ARG_POINTER(aResult);
  nsresult rv;
  nsCOMPtr<ovIAppendingEnumerator> items = do_CreateInstance("@ovelandi/core/appending-enumerator;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> roots;
  rv = aAttachments->GetReferencedResources(nsCString("Item"), PR_FALSE, getter_AddRefs(roots));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 taken = 0;
  nsCOMPtr<ovIResource> lastFolder;
  PRBool more = PR_FALSE;
  while (taken < kMaxMailItems && NS_SUCCEEDED(roots->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = roots->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
    // Entries that are no resource are skipped and take up none of the five places.
    if (!resource) continue;
    if (IsOfType(resource, "FileList")) lastFolder = resource;
    rv = items->Add(resource);
    NS_ENSURE_SUCCESS(rv, rv);
    ++taken;
  }
  if (taken == 1 && lastFolder) {
    // One folder alone: its files stand for it.
    nsCOMPtr<ovIAppendingEnumerator> files = do_CreateInstance("@ovelandi/core/appending-enumerator;1", &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISimpleEnumerator> contents;
    rv = lastFolder->GetReferencedResources(nsCString("Item"), PR_TRUE, getter_AddRefs(contents));
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint32 found = 0;
    while (found < kMaxMailItems && NS_SUCCEEDED(contents->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      rv = contents->GetNext(getter_AddRefs(next));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
      // Folders inside the folder are skipped without being counted.
      if (!resource || IsOfType(resource, "FileList")) continue;
      rv = files->Add(resource);
      NS_ENSURE_SUCCESS(rv, rv);
      ++found;
    }
    // A folder without files is listed itself, so the mail does not go out with an empty list.
    if (found == 0) {
      rv = files->Add(lastFolder);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    items = files;
  }
  *aResult = items;
  NS_ADDREF(*aResult);
  return NS_OK;
}

// Reached after the last peer share, or directly from a record restored at "Email".
nsresult ovUriShare::StartMail() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Sending Share Mail");
  mStatus = 4;
  nsCOMPtr<ovIAppendingEnumerator> items;
  nsresult rv = OV_CollectShareMailItems(mAttachments, getter_AddRefs(items));
  NS_ENSURE_SUCCESS(rv, rv);
  // The sender gets its own list: ours still tells that a mail is due.
  nsCOMPtr<ovIAppendingEnumerator> recipients = do_CreateInstance("@ovelandi/core/appending-enumerator;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const nsCOMPtr<ovIResource>& peer : mMailPeers) {
    rv = recipients->Add(peer);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIShareMailSender> sender = do_CreateInstance(OV_SHAREMAILSENDER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = sender->SendShareMail(items, mMessage, recipients);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = sender->AddProgressSink(this);
  NS_ENSURE_SUCCESS(rv, rv);
  // As with the hasher, OnFinish needs this member to recognise the sender, so it is set before
  // Start.
  mSender = sender;
  // The sender runs on the UI thread's queue, unlike the importers, the hasher and the units.
  rv = sender->Start(NS_UI_THREAD_EVENTQ);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Ends the share with the result of the mail. Only a mail that went out takes its recipients off
// RemainingPeers.
nsresult ovUriShare::OnMailEnd(nsresult aCondition) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Sending of Share mail finished with result 0x%08x",
              static_cast<unsigned>(aCondition));
  if (mSender) mSender->RemoveProgressSink(this);
  mSender = nullptr;
  if (NS_SUCCEEDED(aCondition)) {
    mMailSent = true;
    nsCOMPtr<ovIResourceValueEditor> peers;
    nsresult rv = EditValues(mMetadata, "RemainingPeers", getter_AddRefs(peers));
    if (NS_SUCCEEDED(rv)) {
      // The results are ignored: the mail has gone, and an entry that cannot be removed does not
      // make the share fail.
      for (const std::string& id : mMailPeerIds) peers->RemoveValue(nsCString(id.c_str()));
    }
  }
  Finish(aCondition);
  return NS_OK;
}

// --- sinks of the sub-processes ---

NS_IMETHODIMP ovUriShare::OnBegin(nsISupports* aSource, PRInt64 aTotal) {
  nsresult rv = NS_OK;
  switch (mStatus) {
    case 1: {
      if (IsCancelled()) return StopOnCancel();
      // Each importer announces its own count: after 3 imported earlier, announcements of 4 and 5
      // make the total 12.
      mTotal += static_cast<PRInt32>(aTotal);
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Resource count set to %d", mTotal);
      // Each importer is halted once it has announced its count, so the total is complete before
      // the work goes on. With three URIs the first starts the second, the second starts the
      // third, and the third's begin resumes the first.
      for (const Importer& importer : mImporters)
        if (SameObject(importer.mImporter, aSource)) importer.mImporter->Pause();
      ++mUriIndex;
      if (mUriIndex < mRemainingUriCount) {
        rv = StartImporter();
      } else if (!mImporters.empty()) {
        rv = mImporters.front().mImporter->Resume();
        Notify(kProgress);
      }
      break;
    }
    case 3:
      if (IsCancelled()) return StopOnCancel();
      // Each unit that begins starts another, until three are running or the peers are used up.
      rv = StartNextUnit();
      if (rv == NS_ERROR_NOT_AVAILABLE) rv = NS_OK;
      Notify(kProgress);
      break;
    default:
      Notify(kProgress);
      break;
  }
  if (NS_FAILED(rv)) {
    CancelAll();
    Finish(rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovUriShare::OnProgress(nsISupports*, nsISupports* aItem, PRInt64, PRInt64) {
  // This is where a cancel request takes effect during a long step.
  if (mStatus >= 1 && mStatus <= 3 && IsCancelled()) return StopOnCancel();
  if (mStatus == 1) {
    nsCOMPtr<ovIResource> resource = do_QueryInterface(aItem);
    // A report without a resource registers no sources but still counts as a step below.
    if (resource) {
      nsresult rv = RegisterSources(resource);
      if (NS_FAILED(rv)) {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x",
                       static_cast<unsigned>(rv));
        CancelAll();
        Finish(rv);
        return NS_OK;
      }
      nsCString id;
      resource->GetId(id);
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Resource %s imported", id.get());
    }
  }
  ++mCurrent;
  Notify(kProgress);
  return NS_OK;
}

// Sends the end of a process to its handler. The hasher and the sender are known by identity,
// importers and units by the state; an end that fits none of these is ignored. Errors from the
// handlers end the share here.
NS_IMETHODIMP ovUriShare::OnFinish(nsISupports* aSource, nsISupports* aItem, nsresult aCondition) {
  // The handlers remove sinks and drop processes, which may release the last reference to the job.
  nsCOMPtr<ovIUriShare> kungFuDeathGrip(this);
  nsresult rv = NS_OK;
  if (mHasher && SameObject(mHasher, aSource)) {
    rv = OnHasherEnd(aCondition);
  } else if (mSender && SameObject(mSender, aSource)) {
    rv = OnMailEnd(aCondition);
  } else if (mStatus == 1) {
    rv = OnImporterEnd(aSource, aItem, aCondition);
  } else if (mStatus == 3) {
    rv = OnUnitEnd(aSource, aItem, aCondition);
  }
  if (NS_FAILED(rv)) {
    CancelAll();
    Finish(rv);
  }
  return NS_OK;
}

// CancelAll has to come first, because it passes the cancel reason in mResult to the processes and
// Finish overwrites that member.
nsresult ovUriShare::StopOnCancel() {
  CancelAll();
  nsresult reason;
  {
    ovMutexLock lock(mLock);
    reason = mResult;
  }
  Finish(reason);
  return NS_OK;
}

void ovUriShare::CancelAll() {
  // The processes are moved to a local list and the members cleared before anything is called, so
  // a call back into the job finds nothing left to cancel.
  std::vector<nsCOMPtr<ovIBackgroundProcessControl>> running;
  for (const Importer& importer : mImporters) running.emplace_back(importer.mImporter);
  if (mHasher) running.emplace_back(mHasher);
  if (mSender) running.emplace_back(mSender);
  for (const Unit& unit : mUnits) running.emplace_back(unit.mUnit);
  mImporters.clear();
  mUnits.clear();
  mHasher = nullptr;
  mSender = nullptr;
  nsresult reason;
  {
    ovMutexLock lock(mLock);
    reason = mResult;
  }
  // Without a cancel request mResult may hold a success code, which would be no reason to stop a
  // process.
  if (NS_SUCCEEDED(reason)) reason = NS_ERROR_ABORT;
  for (const auto& process : running) {
    // Removed before the cancel, so that the end of the process is not taken for a normal one.
    process->RemoveProgressSink(this);
    process->Cancel(reason);
  }
}

// Ends the activation: leaves the queue, tells the listeners, stores what a later restore should
// do and reports to the service. Several paths can lead here for one run, and only the first has
// an effect.
void ovUriShare::Finish(nsresult aResult) {
  if (mFinished) return;
  // Set before any outside call, so a nested call returns at once.
  mFinished = true;
  nsCOMPtr<ovIUriShare> kungFuDeathGrip(this);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Finished URI share with result 0x%08x, deleting from queue",
              static_cast<unsigned>(aResult));
  if (mService) mService->RemoveShare(this);
  if (mObserving) {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    if (observers) observers->RemoveObserver(this, kNetworkUp);
    mObserving = false;
  }
  nsresult result = aResult;
  // A run that went through to the end still fails if one peer failed. A queue shutdown keeps its
  // own code, which is tested again below.
  if (NS_SUCCEEDED(result) && result != OV_SUCCESS_QUEUE_SHUTDOWN && mUnitFailed) result = NS_ERROR_FAILURE;
  {
    ovMutexLock lock(mLock);
    // Notify reads the result from this member, so it must be set before the end is announced.
    mResult = result;
  }
  Notify(kEnd);
  // Cleared after the notification, so the last snapshot shows the stage in which the share ended.
  mStatus = 0;
  // At a queue shutdown the stored Progress is left as it is, so the next restore resumes at that
  // stage.
  if (result != OV_SUCCESS_QUEUE_SHUTDOWN && mMetadata) {
    // Peers that a network failure kept from the share are tried again at
    // the next restore; otherwise the share is over.
    const char* progress = mNetworkFailed && NS_SUCCEEDED(mInitResult) ? "Share" : "";
    nsresult rv = SetProgress(progress);
    if (NS_FAILED(rv))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x",
                     static_cast<unsigned>(rv));
  }
  mShutdownReference = nullptr;
  // Comes last, when the result, the listeners and the stored Progress are all settled.
  if (mService) mService->ShareEnded(this);
}

// Tells every listener about the current state with one shared snapshot. If the listeners cannot
// be copied or the snapshot cannot be allocated, the notification is dropped and the share goes
// on.
void ovUriShare::Notify(Notification aWhat) {
  if (!mService) return;
  // The loop runs over a copy, so a listener can change the service's list while it is being
  // called.
  std::vector<nsCOMPtr<ovIBackgroundProcessProgressSink>> listeners;
  if (NS_FAILED(mService->CopyListeners(listeners))) return;
  // Weak, so a listener that keeps its snapshot does not keep the job alive.
  nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(static_cast<ovIUriShare*>(this));
  const PRInt32 maximum = MaxProgress(mTotal, mPeerCount, MailDue());
  nsresult result;
  {
    ovMutexLock lock(mLock);
    // Read under the lock, which is released before the listeners are called; one of them may call
    // Cancel, which takes the same lock.
    result = mResult;
  }
  nsCOMPtr<ovIUriShare> snapshot = new (std::nothrow) ovUriShareSnapshot(mStatus, maximum, mCurrent, mMessage, weak, mMailSent);
  if (!snapshot) return;
  for (const auto& listener : listeners) {
    switch (aWhat) {
      case kBegin:
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "OnProcessBegin notification, S=%d, CP=%d, MP=%d", mStatus,
                    mCurrent, maximum);
        listener->OnBegin(snapshot, maximum);
        break;
      case kProgress:
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "OnProcessProgress notification, S=%d, CP=%d, MP=%d", mStatus,
                    mCurrent, maximum);
        listener->OnProgress(snapshot, nullptr, mCurrent, maximum);
        break;
      case kEnd:
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "OnProcessEnd notification, S=%d, CP=%d, MP=%d, COND=0x%08x",
                    mStatus, mCurrent, maximum, static_cast<unsigned>(result));
        listener->OnFinish(snapshot, nullptr, result);
        break;
    }
  }
}

// --- the snapshot ---------------------------------------------------------

NS_IMPL_ISUPPORTS(ovUriShareSnapshot, ovIUriShare)

ovUriShareSnapshot::ovUriShareSnapshot(PRInt32 aState, PRInt32 aMaxProgress, PRInt32 aCurrentProgress,
                                       ovIResource* aMessage, nsIWeakReference* aJob, bool aMailSent)
    : mState(aState),
      mMaxProgress(aMaxProgress),
      mCurrentProgress(aCurrentProgress),
      mMessage(aMessage),
      mJob(aJob),
      mMailSent(aMailSent) {}

// Forms the whole body of a command method, as it declares variables and returns. The job is
// looked up at each call, so a command given after the job is gone fails instead of reaching a
// dead object.
#define OV_FORWARD_TO_JOB(_call)                             \
  nsresult rv;                                               \
  nsCOMPtr<ovIUriShare> job = do_QueryReferent(mJob, &rv);   \
  NS_ENSURE_SUCCESS(rv, rv);                                 \
  NS_ENSURE_TRUE(job, NS_ERROR_NOT_AVAILABLE);               \
  return job->_call

// Reaches the running job, so a listener can stop the share from any snapshot it still holds.
NS_IMETHODIMP ovUriShareSnapshot::Cancel(nsresult aReason) { OV_FORWARD_TO_JOB(Cancel(aReason)); }
NS_IMETHODIMP ovUriShareSnapshot::Pause() { OV_FORWARD_TO_JOB(Pause()); }
NS_IMETHODIMP ovUriShareSnapshot::Resume() { OV_FORWARD_TO_JOB(Resume()); }

// Gives the state at the time of the notification; the getters here do not ask the job, so they
// work after it is gone.
NS_IMETHODIMP ovUriShareSnapshot::GetState(PRInt32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mState;
  return NS_OK;
}

NS_IMETHODIMP ovUriShareSnapshot::GetMessage(ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mMessage;
  // The caller receives its own reference, which is needed if it outlives the snapshot.
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

NS_IMETHODIMP ovUriShareSnapshot::GetCurrentProgress(PRInt32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mCurrentProgress;
  return NS_OK;
}

// May be -1, when the snapshot was taken before the total was known.
NS_IMETHODIMP ovUriShareSnapshot::GetMaxProgress(PRInt32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mMaxProgress;
  return NS_OK;
}

NS_IMETHODIMP ovUriShareSnapshot::Reserved1(nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovUriShareSnapshot::Reserved2(nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }

// Turns true only in snapshots taken after OnMailEnd saw a success, such as the one sent with the
// end of the share.
NS_IMETHODIMP ovUriShareSnapshot::GetShareMailSent(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mMailSent;
  return NS_OK;
}
