/*
 * Keeps uploads to external storage as persistent records and runs a limited number of them at a
 * time. A share that ends with an e-mail-only recipient enqueues its non-empty files; a record
 * then goes from queued to started to finished, and a stop puts it back to queued.
 * mActiveUploaders holds the objects behind the started records. An uploader reports its end
 * through onUploaderFinished, which tells the observer; RemoveUploader deletes the record and
 * frees the slot. Stops and observer calls are made without mLock, because they can lead back into
 * the queue.
 */
#include "externalstorage/src/ovExternalStorageUploadersQueue.h"

#include <algorithm>
#include <new>

#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovExternalStorageErrors.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIExternalSource.h"
#include "ovIPeerAdapter.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovIResourceQuery.h"
#include "ovIUriShare.h"
#include "ovIUriShareService.h"
#include "ovLog.h"
#include "resource/src/ovResourceQuery.h"

#define OV_LOG_MODULE "extstorage"

namespace {

const char kUploadType[] = "ExternalStorageUpload";

// A null resource gives an empty id, so callers need no check of their own.
nsCString IdOf(ovIResource* aResource) {
  nsCString id;
  if (aResource) aResource->GetId(id);
  return id;
}

void LogFailure(nsresult aResult) {
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x",
               static_cast<unsigned>(aResult));
}

}  // namespace

NS_IMPL_ADDREF(ovExternalStorageUploadersQueue)
NS_IMPL_RELEASE(ovExternalStorageUploadersQueue)
NS_INTERFACE_MAP_BEGIN(ovExternalStorageUploadersQueue)
  NS_INTERFACE_MAP_ENTRY(ovIExternalStorageUploadersQueue)
  NS_INTERFACE_MAP_ENTRY(ovIBackgroundProcessProgressSink)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovIExternalStorageUploadersQueue)
NS_INTERFACE_MAP_END

ovExternalStorageUploadersQueue::ovExternalStorageUploadersQueue() {
  // A topic added here needs a branch in OnTopic too; without one it is accepted and ignored.
  for (const char* topic :
       {"ovelandi-startup", "ovelandi-shutdown", "ovelandi-work-online", "ovelandi-work-offline"})
    Subscribe(topic, this, &ovExternalStorageUploadersQueue::OnTopic);
}

nsresult ovExternalStorageUploadersQueue::OnTopic(void* aOwner, nsISupports*, const char* aTopic,
                                                  const PRUnichar*) {
  auto* self = static_cast<ovExternalStorageUploadersQueue*>(aOwner);
  const nsDependentCString topic(aTopic);
  if (topic.EqualsLiteral("ovelandi-startup")) return self->OnStartup();
  if (topic.EqualsLiteral("ovelandi-shutdown")) return self->OnShutdown();
  if (topic.EqualsLiteral("ovelandi-work-online")) return self->OnWorkOnline();
  if (topic.EqualsLiteral("ovelandi-work-offline")) return self->OnWorkOffline();
  return NS_OK;
}

// Fetches each service once and keeps it; after a failure the pointer is still null and the next
// call tries again. The helpers use mDataSource and mDatabase unchecked, so the entry points that
// reach them call this first.
nsresult ovExternalStorageUploadersQueue::EnsureServices() {
  nsresult rv;
  if (!mDataSource) {
    mDataSource = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!mDatabase) {
    mDatabase = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovExternalStorageUploadersQueue::OnStartup() {
  nsresult rv = EnsureServices();
  NS_ENSURE_SUCCESS(rv, rv);
  // A repeated start-up topic would otherwise add the listener a second time.
  if (mListening) return NS_OK;
  nsCOMPtr<ovIUriShareService> shares = do_GetService(OV_URISHARESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = shares->AddListener(this);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set only after AddListener succeeded, so a failed start-up can be repeated and OnShutdown does
  // not remove a listener that was not added.
  mListening = true;
  return NS_OK;
}

nsresult ovExternalStorageUploadersQueue::OnShutdown() {
  // Running uploads keep State 1 until the next work-online.
  if (!mListening) return NS_OK;
  // Cleared before the removal is tried: a second shutdown topic does nothing, even if this
  // removal fails.
  mListening = false;
  nsresult rv;
  nsCOMPtr<ovIUriShareService> shares = do_GetService(OV_URISHARESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = shares->RemoveListener(this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Counts objects, not started records: a finished uploader that has not been removed yet is still
// included.
PRUint32 ovExternalStorageUploadersQueue::ActiveCount() {
  ovMutexLock lock(mLock);
  return PRUint32(mActiveUploaders.size());
}

// --- queries ---

nsresult ovExternalStorageUploadersQueue::NewQuery(ovIResourceQuery** aResult, PRInt64 aState,
                                                   const nsACString* aType, const nsACString* aFileId) {
  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  rv = OV_NewResourceQueryOfType(descriptions, nsCString(kUploadType), getter_AddRefs(query), getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  // Each argument adds its condition only when given: a null type or file id and a negative state
  // add none. Enqueue passes type, file and -1, the other callers just a state.
  if (aType) {
    rv = root->AddCondition(nsCString("Type"), OV_QUERY_EQUAL, *aType);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (aFileId) {
    rv = root->AddCondition(nsCString("FileResourceID"), OV_QUERY_EQUAL, *aFileId);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (aState >= 0) {
    rv = root->AddInt64Condition(nsCString("State"), OV_QUERY_EQUAL, aState);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aResult = query.forget().take();
  return NS_OK;
}

// Counts the started records in the database. The number can differ from mActiveUploaders, for
// example through records left started by an earlier run, or through finished uploaders still in
// the list; a difference is logged and the database's number is returned. The caller holds mLock.
nsresult ovExternalStorageUploadersQueue::CountStarted(PRUint16* aResult) {
  nsCOMPtr<ovIResourceQuery> query;
  nsresult rv = NewQuery(getter_AddRefs(query), OV_EXTSTORAGE_UPLOAD_STARTED);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt64 count = 0;
  rv = mDatabase->CountQuery(query, &count);
  NS_ENSURE_SUCCESS(rv, rv);
  if (count > 0xFFFF) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Too many active uploaders: %lu", static_cast<unsigned long>(count));
  }
  const PRUint16 started = static_cast<PRUint16>(count);
  if (started != mActiveUploaders.size()) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Count of uploaders in mActiveUploaders (%u) and in database (%u) differ",
                unsigned(mActiveUploaders.size()), unsigned(started));
  }
  *aResult = started;
  return NS_OK;
}

// --- ovIExternalStorageUploadersQueue ---

NS_IMETHODIMP ovExternalStorageUploadersQueue::Enqueue(const nsACString& aType, ovIResource* aFile,
                                                       ovIResource* aMessage) {
  NS_ENSURE_ARG_POINTER(aFile);
  NS_ENSURE_ARG_POINTER(aMessage);
  nsresult rv = EnsureServices();
  NS_ENSURE_SUCCESS(rv, rv);
  const nsCString fileId = IdOf(aFile), messageId = IdOf(aMessage);
  nsCOMPtr<ovIResourceQuery> query;
  // State -1 matches records in whatever state: a file whose finished upload has not been removed
  // yet counts as queued too and gets no second record.
  rv = NewQuery(getter_AddRefs(query), -1, &aType, &fileId);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool exists = PR_FALSE;
  rv = mDatabase->QueryExists(query, &exists);
  NS_ENSURE_SUCCESS(rv, rv);
  const nsCString type(aType);
  if (exists) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Uploader of type %s for file %s is already queued", type.get(),
                fileId.get());
    // A success code, so the NS_FAILED test in ShareEnded does not take it for an error.
    return OV_SUCCESS_EXTSTORAGE_ALREADY_QUEUED;
  }
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> upload;
  rv = factory->CreateResourceByName(nsCString(OV_RESOURCE_NS), nsCString(kUploadType), getter_AddRefs(upload));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = upload->SetProperty(nsCString("FileResourceID"), fileId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = upload->SetProperty(nsCString("MessageResourceID"), messageId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = upload->SetInt64Property(nsCString("State"), OV_EXTSTORAGE_UPLOAD_QUEUED);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = upload->SetProperty(nsCString("Type"), type);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
              "Created uploader resource %s for type %s, file resource ID %s, message resource ID %s",
              IdOf(upload).get(), type.get(), fileId.get(), messageId.get());
  // Persisted as queued before a start is tried: when offline, at the limit or after a failed
  // start the record stays, and a later StartQueuedUploaders takes it up.
  rv = mDataSource->Persist(upload);
  NS_ENSURE_SUCCESS(rv, rv);

  // Held from the count to the start, so that two callers cannot both take the last free slot.
  ovMutexLock lock(mLock);
  if (mOffline) return NS_OK;
  PRUint16 started = 0;
  rv = CountStarted(&started);
  NS_ENSURE_SUCCESS(rv, rv);
  // NS_OK here means that the record is queued, not that the upload runs.
  if (started >= kMaxActiveUploaders) return NS_OK;
  nsCOMPtr<ovIExternalStorageUploader> uploader;
  rv = CreateUploader(upload, getter_AddRefs(uploader));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = StartUploader(uploader, upload);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Builds an uploader from its record without starting it; RepostFinished relies on this, as it
// needs the object just to notify. It touches no members, so it works with or without mLock.
nsresult ovExternalStorageUploadersQueue::CreateUploader(ovIResource* aResource,
                                                         ovIExternalStorageUploader** aResult) {
  nsCString type;
  nsresult rv = aResource->GetProperty(nsCString("Type"), type);
  NS_ENSURE_SUCCESS(rv, rv);
  // The record's type picks the component: type "abc" gives the prefix followed by "abc;1". When
  // creation fails the caller sees NS_ERROR_NOT_AVAILABLE, and the original code is found only in
  // the log.
  nsCString contract(OV_EXTERNALSTORAGE_UPLOADER_CONTRACTID_PREFIX);
  contract.Append(type);
  contract.AppendLiteral(";1");
  nsCOMPtr<ovIExternalStorageUploader> uploader = do_CreateInstance(contract.get(), &rv);
  if (NS_FAILED(rv) || !uploader) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Unable to create an uploader of type %s, failed with 0x%08x",
                 contract.get(), static_cast<unsigned>(rv));
    return NS_ERROR_NOT_AVAILABLE;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Created uploader %p from uploader resource %s",
              static_cast<void*>(uploader.get()), IdOf(aResource).get());
  rv = uploader->Init(aResource);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = uploader.forget().take();
  return NS_OK;
}

// The caller holds mLock, since this appends to mActiveUploaders. The record turns to started only
// after Start succeeded; if Start fails, it stays queued for a later round.
nsresult ovExternalStorageUploadersQueue::StartUploader(ovIExternalStorageUploader* aUploader,
                                                        ovIResource* aResource) {
  // Runs under mLock, so an uploader has to report its end later and not from inside Start:
  // onUploaderFinished takes the same lock.
  nsresult rv = aUploader->Start();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResource->SetInt64Property(nsCString("State"), OV_EXTSTORAGE_UPLOAD_STARTED);
  NS_ENSURE_SUCCESS(rv, rv);
  try {
    mActiveUploaders.emplace_back(aUploader);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  // Read for the log line alone, so the result of the call is not checked.
  nsCString fileId;
  aResource->GetProperty(nsCString("FileResourceID"), fileId);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Started uploader %p for resource %s", static_cast<void*>(aUploader),
              fileId.get());
  return NS_OK;
}

// Fills the free slots from the queued records. The caller holds mLock and has called
// EnsureServices. Records that cannot be started are logged and do not change the result; a
// failing query or GetNext is returned.
nsresult ovExternalStorageUploadersQueue::StartQueuedUploaders() {
  if (mOffline) return NS_OK;
  // The comparison keeps the unsigned subtraction from wrapping to a huge number if the list were
  // ever longer than the limit. With a limit of 3 and one uploader held, free would be 2.
  PRUint32 free = kMaxActiveUploaders > mActiveUploaders.size() ? kMaxActiveUploaders - PRUint32(mActiveUploaders.size()) : 0;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Starting %u queued uploaders", free);
  if (free == 0) return NS_OK;
  nsCOMPtr<ovIResourceQuery> query;
  nsresult rv = NewQuery(getter_AddRefs(query), OV_EXTSTORAGE_UPLOAD_QUEUED);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> queued;
  rv = mDatabase->ExecuteQuery(query, getter_AddRefs(queued));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  while (free > 0 && NS_SUCCEEDED(queued->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = queued->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
    if (!resource) continue;
    const nsCString id = IdOf(resource);
    // A stop made by RemoveUploader puts the record back to queued and leads here through
    // onUploaderFinished. Without this test the upload that is being removed would start again.
    if (mRemoving.count(std::string(id.get()))) continue;
    nsCOMPtr<ovIExternalStorageUploader> uploader;
    rv = CreateUploader(resource, getter_AddRefs(uploader));
    // A failed record uses up no slot: with two slots free and A, B and C queued, a failure at A
    // still lets B and C start. A stays queued and is tried again in the next round.
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "CreateUploader(..) for uploader resource %s failed with 0x%08x",
                   id.get(), static_cast<unsigned>(rv));
      continue;
    }
    rv = StartUploader(uploader, resource);
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "StartUploader(..) for uploader resource %s failed with 0x%08x",
                   id.get(), static_cast<unsigned>(rv));
      continue;
    }
    --free;
  }
  if (free > 0)
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Unable to start predetermined number of uploaders, %u left", free);
  return NS_OK;
}

// Works in three steps: record the outcome under mLock, tell the observer without it, then fill
// free slots. The uploader is not taken out of mActiveUploaders here; a finished one holds its
// slot until RemoveUploader is called for it or the queue goes offline.
NS_IMETHODIMP ovExternalStorageUploadersQueue::onUploaderFinished(ovIExternalStorageUploader* aUploader,
                                                                  nsresult aResult) {
  NS_ENSURE_ARG_POINTER(aUploader);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Uploader %p finished with result 0x%08x", static_cast<void*>(aUploader),
              static_cast<unsigned>(aResult));
  nsresult rv = EnsureServices();
  NS_ENSURE_SUCCESS(rv, rv);
  // Keeps the uploader alive to the end: a RemoveUploader call made during the notification drops
  // the queue's own reference.
  nsCOMPtr<ovIExternalStorageUploader> grip(aUploader);
  {
    ovMutexLock lock(mLock);
    nsCOMPtr<ovIResource> resource;
    rv = aUploader->GetResource(getter_AddRefs(resource));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(resource, NS_ERROR_UNEXPECTED);
    // A stop is not an outcome, so the record goes back to queued and can run again. Success and
    // the other errors alike end as finished; ProcessResult tells them apart.
    const PRInt64 state =
        aResult == OV_ERROR_EXTSTORAGE_STOPPED ? OV_EXTSTORAGE_UPLOAD_QUEUED : OV_EXTSTORAGE_UPLOAD_FINISHED;
    rv = resource->SetInt64Property(nsCString("State"), state);
    NS_ENSURE_SUCCESS(rv, rv);
    // Zero-extended: a failure is stored as a positive number.
    rv = resource->SetInt64Property(nsCString("ProcessResult"), PRInt64(PRUint32(aResult)));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The observer hears only of uploads that are over, not of stopped ones. If it fails, that is
  // just logged: the outcome is already recorded, and RepostFinished repeats the notification at
  // the next work-online while the record exists.
  if (aResult != OV_ERROR_EXTSTORAGE_STOPPED) {
    rv = NotifyObserverOfFinish(aUploader, aResult);
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "%p OnUploadFinished() failed with 0x%08x",
                   static_cast<void*>(aUploader), static_cast<unsigned>(rv));
  }
  ovMutexLock lock(mLock);
  return StartQueuedUploaders();
}

// The observer comes from the uploader itself, so this also serves the objects that RepostFinished
// rebuilds from records. Call it without mLock: an observer that answers with RemoveUploader needs
// that lock.
nsresult ovExternalStorageUploadersQueue::NotifyObserverOfFinish(ovIExternalStorageUploader* aUploader,
                                                                 nsresult aResult) {
  nsCOMPtr<ovIExternalStorageObserver> observer;
  nsresult rv = aUploader->GetObserver(getter_AddRefs(observer));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(observer, NS_ERROR_UNEXPECTED);
  return observer->OnUploadFinished(aUploader, aResult);
}

// Stops the uploader if it runs, takes it off the list and deletes its record. It also accepts a
// finished uploader that is not in the list, such as one rebuilt by RepostFinished. For a record
// that is still queued StopUploader returns an error, and list and record stay as they are.
NS_IMETHODIMP ovExternalStorageUploadersQueue::RemoveUploader(ovIExternalStorageUploader* aUploader) {
  NS_ENSURE_ARG_POINTER(aUploader);
  nsresult rv = EnsureServices();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIExternalStorageUploader> grip(aUploader);
  nsCOMPtr<ovIResource> resource;
  rv = aUploader->GetResource(getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(resource, NS_ERROR_UNEXPECTED);
  const std::string id(IdOf(resource).get());
  {
    // The mark has to be in place before the stop, because the stop itself can trigger a new round
    // of starts.
    ovMutexLock lock(mLock);
    mRemoving.insert(id);
  }
  // Without the lock: a running uploader reports its stop back into the
  // queue, which takes it.
  rv = StopUploader(aUploader, resource);
  ovMutexLock lock(mLock);
  // Cleared under the lock that also covers Unpersist, so no other round can find the record
  // queued and unmarked in between. It is cleared before rv is checked, or a failed stop would
  // leave the mark behind and the record would be skipped in later rounds.
  mRemoving.erase(id);
  NS_ENSURE_SUCCESS(rv, rv);
  auto it = std::find(mActiveUploaders.begin(), mActiveUploaders.end(), aUploader);
  if (it != mActiveUploaders.end()) {
    mActiveUploaders.erase(it);
  } else {
    PRUint16 state = 0;
    aUploader->GetState(&state);
    // A finished uploader may rightly be missing, as those from RepostFinished are not added to
    // the list; for other states the gap is worth a warning.
    if (state != OV_EXTSTORAGE_UPLOAD_FINISHED)
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Uploader %p not found in mActiveUploaders",
                     static_cast<void*>(aUploader));
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Removing uploader %p with resource %s", static_cast<void*>(aUploader),
              id.c_str());
  rv = mDataSource->Unpersist(resource);
  NS_ENSURE_SUCCESS(rv, rv);
  // The slot it held may start the next one.
  return StartQueuedUploaders();
}

// Brings a started upload back to queued. A finished one is left alone with NS_OK; other states,
// queued included, give NS_ERROR_UNEXPECTED. Call it without mLock, as Stop can report back into
// the queue.
nsresult ovExternalStorageUploadersQueue::StopUploader(ovIExternalStorageUploader* aUploader, ovIResource* aResource) {
  PRInt64 state = 0;
  nsresult rv = aResource->GetInt64Property(nsCString("State"), &state);
  NS_ENSURE_SUCCESS(rv, rv);
  if (state == OV_EXTSTORAGE_UPLOAD_STARTED) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Stopping uploader %p", static_cast<void*>(aUploader));
    rv = aUploader->Stop();
    NS_ENSURE_SUCCESS(rv, rv);
    // Written here as well as in onUploaderFinished, so the record ends up queued whether or not
    // the uploader reported its stop during the call.
    rv = aResource->SetInt64Property(nsCString("State"), OV_EXTSTORAGE_UPLOAD_QUEUED);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  if (state == OV_EXTSTORAGE_UPLOAD_FINISHED) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Uploader %p already finished, no need to stop it",
                static_cast<void*>(aUploader));
    return NS_OK;
  }
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Uploader %p should be started or finished but is in unexpected state %u",
               static_cast<void*>(aUploader), static_cast<unsigned>(state));
  return NS_ERROR_UNEXPECTED;
}

// --- share listener ---

NS_IMETHODIMP ovExternalStorageUploadersQueue::OnBegin(nsISupports*, PRInt64) { return NS_OK; }

NS_IMETHODIMP ovExternalStorageUploadersQueue::OnProgress(nsISupports*, nsISupports*, PRInt64, PRInt64) {
  return NS_OK;
}

NS_IMETHODIMP ovExternalStorageUploadersQueue::OnFinish(nsISupports* aShare, nsISupports*, nsresult aCondition) {
  if (NS_FAILED(aCondition)) {
    // A share fails when one peer's unit failed, after its mail told the
    // e-mail recipients to fetch the files: they still get them.
    nsCOMPtr<ovIUriShare> share = do_QueryInterface(aShare);
    PRBool mailSent = PR_FALSE;
    // If the object is no share, or its mail state cannot be read, the mail counts as not sent.
    // Such a failed share uploads nothing and is answered with NS_OK.
    if (!share || NS_FAILED(share->GetShareMailSent(&mailSent)) || !mailSent) return NS_OK;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Share failed with 0x%08x after its mail went out, uploading anyway",
                static_cast<unsigned>(aCondition));
  }
  nsresult rv = ShareEnded(aShare);
  if (NS_FAILED(rv)) LogFailure(rv);
  return rv;
}

// Goes from the share to its message, reads the recipients from the message's metadata, and
// enqueues the attached files if at least one recipient is e-mail-only. Records are made per file
// and not per recipient, so one such recipient is enough and the search stops there.
nsresult ovExternalStorageUploadersQueue::ShareEnded(nsISupports* aShare) {
  nsresult rv;
  nsCOMPtr<ovIUriShare> share = do_QueryInterface(aShare, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = EnsureServices();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> message;
  rv = share->GetMessage(getter_AddRefs(message));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(message, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResource> metadata;
  rv = message->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(metadata, NS_ERROR_UNEXPECTED);
  std::vector<nsCString> peerIds;
  rv = mDataSource->GetValueList(metadata, nsCString("Share"), peerIds);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPeerAdapter> peers = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  bool emailOnly = false;
  for (const nsCString& id : peerIds) {
    nsCOMPtr<ovIResource> peer;
    rv = mDatabase->GetResource(id, getter_AddRefs(peer));
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool only = PR_FALSE;
    rv = peers->IsEmailOnly(peer, &only);
    NS_ENSURE_SUCCESS(rv, rv);
    if (only) {
      emailOnly = true;
      break;
    }
  }
  if (!emailOnly) return NS_OK;
  nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> attachments;
  rv = message->GetChild(nsCString(OV_RESOURCE_NS), nsCString("Attachments"), getter_AddRefs(attachments));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(attachments, NS_ERROR_UNEXPECTED);
  // Nested: the files of a shared folder are uploaded as well.
  nsCOMPtr<nsISimpleEnumerator> items;
  rv = attachments->GetReferencedResources(nsCString("Item"), PR_TRUE, getter_AddRefs(items));
  NS_ENSURE_SUCCESS(rv, rv);
  // A file whose upload cannot start now keeps its record queued; the
  // files after it are still recorded.
  nsresult first = NS_OK;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(items->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = items->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> item = do_QueryInterface(next);
    if (!item) continue;
    PRBool isFile = PR_FALSE;
    rv = descriptions->IsResourceOfType(item, nsCString("File"), &isFile);
    NS_ENSURE_SUCCESS(rv, rv);
    // Passes over whatever else the recursive listing returns that is not a file.
    if (!isFile) continue;
    PRInt64 size = 0;
    rv = item->GetInt64Property(nsCString("Size"), &size);
    NS_ENSURE_SUCCESS(rv, rv);
    // An empty file has no content to upload, so it gets no record.
    if (size == 0) continue;
    rv = Enqueue(nsCString(OV_EXTERNALSTORAGE_TYPE_S3), item, message);
    if (NS_FAILED(rv)) {
      LogFailure(rv);
      // The first error is the one returned: if the second and fourth of five files fail here, all
      // five are still tried and the second one's code comes back.
      if (NS_SUCCEEDED(first)) first = rv;
    }
  }
  return first;
}

// --- recovery and stop ---

bool ovExternalStorageUploadersQueue::HoldsActive(const nsACString& aId) {
  // Compares ids, not pointers, since a query can deliver a different object for the same record.
  // It walks mActiveUploaders, so the caller holds mLock.
  for (const nsCOMPtr<ovIExternalStorageUploader>& uploader : mActiveUploaders) {
    nsCOMPtr<ovIResource> resource;
    if (NS_SUCCEEDED(uploader->GetResource(getter_AddRefs(resource))) && IdOf(resource).Equals(aId)) return true;
  }
  return false;
}

// Notifies again for each finished record that still exists. Records are deleted only in
// RemoveUploader, so one found here was never removed after its upload ended. An observer can
// therefore hear of the same upload more than once. Call it without mLock, as for
// NotifyObserverOfFinish.
nsresult ovExternalStorageUploadersQueue::RepostFinished() {
  nsCOMPtr<ovIResourceQuery> query;
  nsresult rv = NewQuery(getter_AddRefs(query), OV_EXTSTORAGE_UPLOAD_FINISHED);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> finished;
  rv = mDatabase->ExecuteQuery(query, getter_AddRefs(finished));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  while (true) {
    rv = finished->HasMoreElements(&more);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!more) break;
    nsCOMPtr<nsISupports> next;
    rv = finished->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
    if (!resource) continue;
    const nsCString id = IdOf(resource);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Reposting notification about uploader for resource %s that had finished",
                id.get());
    PRInt64 result = 0;
    rv = resource->GetInt64Property(nsCString("ProcessResult"), &result);
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN,
                   "Retreival of ProcessResult property from Uploader resource %s failed with 0x%08x", id.get(),
                   static_cast<unsigned>(rv));
      continue;
    }
    nsCOMPtr<ovIExternalStorageUploader> uploader;
    // Made for the notification alone: it is neither started nor put in mActiveUploaders, so it
    // takes no slot.
    rv = CreateUploader(resource, getter_AddRefs(uploader));
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "CreateUploader() for uploader resource %s failed with 0x%08x",
                   id.get(), static_cast<unsigned>(rv));
      continue;
    }
    // Undoes the widening from onUploaderFinished: the failure 0x80004005 is stored as 2147500037,
    // and the low 32 bits of that number are 0x80004005 again.
    rv = NotifyObserverOfFinish(uploader, static_cast<nsresult>(PRUint32(PRUint64(result) & 0xFFFFFFFFu)));
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN,
                   "NotifyUploaderObserverOfFinish() for uploader resource %s failed with 0x%08x", id.get(),
                   static_cast<unsigned>(rv));
  }
  return NS_OK;
}

// Puts started records that have no uploader here back to queued, such as those left when the
// program ended during an upload. StartQueuedUploaders looks for queued records alone, so these
// would otherwise not run again, and CountStarted would keep counting them against the limit. The
// caller holds mLock.
nsresult ovExternalStorageUploadersQueue::SanitizeStarted() {
  nsCOMPtr<ovIResourceQuery> query;
  nsresult rv = NewQuery(getter_AddRefs(query), OV_EXTSTORAGE_UPLOAD_STARTED);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> started;
  rv = mDatabase->ExecuteQuery(query, getter_AddRefs(started));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  while (true) {
    rv = started->HasMoreElements(&more);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!more) break;
    nsCOMPtr<nsISupports> next;
    rv = started->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
    if (!resource) continue;
    const nsCString id = IdOf(resource);
    // One still running here is no leftover of a restart: started it stays,
    // or it would be started twice.
    if (HoldsActive(id)) continue;
    rv = resource->SetInt64Property(nsCString("State"), OV_EXTSTORAGE_UPLOAD_QUEUED);
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Set of State property of uploader resource %s failed with 0x%08x",
                   id.get(), static_cast<unsigned>(rv));
      continue;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Changed state of uploader resource %s from started to queued", id.get());
  }
  return NS_OK;
}

nsresult ovExternalStorageUploadersQueue::OnWorkOnline() {
  nsresult rv = EnsureServices();
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // Cleared first, because StartQueuedUploaders does nothing while it is set, also when a
    // RemoveUploader call during the reposting leads there.
    mOffline = false;
  }
  // Comes before the queue is refilled, so that an observer can remove its finished uploads first
  // and free their slots.
  rv = RepostFinished();
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Sanitizing persisted uploader states");
  // One lock covers both steps. Sanitizing has to come first, so that the leftovers are among the
  // queued records this round can start.
  ovMutexLock lock(mLock);
  rv = SanitizeStarted();
  NS_ENSURE_SUCCESS(rv, rv);
  return StartQueuedUploaders();
}

nsresult ovExternalStorageUploadersQueue::OnWorkOffline() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Stopping all active uploaders");
  std::vector<nsCOMPtr<ovIExternalStorageUploader>> stopping;
  {
    ovMutexLock lock(mLock);
    // Set before the stops: each stop can report to onUploaderFinished, whose StartQueuedUploaders
    // would otherwise start new uploads at once.
    mOffline = true;
    // Moving the list into a local lets the loop run without mLock while the uploaders stay
    // referenced. It also empties mActiveUploaders, so that the next work-online starts with all
    // slots free.
    stopping.swap(mActiveUploaders);
  }
  for (const nsCOMPtr<ovIExternalStorageUploader>& uploader : stopping) {
    nsCOMPtr<ovIResource> resource;
    nsresult rv = uploader->GetResource(getter_AddRefs(resource));
    // An uploader that cannot name its record is logged and passed over, so the ones after it are
    // still stopped.
    if (NS_FAILED(rv) || !resource) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "%p GetResource() failed with 0x%08x",
                   static_cast<void*>(uploader.get()), static_cast<unsigned>(rv));
      continue;
    }
    // A finished uploader that was still in the list keeps its finished record, which the next
    // work-online reports again.
    rv = StopUploader(uploader, resource);
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "StopUploader() failed with 0x%08x", static_cast<unsigned>(rv));
  }
  return NS_OK;
}
