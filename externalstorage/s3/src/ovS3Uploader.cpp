/*
 * Uploads one File, encrypted, to the object store by HTTP PUT. Start asks the manager client for
 * a token, which comes back through OnCallComplete to OnToken; that opens the channel, hooks up
 * progress and starts the request. The channel's events then lead to OnStopRequest. The ways to
 * end meet in Finish, which acts once after Init and reports to the uploaders' queue. mLock guards
 * the finished and stopped flags and the upload monitor, and is released before other objects are
 * called.
 */
#include "externalstorage/s3/src/ovS3Uploader.h"

#include <algorithm>

#include "externalstorage/s3/src/ovS3Token.h"
#include "nsComponentManagerUtils.h"
#include "nsIBufferedInputStream.h"
#include "nsIEventQueueService.h"
#include "nsIFile.h"
#include "nsIFileInputStream.h"
#include "nsIIOService.h"
#include "nsIProxyObjectManager.h"
#include "nsIURI.h"
#include "nsIUploadChannel.h"
#include "nsNetCID.h"
#include "nsServiceManagerUtils.h"
#include "ovExternalStorageErrors.h"
#include "ovIDatabaseService.h"
#include "ovIExternalSource.h"
#include "ovIFileAdapter.h"
#include "ovIResource.h"
#include "ovIResourceUploadManager.h"
#include "ovIS3ManagerClientService.h"
#include "ovISymetricEncryptionStream.h"
#include "ovISymetricKey.h"
#include "ovIUserCredentials.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "extstorage"

namespace {

// The size of the reads made from the encryption stream, not a limit on the upload.
constexpr PRUint32 kUploadBufferSize = 8192;

nsCString IdOf(ovIResource* aResource) {
  nsCString id;
  if (aResource) aResource->GetId(id);
  return id;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovS3Uploader, ovIExternalStorageUploader, ovIAsyncCallListener, nsIStreamListener,
                  nsIRequestObserver, nsIHttpEventSink, nsIInterfaceRequestor, nsIProgressEventSink)

PRInt64 ovS3Uploader::CipherLength(PRInt64 aSize) {
  // A negative size cast to unsigned would become huge, so it is cut to 0 first. A size of 17
  // gives (17 + 15) / 16 * 16 = 32, while 16 stays 16.
  return aSize <= 0 ? 0 : PRInt64(ovS3Token::CipherLength(PRUint64(aSize)));
}

nsCString ovS3Uploader::LoggableUrl(const nsACString& aUrl) { return ovS3Token::LoggableUrl(aUrl); }

// --- ovIExternalStorageUploader ---

NS_IMETHODIMP ovS3Uploader::Init(ovIResource* aUploadResource) {
  NS_ENSURE_ARG_POINTER(aUploadResource);
  NS_ENSURE_TRUE_LOGGED(!mExternalStorageUploadResource, "!(mExternalStorageUploadResource)",
                        NS_ERROR_ALREADY_INITIALIZED);
  nsresult rv;
  mDatabase = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mManager = do_GetService(OV_S3MANAGERCLIENTSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set only after both services are found, because the other methods take this field as the sign
  // that Init succeeded. A failed Init can therefore be tried again.
  mExternalStorageUploadResource = aUploadResource;
  ovMutexLock lock(mLock);
  mFinished = false;
  mStopped = false;
  return NS_OK;
}

NS_IMETHODIMP ovS3Uploader::Start() {
  NS_ENSURE_TRUE_LOGGED(mExternalStorageUploadResource, "mExternalStorageUploadResource", NS_ERROR_NOT_INITIALIZED);
  // The state comes from the upload resource, not from the flags of this object.
  PRUint16 state = 0;
  nsresult rv = GetState(&state);
  NS_ENSURE_SUCCESS(rv, rv);
  if (state == OV_EXTSTORAGE_UPLOAD_STARTED) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Asked to start but already started, ignoring");
    return NS_OK;
  }
  if (state == OV_EXTSTORAGE_UPLOAD_FINISHED)
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Asked to start but already finished, will restart");
  return StartUpload();
}

NS_IMETHODIMP ovS3Uploader::Stop() {
  NS_ENSURE_TRUE_LOGGED(mExternalStorageUploadResource, "mExternalStorageUploadResource", NS_ERROR_NOT_INITIALIZED);
  PRUint16 state = 0;
  GetState(&state);
  if (state == OV_EXTSTORAGE_UPLOAD_STARTED) {
    StopUploading();
  } else {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Asked to stop but my current state is %u", unsigned(state));
  }
  // Also runs when nothing was started, so the queue hears of the stop in that case too. If the
  // cancelled channel has already led to Finish, this call does nothing.
  return Finish(OV_ERROR_EXTSTORAGE_STOPPED);
}

void ovS3Uploader::StopUploading() {
  {
    ovMutexLock lock(mLock);
    // A second stop must not cancel the channel again.
    if (mStopped) return;
    mStopped = true;
  }
  // No channel exists while the token is still awaited; the flag alone then carries the stop.
  if (mHttpChannel) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Stopping uploading");
    // The channel hands this status on to OnStopRequest.
    mHttpChannel->Cancel(OV_ERROR_EXTSTORAGE_STOPPED);
  }
}

// Follows an id stored on the upload resource to the resource it names. The caller owns the
// reference it gets, and aResult is null if the lookup ends before the database is asked.
nsresult ovS3Uploader::GetResourceByIdProperty(const char* aProperty, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE_LOGGED(mExternalStorageUploadResource, "mExternalStorageUploadResource", NS_ERROR_NOT_INITIALIZED);
  nsCString id;
  nsresult rv = mExternalStorageUploadResource->GetProperty(nsCString(aProperty), id);
  NS_ENSURE_SUCCESS(rv, rv);
  // An empty id counts as not available and is never passed to the database.
  NS_ENSURE_TRUE_LOGGED(!id.IsEmpty(), aProperty, NS_ERROR_NOT_AVAILABLE);
  return mDatabase->GetResource(id, aResult);
}

NS_IMETHODIMP ovS3Uploader::GetFileResource(ovIResource** aResult) {
  return GetResourceByIdProperty("FileResourceID", aResult);
}

NS_IMETHODIMP ovS3Uploader::GetMessageResource(ovIResource** aResult) {
  return GetResourceByIdProperty("MessageResourceID", aResult);
}

NS_IMETHODIMP ovS3Uploader::GetResource(ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE_LOGGED(mExternalStorageUploadResource, "mExternalStorageUploadResource", NS_ERROR_NOT_INITIALIZED);
  NS_ADDREF(*aResult = mExternalStorageUploadResource);
  return NS_OK;
}

NS_IMETHODIMP ovS3Uploader::GetSource(ovIExternalSource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE_LOGGED(mExternalStorageUploadResource, "mExternalStorageUploadResource", NS_ERROR_NOT_INITIALIZED);
  // Built on first use from the id that UseSource stored, so an uploader made later for the same
  // upload resource finds the same source. Once set, the cached object is returned.
  if (!mSource) {
    nsCString id;
    nsresult rv = mExternalStorageUploadResource->GetProperty(nsCString("SourceResourceID"), id);
    NS_ENSURE_SUCCESS(rv, rv);
    if (id.IsEmpty()) return NS_ERROR_NOT_AVAILABLE;
    nsCOMPtr<ovIResource> resource;
    rv = mDatabase->GetResource(id, getter_AddRefs(resource));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIExternalSource> source = do_CreateInstance(OV_EXTERNALSOURCE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = source->InitFromResource(resource);
    NS_ENSURE_SUCCESS(rv, rv);
    // Cached only after InitFromResource succeeded; a failed attempt leaves nothing behind and the
    // next call starts afresh.
    mSource = source;
  }
  NS_ADDREF(*aResult = mSource);
  return NS_OK;
}

NS_IMETHODIMP ovS3Uploader::GetType(nsACString& aType) {
  aType.AssignLiteral(OV_EXTERNALSTORAGE_TYPE_S3);
  return NS_OK;
}

NS_IMETHODIMP ovS3Uploader::GetState(PRUint16* aState) {
  NS_ENSURE_ARG_POINTER(aState);
  NS_ENSURE_TRUE_LOGGED(mExternalStorageUploadResource, "mExternalStorageUploadResource", NS_ERROR_NOT_INITIALIZED);
  PRInt64 state = 0;
  nsresult rv = mExternalStorageUploadResource->GetInt64Property(nsCString("State"), &state);
  NS_ENSURE_SUCCESS(rv, rv);
  // An out-of-range value is treated as queued, so Start can still go ahead. The check comes
  // before the cast to 16 bits, which could otherwise turn 65536 plus a valid state into that
  // state.
  if (state < OV_EXTSTORAGE_UPLOAD_QUEUED || state > OV_EXTSTORAGE_UPLOAD_FINISHED) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Unknown value of State property %u", static_cast<unsigned>(state));
    state = OV_EXTSTORAGE_UPLOAD_QUEUED;
  }
  *aState = static_cast<PRUint16>(state);
  return NS_OK;
}

NS_IMETHODIMP ovS3Uploader::GetObserver(ovIExternalStorageObserver** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE_LOGGED(mManager, "mManager", NS_ERROR_NOT_INITIALIZED);
  // The manager client is itself the observer; the query fails if it does not offer that
  // interface.
  return CallQueryInterface(mManager.get(), aResult);
}

// --- the token ---

nsresult ovS3Uploader::StartUpload() {
  // A channel here means a PUT is under way, and a second one would overwrite its state. Finish
  // clears the field.
  NS_ENSURE_TRUE_LOGGED(!mHttpChannel, "!mHttpChannel", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIAsyncCallListener> proxy;
  // Always posted: the token never completes inside this call.
  nsresult rv = NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(ovIAsyncCallListener),
                                     static_cast<ovIAsyncCallListener*>(this), PROXY_ASYNC | PROXY_ALWAYS,
                                     getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> file, message;
  rv = GetFileResource(getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = GetMessageResource(getter_AddRefs(message));
  NS_ENSURE_SUCCESS(rv, rv);
  // The answer arrives at OnCallComplete on the UI thread, through the proxy.
  rv = mManager->getUploadToken(file, message, proxy);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovS3Uploader::OnCallComplete(nsISupports* aSubject, nsISupports*, const nsACString& aCall,
                                           nsresult aStatus) {
  // The listener is general, so completions of other calls are ignored.
  if (!aCall.EqualsLiteral(OV_S3_GET_UPLOAD_TOKEN_CALL)) return NS_OK;
  // The manager client hands its tokens as plain nsISupports.
  ovS3Token* token = static_cast<ovS3Token*>(aSubject);
  nsresult rv = OnToken(token, aStatus);
  // Nobody waits for the return value of this posted call, so a failure has to end the upload
  // through Finish, or the queue would not hear of it.
  if (NS_FAILED(rv)) Finish(rv);
  return NS_OK;
}

nsresult ovS3Uploader::OnToken(ovS3Token* aToken, nsresult aStatus) {
  nsresult status = aStatus;
  {
    ovMutexLock lock(mLock);
    // A token that comes after the end changes nothing.
    if (mFinished) return NS_OK;
    // A stop noted earlier overrides even a granted token, so no channel is opened for it.
    if (mStopped) status = OV_ERROR_EXTSTORAGE_STOPPED;
  }
  nsresult rv;
  // Done before the early exits below, so that an object already uploaded still gets its source
  // written to the upload resource.
  if (aToken && NS_SUCCEEDED(status)) {
    rv = UseSource(aToken);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // These two codes are not failures, yet leave nothing to send; they are passed on unchanged so
  // the queue can tell them from a finished PUT.
  if (NS_FAILED(status) || status == OV_SUCCESS_EXTSTORAGE_NOT_GRANTED ||
      status == OV_SUCCESS_EXTSTORAGE_ALREADY_UPLOADED)
    return Finish(status);
  NS_ENSURE_TRUE_LOGGED(aToken, "token", NS_ERROR_INVALID_ARG);
  rv = OpenPutChannel(aToken);
  NS_ENSURE_SUCCESS(rv, rv);
  // Must come after OpenPutChannel, which sets mHttpChannel, and before AsyncOpen, so that the
  // callbacks and the monitor are in place for the first progress event.
  rv = RegisterMonitor();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mHttpChannel->AsyncOpen(this, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Ties the upload to the token's source. The id is stored on the resource first, and mSource
// changes only if that worked, so the two stay in step. OpenPutChannel takes its encryption key
// from this source.
nsresult ovS3Uploader::UseSource(ovS3Token* aToken) {
  nsresult rv;
  nsCOMPtr<ovIExternalSource> source = do_QueryInterface(aToken->GetSource(), &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource;
  rv = source->GetResource(getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(resource, "resource", NS_ERROR_UNEXPECTED);
  const nsCString id = IdOf(resource);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Using external source with resource ID %s", id.get());
  rv = mExternalStorageUploadResource->SetProperty(nsCString("SourceResourceID"), id);
  NS_ENSURE_SUCCESS(rv, rv);
  mSource = source;
  return NS_OK;
}

// --- the PUT ---

nsresult ovS3Uploader::OpenPutChannel(ovS3Token* aToken) {
  NS_ENSURE_TRUE_LOGGED(aToken, "token", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mSource, "mSource", NS_ERROR_NOT_INITIALIZED);
  nsresult rv;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  const nsCString url = aToken->RequestUrl();
  // Kept apart from url, which may carry a signature in its query and is not logged.
  mLoggedUrl = LoggableUrl(url);
  nsCOMPtr<nsIChannel> channel;
  rv = io->NewChannel(url, nullptr, nullptr, getter_AddRefs(channel));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  const PRUint32 headers = aToken->GetHeaderCount();
  for (PRUint32 i = 0; i < headers; ++i) {
    nsCString name, value;
    rv = aToken->GetHeader(i, name, value);
    NS_ENSURE_SUCCESS(rv, rv);
    // PR_FALSE replaces a header the channel may have set by default instead of merging the two
    // values.
    rv = http->SetRequestHeader(name, value, PR_FALSE);
    if (NS_FAILED(rv)) {
      // The name alone: the value is a credential.
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Header %s refused with 0x%08x", name.get(), static_cast<unsigned>(rv));
      return rv;
    }
  }

  nsCOMPtr<ovIResource> resource;
  rv = GetFileResource(getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt64 size = 0;
  rv = resource->GetInt64Property(nsCString("Size"), &size);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIFileAdapter> adapter = do_GetService(OV_FILEADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> file;
  rv = adapter->GetFile(resource, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(file, "file", NS_ERROR_UNEXPECTED);
  // The recipient cuts the plain text to "Size": a file of another length
  // would arrive cut or padded with garbage.
  PRInt64 onDisk = 0;
  rv = file->GetFileSize(&onDisk);
  NS_ENSURE_SUCCESS(rv, rv);
  if (onDisk != size) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "File holds %lld bytes, its resource says %lld",
                 static_cast<long long>(onDisk), static_cast<long long>(size));
    return NS_ERROR_FILE_CORRUPTED;
  }
  nsCOMPtr<nsIFileInputStream> input = do_CreateInstance(NS_LOCALFILEINPUTSTREAM_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The two -1 values ask for the defaults, which open the file for reading.
  rv = input->Init(file, -1, -1, 0);
  NS_ENSURE_SUCCESS(rv, rv);

  // A key object encrypts one stream; a copy of the source's key and IV
  // lets a later attempt of the same object encrypt it again.
  nsCOMPtr<ovISymetricKey> sourceKey;
  rv = mSource->GetSymKey(getter_AddRefs(sourceKey));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(sourceKey, "key", NS_ERROR_NOT_INITIALIZED);
  nsCString keyText, ivText;
  rv = sourceKey->ExportKey(keyText);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = sourceKey->ExportIV(ivText);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISymetricKey> key = do_CreateInstance(OV_SYMETRICKEY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = key->Import(keyText, ivText);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISymetricEncryptionStream> encrypted = do_CreateInstance(OV_SYMETRICENCRYPTIONSTREAM_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Its own count is 32-bit: the length comes from "Size".
  rv = encrypted->Init(input, key, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> buffered;
  rv = NS_NewBufferedInputStream(getter_AddRefs(buffered), encrypted, kUploadBufferSize);
  NS_ENSURE_SUCCESS(rv, rv);
  // The declared body length must equal what the encryption stream yields, not the plain size: 100
  // bytes of plain text are announced as 112.
  const PRInt64 length = CipherLength(size);
  nsCOMPtr<nsIUploadChannel> upload = do_QueryInterface(channel, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = upload->SetUploadStream(buffered, nsCString("application/octet-stream"), length);
  NS_ENSURE_SUCCESS(rv, rv);
  // Comes after SetUploadStream, which picks a request method of its own on an HTTP channel.
  rv = http->SetRequestMethod(nsCString("PUT"));
  NS_ENSURE_SUCCESS(rv, rv);
  // Assigned last, so a failure in any earlier step leaves no half-prepared channel behind for
  // Finish to cancel.
  mHttpChannel = http;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Opened PUT HTTP channel to %s for file of size %lld", mLoggedUrl.get(),
              static_cast<long long>(length));
  return NS_OK;
}

nsresult ovS3Uploader::RegisterMonitor() {
  // The old callbacks are kept because this object takes their place; GetInterface forwards to
  // them what it does not offer itself.
  nsresult rv = mHttpChannel->GetNotificationCallbacks(getter_AddRefs(mPreviousCallbacks));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mHttpChannel->SetNotificationCallbacks(this);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString self;
  rv = credentials->GetUserId(self);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> file;
  rv = GetFileResource(getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUploadMonitorFactory> uploads = do_GetService(OV_RESOURCEUPLOADMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUploadMonitor> monitor;
  rv = uploads->CreateMonitor(file, self, getter_AddRefs(monitor));
  NS_ENSURE_SUCCESS(rv, rv);
  // OnProgress and Finish use the field under the same lock. It is set after every other step has
  // succeeded, so a failure leaves no monitor to be stopped.
  ovMutexLock lock(mLock);
  mUploadMonitor = monitor;
  return NS_OK;
}

// --- channel events ---

NS_IMETHODIMP ovS3Uploader::GetInterface(REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // Own interfaces go first, so the channel finds the progress and redirect handling here and not
  // in the earlier callbacks.
  if (NS_SUCCEEDED(QueryInterface(aIID, aResult))) return NS_OK;
  if (mPreviousCallbacks) return mPreviousCallbacks->GetInterface(aIID, aResult);
  *aResult = nullptr;
  return NS_ERROR_NO_INTERFACE;
}

NS_IMETHODIMP ovS3Uploader::OnProgress(nsIRequest*, nsISupports*, PRUint64 aProgress, PRUint64) {
  nsCOMPtr<ovIUploadMonitor> monitor;
  {
    ovMutexLock lock(mLock);
    // The copied reference keeps the monitor alive for the call even if Finish swaps the field out
    // meanwhile, and lets the call run without the lock.
    monitor = mUploadMonitor;
  }
  if (monitor) monitor->OnProgress(aProgress);
  return NS_OK;
}

NS_IMETHODIMP ovS3Uploader::OnStatus(nsIRequest*, nsISupports*, nsresult, const PRUnichar*) { return NS_OK; }

NS_IMETHODIMP ovS3Uploader::OnRedirect(nsIHttpChannel*, nsIChannel* aNewChannel) {
  {
    ovMutexLock lock(mLock);
    // Makes Finish report a stop even if the channel should end with a success status.
    mStopped = true;
  }
  nsCString target;
  nsCOMPtr<nsIURI> uri;
  if (aNewChannel && NS_SUCCEEDED(aNewChannel->GetURI(getter_AddRefs(uri))) && uri) uri->GetSpec(target);
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "About to be redirected to %s, disallowing", LoggableUrl(target).get());
  // A failure returned from this callback vetoes the redirect, so the granted headers and the file
  // are not sent to the new address.
  return NS_ERROR_ABORT;
}

NS_IMETHODIMP ovS3Uploader::OnStartRequest(nsIRequest*, nsISupports*) { return NS_OK; }

NS_IMETHODIMP ovS3Uploader::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aInputStream, PRUint32,
                                            PRUint32 aCount) {
  NS_ENSURE_ARG_POINTER(aInputStream);
  // Every offered byte is read, or the request would not end; the first
  // ones are kept for the log.
  char buffer[4096];
  // The body is drained through a fixed buffer: 5000 bytes take at least two reads, up to 4096 and
  // then the rest.
  PRUint32 left = aCount;
  while (left > 0) {
    PRUint32 read = 0;
    nsresult rv = aInputStream->Read(buffer, std::min<PRUint32>(left, sizeof(buffer)), &read);
    NS_ENSURE_SUCCESS(rv, rv);
    // A stream that yields less than announced ends the loop, which would otherwise never finish.
    if (read == 0) break;
    // Only the prefix is stored, so a large response does not grow memory; mBodyLength still
    // counts everything, which tells OnStopRequest whether to add "...".
    if (mBodyPrefix.size() < kLoggedBodyPrefix)
      mBodyPrefix.append(buffer, std::min<size_t>(read, kLoggedBodyPrefix - mBodyPrefix.size()));
    mBodyLength += read;
    left -= read;
  }
  return NS_OK;
}

NS_IMETHODIMP ovS3Uploader::OnStopRequest(nsIRequest*, nsISupports*, nsresult aStatusCode) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Inner HTTP request finished with %u", static_cast<unsigned>(aStatusCode));
  nsresult result = aStatusCode;
  PRUint32 status = 0;
  // Stays 0 when no response was received or Finish has already dropped the channel.
  if (mHttpChannel) mHttpChannel->GetResponseStatus(&status);
  if (mBodyLength > 0) {
    // Works on a copy in which bytes outside printable ASCII become dots, so a response cannot
    // break up the log line.
    std::string shown = mBodyPrefix;
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '.';
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Server responded with status code %u, response : %s%s", status,
                shown.c_str(), mBodyLength > mBodyPrefix.size() ? "..." : "");
  }
  // A success status only says that the exchange completed. A reply such as 403 arrives that way
  // too, and is turned into an error holding its code here.
  if (NS_SUCCEEDED(result) && mHttpChannel) {
    PRBool succeeded = PR_FALSE;
    nsresult rv = mHttpChannel->GetRequestSucceeded(&succeeded);
    if (NS_FAILED(rv)) {
      result = rv;
    } else if (!succeeded) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "HTTP request response status is %u", status);
      result = OV_ERROR_HTTP_STATUS(status);
    }
  }
  // After Stop the upload has already finished, and this call returns without effect.
  Finish(result);
  return NS_OK;
}

// --- the end ---

nsresult ovS3Uploader::Finish(nsresult aResult) {
  nsresult result = aResult;
  nsCOMPtr<ovIUploadMonitor> monitor;
  {
    ovMutexLock lock(mLock);
    // Test and set share one lock, so of two callers at the same time only one goes on.
    if (mFinished) return NS_OK;
    mFinished = true;
    // A stop turns success into an error, while a failure keeps its own code.
    if (NS_SUCCEEDED(result) && mStopped) result = OV_ERROR_EXTSTORAGE_STOPPED;
    monitor.swap(mUploadMonitor);
  }
  // Dropping the channel, which holds this object as its callbacks, or the queue's own handling
  // may release the last other reference; this one lasts until the return.
  nsCOMPtr<ovIExternalStorageUploader> grip(this);
  if (monitor) monitor->OnStop();
  if (NS_FAILED(result))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "S3 uploader finished with 0x%08x", static_cast<unsigned>(result));
  else
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "S3 uploader finished with 0x%08x", static_cast<unsigned>(result));
  if (mHttpChannel) {
    nsCOMPtr<nsIHttpChannel> channel;
    // Emptied before Cancel, so a callback made from inside it finds no channel, and the reference
    // cycle between channel and uploader is broken.
    channel.swap(mHttpChannel);
    channel->Cancel(NS_BINDING_ABORTED);
  }
  mPreviousCallbacks = nullptr;
  nsresult rv;
  nsCOMPtr<ovIExternalStorageUploadersQueue> queue = do_GetService(OV_EXTERNALSTORAGEUPLOADERSQUEUE_CONTRACTID, &rv);
  // Comes last, when the monitor and channel are already gone, so the queue can act on this
  // uploader at once.
  if (NS_SUCCEEDED(rv)) rv = queue->onUploaderFinished(this, result);
  if (NS_FAILED(rv))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "ovIExternalStorageUploadersQueue::onUploaderFinished(..) failed with 0x%08x",
                 static_cast<unsigned>(rv));
  // A queue that cannot be reached is only logged, as the upload itself has ended either way.
  return NS_OK;
}
