/*
 * Answers HTTP requests for the data of one published File, found by its hash, on behalf of peers
 * with an identity. HandleFirstRequest looks the File up and stores it, then ServeRequest picks
 * the validated run of bytes to send, adds its digest, attaches the body and sends the answer.
 * Upload monitors are kept per connection until OnChannelClosed stops them. Each served request
 * restarts an inactivity timer; when it fires, OnTimer takes the protocol out of the service's
 * table and closes the shared cache reader. mLock guards the shared members, and calls into other
 * components are made outside it.
 */
#include "ovHttpPublishProtocol.h"

#include <new>
#include <string>

#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsMemory.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "nsServiceManagerUtils.h"
#include "ovIDataValidity.h"
#include "ovIDatabaseService.h"
#include "ovIHashUtil.h"
#include "ovIHexConverter.h"
#include "ovILocalDataCacheManager.h"
#include "ovIPeerIdentification.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "ovLog.h"
#include "protocol/src/ovHttpDataRange.h"
#include "protocol/src/ovHttpPublishService.h"
#include "protocol/src/ovSourceClock.h"
#include "resource/src/ovResourceQuery.h"

#define OV_LOG_MODULE "http_upload"

namespace {

// Algorithm number handed to ovIHashUtil::Init for the digest that goes into "Content-MD5".
const PRUint32 kHashMD5 = 2;

// Reads the peer's id from the security object of the connection. A connection whose security
// object does not offer ovIPeerIdentification fails here, just as one with an empty id does, so
// callers can rely on a non-empty name after success.
nsresult PeerOf(ovIHttpServerChannel* aChannel, nsACString& aPeer) {
  nsCOMPtr<nsISupports> security;
  nsresult rv = aChannel->GetPeerSecurity(getter_AddRefs(security));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPeerIdentification> identification = do_QueryInterface(security, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = identification->GetPeerId(aPeer);
  NS_ENSURE_SUCCESS(rv, rv);
  // Data goes only to an identified peer: a connection without a
  // certificate has no name.
  NS_ENSURE_TRUE(!aPeer.IsEmpty(), NS_ERROR_NOT_AVAILABLE);
  return NS_OK;
}

// SendResponse comes last, so headers, body stream and close listener must be set on the channel
// before this is called. aText is wrapped without a copy; the callers here pass string literals.
// The results of the three calls are not reported.
void Answer(ovIHttpServerChannel* aChannel, PRInt32 aStatus, const char* aText) {
  aChannel->SetResponseStatus(aStatus);
  aChannel->SetResponseStatusText(nsDependentCString(aText));
  aChannel->SendResponse();
}

}  // namespace

NS_IMPL_ISUPPORTS2(ovHttpPublishProtocol, ovITimerCallback, ovIHttpServerChannelCloseListener)

ovHttpPublishProtocol::ovHttpPublishProtocol(const nsACString& aTableKey, ovHttpPublishService* aService)
    : mTableKey(aTableKey), mService(aService) {}

// The members are moved into locals declared before the lock, and the lock is released before
// those locals go, so the references to monitors, channels and service are dropped outside mLock.
ovHttpPublishProtocol::~ovHttpPublishProtocol() {
  decltype(mMonitors) monitors;
  nsRefPtr<ovHttpPublishService> service;
  ovMutexLock lock(mLock);
  monitors.swap(mMonitors);
  service = mService;
  mService = nullptr;
  lock.Unlock();
}

// Counts connections that have a monitor. An entry stays after its answer is sent and leaves the
// map when OnChannelClosed is called for its channel.
size_t ovHttpPublishProtocol::MonitorCount() {
  ovMutexLock lock(mLock);
  return mMonitors.size();
}

// Returns NS_OK also when the answer was a 404, because the request has then been dealt with. An
// error return from the peer check means that nothing was sent on the channel. The key and value
// are stored first because ServeRequest logs them.
nsresult ovHttpPublishProtocol::HandleFirstRequest(ovIHttpServerChannel* aChannel, const nsACString& aKey,
                                                   const nsACString& aValue) {
  NS_ENSURE_ARG_POINTER(aChannel);
  {
    ovMutexLock lock(mLock);
    mQueryKey = aKey;
    mQueryValue = aValue;
  }
  OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_SKIN, aChannel, "httpChannel");
  nsCString peer;
  nsresult rv = PeerOf(aChannel, peer);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource;
  rv = FindPublishedFile(aValue, getter_AddRefs(resource));
  // Every failure of the lookup ends in a 404, whether the hex text was malformed, a service was
  // unavailable or no File matched; the log line keeps the real result code.
  if (NS_FAILED(rv)) {
    Answer(aChannel, 404, "Not Found");
    const nsCString key(aKey), value(aValue);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                "Peer %s requested a resource data by %s=%s but the resource was not found in the database, result "
                "0x%08x",
                peer.get(), key.get(), value.get(), static_cast<unsigned>(rv));
    OV_LOG_SPLIT(OV_LOG_MODULE, OV_LOG_SKIN, aChannel, "httpChannel");
    return NS_OK;
  }
  {
    // ServeRequest takes the File from mResource and fails with NS_ERROR_UNEXPECTED while it is
    // null, so this has to be stored before the call.
    ovMutexLock lock(mLock);
    mResource = resource;
  }
  PRBool added = PR_FALSE;
  rv = ServeRequest(aChannel, &added);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set only when data was really served. A request refused for its range leaves it false, and the
  // protocol is then not put in the service's table. The service pointer is copied under the lock
  // and called outside it; it is null once OnTimer has run.
  if (added) {
    nsRefPtr<ovHttpPublishService> service;
    {
      ovMutexLock lock(mLock);
      service = mService;
    }
    if (service) {
      rv = service->AddProtocol(mTableKey, this);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return NS_OK;
}

// Asks the database for a File whose Hash equals the decoded bytes of aHex and whose metadata has
// IsPublished set. The first result that is an ovIResource is handed over with a reference the
// caller must release; on failure *aResult is left untouched.
nsresult ovHttpPublishProtocol::FindPublishedFile(const nsACString& aHex, ovIResource** aResult) {
  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  rv = OV_NewResourceQueryOfType(descriptions, NS_LITERAL_CSTRING("File"), getter_AddRefs(query),
                                 getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIQueryClause> metadata;
  rv = root->CreateMetadataSubquery(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  // Keeps Files that are not marked as published out of the result: without this condition,
  // knowing a hash would be enough to be served the data.
  rv = metadata->AddBoolCondition(NS_LITERAL_CSTRING("IsPublished"), OV_QUERY_EQUAL, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHexConverter> hex = do_GetService(OV_HEXCONVERTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> bytes;
  rv = hex->DecodeToStorage(aHex, getter_AddRefs(bytes));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = root->AddBinaryCondition(NS_LITERAL_CSTRING("Hash"), OV_QUERY_EQUAL, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> found;
  rv = database->ExecuteQuery(query, getter_AddRefs(found));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  while (found && NS_SUCCEEDED(found->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(found->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
    if (resource) {
      *aResult = resource.forget().take();
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

// Serves one request for the File in mResource. *aAdded becomes true only at the very end, so
// NS_OK with a false *aAdded means that an error status was sent instead of data.
nsresult ovHttpPublishProtocol::ServeRequest(ovIHttpServerChannel* aChannel, PRBool* aAdded) {
  NS_ENSURE_ARG_POINTER(aChannel);
  NS_ENSURE_ARG_POINTER(aAdded);
  *aAdded = PR_FALSE;
  nsCOMPtr<ovIResource> resource;
  nsCString key, value;
  {
    ovMutexLock lock(mLock);
    resource = mResource;
    key = mQueryKey;
    value = mQueryValue;
  }
  NS_ENSURE_TRUE(resource, NS_ERROR_UNEXPECTED);
  nsCString peer;
  nsresult rv = PeerOf(aChannel, peer);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovILocalDataCacheManager> caches = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIFileCache> cache;
  rv = caches->GetDataCacheAs(resource, getter_AddRefs(cache));
  NS_ENSURE_SUCCESS(rv, rv);

  PRUint64 first = 0, length = 0;
  PRBool partial = PR_FALSE, hadRange = PR_FALSE;
  rv = ParseRange(cache, aChannel, &first, &length, &partial, &hadRange);
  if (NS_FAILED(rv)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                "Peer %s requested a resource data chunk by %s=%s but it is not localy present, rv=0x%08x", peer.get(),
                key.get(), value.get(), static_cast<unsigned>(rv));
    // A request that named a range gets 416 and one without gets 404. This path returns before the
    // timer code, so a refused request does not prolong the protocol's life.
    Answer(aChannel, hadRange ? 416 : 404, "Requested Range Not Satisfiable");
    OV_LOG_SPLIT(OV_LOG_MODULE, OV_LOG_SKIN, aChannel, "httpChannel");
    return NS_OK;
  }

  nsCOMPtr<nsIInputStream> digestReader;
  rv = OpenRange(cache, first, length, getter_AddRefs(digestReader));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SetContentMD5(aChannel, digestReader);
  // A failed digest is only logged and the transfer goes on; the body does not depend on the
  // header.
  if (NS_FAILED(rv))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Content-MD5 could not be generated, 0x%08x",
                 static_cast<unsigned>(rv));
  digestReader->Close();
  // Hashing has read the first stream to its end, so the body needs a second stream over the same
  // window.
  nsCOMPtr<nsIInputStream> body;
  rv = OpenRange(cache, first, length, getter_AddRefs(body));
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Uploading resource data (%llu-%llu) queried by %s=%s to peer %s",
              static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + length - 1), key.get(),
              value.get(), peer.get());

  rv = aChannel->SetResponseStream(body, nsCString(), static_cast<PRInt64>(length));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aChannel->SetCloseListener(this);
  NS_ENSURE_SUCCESS(rv, rv);
  // The monitor is in place before the answer goes, so that a close of the
  // connection right after it finds the transfer to stop.
  nsCOMPtr<ovIUploadMonitor> monitor;
  (void)GetMonitor(aChannel, peer, getter_AddRefs(monitor));
  Answer(aChannel, partial ? 206 : 200, "OK");
  OV_LOG_SPLIT(OV_LOG_MODULE, OV_LOG_SKIN, aChannel, "httpChannel");

  // Restarts the inactivity period: the previous timer is swapped out under the lock and cancelled
  // outside it, then a new one is scheduled. The time is counted from the latest served request.
  nsCOMPtr<ovITimerHandle> old;
  {
    ovMutexLock lock(mLock);
    old.swap(mTimer);
  }
  if (old) old->Cancel();
  nsCOMPtr<ovITimerHandle> timer;
  rv = ovSourceClock::Get()->Schedule(kInactivityMs, NS_CURRENT_EVENTQ, this, kTimerName, getter_AddRefs(timer));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mTimer = timer;
  }

  if (monitor) {
    PRUint64 position = 0;
    nsCString valid;
    // The peer may report a position in "OV-data-valid". A missing header or one that is not a
    // number counts as 0, and position is set again because a failed parse might have changed it.
    if (NS_FAILED(aChannel->GetRequestHeader(NS_LITERAL_CSTRING("OV-data-valid"), valid)) ||
        !ovHttpDataRange::ParseNumber(std::string_view(valid.BeginReading(), valid.Length()), position))
      position = 0;
    monitor->OnProgress(position);
  }
  *aAdded = PR_TRUE;
  return NS_OK;
}

// Picks the window to serve and, when it is partial, sets "Content-range" on the channel.
// *aHadRange is written before ServedWindow can fail, since ServeRequest needs it to choose
// between 416 and 404.
nsresult ovHttpPublishProtocol::ParseRange(ovIFileCache* aCache, ovIHttpServerChannel* aChannel, PRUint64* aFirst,
                                           PRUint64* aLength, PRBool* aPartial, PRBool* aHadRange) {
  nsCOMPtr<ovIDataValidity> map;
  nsresult rv = aCache->GetValidity(getter_AddRefs(map));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString range;
  const bool hadRange = NS_SUCCEEDED(aChannel->GetRequestHeader(NS_LITERAL_CSTRING("Range"), range));
  *aHadRange = hadRange ? PR_TRUE : PR_FALSE;
  nsCString header;
  rv = ServedWindow(map, hadRange ? &range : nullptr, aFirst, aLength, aPartial, header);
  if (NS_FAILED(rv)) return rv;
  if (*aPartial) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Sending Content-range: %s", header.get());
    aChannel->SetResponseHeader(NS_LITERAL_CSTRING("Content-range"), header, PR_FALSE);
  }
  return NS_OK;
}

// Narrows the requested window to the first validated run that the map reports in it, so bytes not
// yet validated are not offered. Outputs are written only on success, apart from aContentRange,
// which is emptied at the start and stays empty for a full answer.
nsresult ovHttpPublishProtocol::ServedWindow(ovIDataValidity* aMap, const nsACString* aRange, PRUint64* aFirst,
                                             PRUint64* aLength, PRBool* aPartial, nsACString& aContentRange) {
  if (!aMap) return NS_ERROR_INVALID_POINTER;
  aContentRange.Truncate();
  PRUint64 fileLength = 0;
  nsresult rv = aMap->GetLength(&fileLength);
  if (NS_FAILED(rv)) return rv;
  PRUint64 first = 0, length = 0;
  std::string_view text;
  if (aRange) text = std::string_view(aRange->BeginReading(), aRange->Length());
  rv = ovHttpDataRange::RequestWindow(aRange ? &text : nullptr, fileLength, first, length);
  if (NS_FAILED(rv)) return rv;
  // Any request with a range is answered as partial, even when that range covers the whole file.
  PRBool partial = aRange ? PR_TRUE : PR_FALSE;
  PRUint64* offsets = nullptr;
  PRUint64* lengths = nullptr;
  PRUint32 count = 0;
  rv = aMap->GetRanges(first, length, ovIDataValidity::STATE_VALIDATED, &offsets, &lengths, &count);
  if (NS_FAILED(rv)) return rv;
  if (count == 0) {
    nsMemory::Free(offsets);
    nsMemory::Free(lengths);
    return NS_ERROR_NOT_AVAILABLE;
  }
  // Only the first run is served; the requester learns from "Content-range" what it got and has to
  // ask again for the rest. The values are copied out because both arrays are freed next.
  const PRUint64 runFirst = offsets[0], runLength = lengths[0];
  nsMemory::Free(offsets);
  nsMemory::Free(lengths);
  // Also turns a request without a range into a partial one when the run falls short. For a
  // 1000-byte file with a window of 0 and 1000 and a first run of 0 and 600, the lengths differ,
  // so the header becomes "bytes 0-599/1000" and the status 206.
  if (runFirst != first || runLength != length) partial = PR_TRUE;
  if (partial) {
    // Three 64-bit numbers take at most 20 digits each, so the text needs up to 69 bytes with its
    // terminator and fits. The last position is inclusive, hence the minus one.
    char header[96];
    snprintf(header, sizeof header, "bytes %llu-%llu/%llu", static_cast<unsigned long long>(runFirst),
             static_cast<unsigned long long>(runFirst + runLength - 1), static_cast<unsigned long long>(fileLength));
    aContentRange.Assign(header);
  }
  *aFirst = runFirst;
  *aLength = runLength;
  *aPartial = partial;
  return NS_OK;
}

// Gives out a stream over aLength bytes from aFirst, cloned from one reader that is opened on
// first use and shared by later requests until OnTimer closes it. The caller owns the returned
// stream.
nsresult ovHttpPublishProtocol::OpenRange(ovIFileCache* aCache, PRUint64 aFirst, PRUint64 aLength,
                                          nsIInputStream** aResult) {
  nsCOMPtr<ovIInputStreamSynchronizer> root;
  {
    ovMutexLock lock(mLock);
    root = mCacheReader;
  }
  nsresult rv;
  if (!root) {
    nsCOMPtr<nsIInputStream> stream;
    rv = aCache->OpenInputStream(0, getter_AddRefs(stream));
    NS_ENSURE_SUCCESS(rv, rv);
    root = do_QueryInterface(stream, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = root->Open();
    NS_ENSURE_SUCCESS(rv, rv);
    // The reader was opened outside the lock, so another call may have stored one meanwhile. The
    // stored one wins, which keeps a single shared root for OnTimer to close.
    ovMutexLock lock(mLock);
    if (mCacheReader)
      root = mCacheReader;
    else
      mCacheReader = root;
  }
  nsCOMPtr<ovIInputStreamSynchronizer> clone;
  rv = root->Clone(static_cast<PRInt64>(aFirst), static_cast<PRInt64>(aLength), getter_AddRefs(clone));
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = clone.forget().take();
  return NS_OK;
}

// The digest covers exactly the bytes aReader yields, which is the window being sent and not the
// whole file, so the receiver can check it against the body alone. It must run before the response
// is sent.
nsresult ovHttpPublishProtocol::SetContentMD5(ovIHttpServerChannel* aChannel, nsIInputStream* aReader) {
  nsresult rv;
  nsCOMPtr<ovIHashUtil> hasher = do_CreateInstance(OV_HASHUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 digestLength = 0;
  rv = hasher->Init(kHashMD5, &digestLength);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hasher->UpdateFromStream(aReader);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint8 digest[64];
  // Finish is given no buffer size, so the length that Init reported has to be checked before it
  // writes. An MD5 digest takes 16 of the 64 bytes.
  NS_ENSURE_TRUE(digestLength <= sizeof digest, NS_ERROR_UNEXPECTED);
  rv = hasher->Finish(digest);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string text = ovHttpDataRange::DigestText(digest, digestLength);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Setting Content-MD5: %s", text.c_str());
  rv = aChannel->SetResponseHeader(NS_LITERAL_CSTRING("Content-MD5"), nsCString(text.c_str()), PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Returns the connection's monitor with a reference for the caller, creating it on the first
// request; further requests on the same channel share it.
nsresult ovHttpPublishProtocol::GetMonitor(ovIHttpServerChannel* aChannel, const nsACString& aPeer,
                                           ovIUploadMonitor** aResult) {
  nsCOMPtr<ovIResource> resource;
  {
    ovMutexLock lock(mLock);
    auto found = mMonitors.find(aChannel);
    if (found != mMonitors.end()) {
      NS_ADDREF(*aResult = found->second.second);
      return NS_OK;
    }
    resource = mResource;
  }
  nsresult rv;
  nsCOMPtr<ovIUploadMonitorFactory> factory = do_GetService(OV_RESOURCEUPLOADMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUploadMonitor> monitor;
  rv = factory->CreateMonitor(resource, aPeer, getter_AddRefs(monitor));
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_SKIN, monitor.get(), "monitor");
  ovMutexLock lock(mLock);
  // The factory ran outside the lock, so the slot is checked again and an entry made meanwhile is
  // kept. Storing the channel beside the monitor keeps it alive as long as the entry exists.
  auto& slot = mMonitors[aChannel];
  if (!slot.second) slot = {aChannel, monitor};
  NS_ADDREF(*aResult = slot.second);
  return NS_OK;
}

// A channel without an entry is ignored, so a repeated close does no harm. The entry is removed
// under the lock before OnStop is called outside it, which means a monitor is stopped once at
// most.
NS_IMETHODIMP ovHttpPublishProtocol::OnChannelClosed(ovIHttpServerChannel* aChannel) {
  std::pair<nsCOMPtr<ovIHttpServerChannel>, nsCOMPtr<ovIUploadMonitor>> entry;
  {
    ovMutexLock lock(mLock);
    auto found = mMonitors.find(aChannel);
    if (found == mMonitors.end()) return NS_OK;
    entry = found->second;
    mMonitors.erase(found);
  }
  if (entry.second) entry.second->OnStop();
  return NS_OK;
}

// Ends the protocol after the inactivity period. Service and reader are detached under the lock
// first, so a second run would find neither; the table entry is then removed and the shared reader
// closed outside the lock.
NS_IMETHODIMP ovHttpPublishProtocol::OnTimer(const char*, nsISupports*) {
  nsRefPtr<ovHttpPublishService> service;
  nsCOMPtr<ovIInputStreamSynchronizer> reader;
  {
    ovMutexLock lock(mLock);
    service = mService;
  mService = nullptr;
    reader.swap(mCacheReader);
    mTimer = nullptr;
  }
  nsCOMPtr<ovITimerCallback> keep(this);  // the table may hold the last reference
  if (service) service->RemoveProtocol(mTableKey, this);
  if (reader) reader->CloseRoot();
  return NS_OK;
}
