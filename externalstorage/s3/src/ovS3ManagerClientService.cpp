/*
 * Asks the S3 manager for upload and download tokens, and passes sources with their keys from a
 * sharer to the recipients. A token call puts its listener into mPending under a key made of
 * object URI and direction, then sends a packet; the answer, a failed delivery or the time-out
 * takes the entry out again and calls the listener. A finished upload notifies the manager and
 * stores one ExternalSource packet for each recipient, and the receiving side keeps such a source
 * only from a peer who shared the File. Init must come before Start, as the dispatcher and the
 * session are found through the context. mLock guards that context and the timer handle.
 */
#include "externalstorage/s3/src/ovS3ManagerClientService.h"

#include <new>

#include "externalstorage/s3/src/ovS3ExternalSourcePacket.h"
#include "externalstorage/s3/src/ovS3Token.h"
#include "externalstorage/s3/src/ovS3TokenResponse.h"
#include "externalstorage/src/ovExternalSource.h"
#include "nsComponentManagerUtils.h"
#include "nsIInterfaceRequestor.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovExternalStorageErrors.h"
#include "ovIBackgroundThreadPool.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIHashUtil.h"
#include "ovIHexConverter.h"
#include "ovINetworkContext.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerIdentification.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIRandomGenerator.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceQuery.h"
#include "ovIResourceValueList.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "ovISymetricKey.h"
#include "ovITimer.h"
#include "ovIUserCredentials.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "ovSecurityErrors.h"
#include "bittorrent/src/ovBTResourceTypes.h"
#include "network/session/src/ovPacketDispatcherLookup.h"
#include "security/src/ovSecuredRandomGenerator.h"

#define OV_LOG_MODULE "extstorage"

namespace {

// These names are what the other end reads, so a change here breaks the exchange with it. Requests
// and notifications go out, responses come in, and ExternalSource goes both ways between peers.
const char kUploadRequest[] = "UploadRequest";
const char kDownloadRequest[] = "DownloadRequest";
const char kUploadResponse[] = "UploadResponse";
const char kDownloadResponse[] = "DownloadResponse";
const char kUploadNotification[] = "UploadNotification";
const char kDownloadNotification[] = "DownloadNotification";
const char kExternalSource[] = "ExternalSource";
const char kExpiryTimer[] = "S3RequestExpiry";
const PRUint32 kReliability = 3;
const PRUint32 kRandomLength = 32;

// Makes an empty packet and a setter bound to it, so that values given to the setter land in the
// packet. Both out pointers are written after the last step that can fail; on an error they stay
// as the caller had them, on success the caller owns one reference to each.
nsresult NewPacket(const char* aNamespace, const char* aName, ovIXmlPacket** aPacket, ovIPropertySetter** aSetter) {
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(nsCString(aNamespace), nsCString(aName));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(packet);
  NS_ENSURE_SUCCESS(rv, rv);
  *aPacket = packet.forget().take();
  *aSetter = setter.forget().take();
  return NS_OK;
}

// Builds the names of a repeated element: "Recipient" with 0 gives "Recipient0", with 1
// "Recipient1".
nsCString Numbered(const char* aName, PRUint32 aIndex) {
  nsCString name(aName);
  name.AppendInt(aIndex);
  return name;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovS3ManagerClientService, ovIS3ManagerClientService, ovINetworkService, ovIPacketReceiveListener,
                  ovIPacketStatusListener, ovIExternalStorageObserver, ovITimerCallback)

ovS3ManagerClientService::ovS3ManagerClientService(ovS3PendingRequests::Clock aClock) : mPending(std::move(aClock)) {}

// Returns a reference of its own, taken under mLock, so the caller can go on using the context
// after the lock is released, even if Init stores another one meanwhile.
nsCOMPtr<ovINetworkContext> ovS3ManagerClientService::Context() {
  ovMutexLock lock(mLock);
  return mContext;
}

// --- the service's life ---

NS_IMETHODIMP ovS3ManagerClientService::Init(ovINetworkContext* aContext) {
  NS_ENSURE_TRUE_LOGGED(aContext, "aNetworkContext", NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mContext = aContext;
  return NS_OK;
}

NS_IMETHODIMP ovS3ManagerClientService::Shutdown() { return NS_OK; }

// Registers this object for the peer and the server namespace, with an asynchronous listener bound
// to the thread that owns the background queue. Packets of both namespaces therefore end up in the
// same OnPacketReceived, which has to tell them apart by name and sender.
NS_IMETHODIMP ovS3ManagerClientService::Start() {
  nsresult rv;
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = pool->GetEventQueue(OV_BACKGROUND_THREAD_NAME, getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  PRThread* thread = nullptr;
  rv = queue->GetOwningThread(&thread);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIAsyncPacketReceiveListener> listener = do_CreateInstance(OV_ASYNCPACKETRECEIVELISTENER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = listener->Init(this, thread);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  rv = OV_GetServiceDispatcher(Context(), getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = dispatcher->RegisterNamespace(nsCString(OV_S3_PEER_NAMESPACE), this, listener, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  // The manager answers in its own namespace.
  rv = dispatcher->RegisterNamespace(nsCString(OV_S3_SERVER_NAMESPACE), this, listener, nullptr);
  // The two registrations stand or fall together: if the second fails the first is undone, and rv
  // still holds the second one's error for the check below.
  if (NS_FAILED(rv)) dispatcher->UnregisterNamespace(nsCString(OV_S3_PEER_NAMESPACE));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovS3ManagerClientService::Stop() {
  nsCOMPtr<ovITimerHandle> timer;
  {
    ovMutexLock lock(mLock);
    // The handle is moved out under the lock and cancelled after it, so that Cancel does not run
    // under mLock, which OnTimer takes too. With mTimer empty, ScheduleExpiry can arm a timer
    // again after a later Start.
    timer.swap(mTimer);
  }
  if (timer) timer->Cancel();
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsresult rv = OV_GetServiceDispatcher(Context(), getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  // This result is not looked at, so the peer namespace is removed whatever came of the first
  // removal; the caller gets the result of the second.
  dispatcher->UnregisterNamespace(nsCString(OV_S3_SERVER_NAMESPACE));
  return dispatcher->UnregisterNamespace(nsCString(OV_S3_PEER_NAMESPACE));
}

NS_IMETHODIMP ovS3ManagerClientService::GetNamespace(nsACString& aResult) {
  aResult.AssignLiteral(OV_S3_PEER_NAMESPACE);
  return NS_OK;
}

NS_IMETHODIMP ovS3ManagerClientService::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aNetworkContext", NS_ERROR_INVALID_ARG);
  // The pointer is read and its reference added under one lock, or Init could release the context
  // between the two steps. Before Init the answer is NS_OK with a null context.
  ovMutexLock lock(mLock);
  *aResult = mContext;
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

// --- sources ---

namespace {

nsresult FindS3Sources(ovIResource* aFile, nsISimpleEnumerator** aResult) {
  nsresult rv;
  nsCOMPtr<ovIExternalSourcesManager> manager = do_GetService(OV_EXTERNALSOURCESMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return manager->FindSources(nsCString(OV_EXTERNALSTORAGE_TYPE_S3), aFile, aResult);
}

// Calls aVisit(source, stop) for each of aSources until it fails or sets
// stop; a failure of the walk or of aVisit is the result.
template <typename Visit>
nsresult ForEachSource(nsISimpleEnumerator* aSources, Visit aVisit) {
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(aSources->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    nsresult rv = aSources->GetNext(getter_AddRefs(item));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIExternalSource> source = do_QueryInterface(item, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    bool stop = false;
    rv = aVisit(source.get(), stop);
    if (NS_FAILED(rv) || stop) return rv;
  }
  return NS_OK;
}

}  // namespace

// Finds the S3 source made for the file's present content by comparing the hash kept with each
// source to the file's own. The first match ends the walk. Finding none is not an error: the
// result is NS_OK with a null source, which getUploadToken takes as the sign to create one. A file
// whose hash is now B, with one source made for A and one for B, gives the second.
nsresult ovS3ManagerClientService::FindCurrentSource(ovIResource* aFile, ovIExternalSource** aResult) {
  *aResult = nullptr;
  nsCOMPtr<nsISimpleEnumerator> sources;
  nsresult rv = FindS3Sources(aFile, getter_AddRefs(sources));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString hash;
  rv = aFile->GetProperty(nsCString(OV_EXTERNALSOURCE_FILE_HASH), hash);
  NS_ENSURE_SUCCESS(rv, rv);
  return ForEachSource(sources, [&](ovIExternalSource* aSource, bool& aStop) {
    nsCOMPtr<ovIResource> resource;
    nsresult rv = aSource->GetResource(getter_AddRefs(resource));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(resource, "resource", NS_ERROR_UNEXPECTED);
    nsCString madeFor;
    rv = resource->GetProperty(nsCString(OV_EXTERNALSOURCE_FILE_HASH), madeFor);
    NS_ENSURE_SUCCESS(rv, rv);
    // A source of other content would hand the old object and key on.
    if (!madeFor.Equals(hash)) return NS_OK;
    // The reference has to be added here, because the one the loop holds ends with this visit.
    NS_ADDREF(*aResult = aSource);
    aStop = true;
    return NS_OK;
  });
}

// Makes a new object id and a new key for the file. The id is the SHA-1 over the file's id, the
// user's own peer name and 32 fresh random bytes, so a second source of the same file gets another
// id, and the id cannot be worked out from file and peer alone. The source is handed out only
// after its Init succeeded.
nsresult ovS3ManagerClientService::CreateExternalSource(ovIResource* aFile, ovIExternalSource** aResult) {
  NS_ENSURE_ARG(aFile);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCString fileId, myPeerId;
  nsresult rv = aFile->GetId(fileId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = credentials->GetAltName(myPeerId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIRandomGenerator> random = do_GetService(OV_SECUREDRANDOMGENERATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = random->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint8 salt[kRandomLength];
  rv = random->GetRandomSequence(salt, kRandomLength);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHashUtil> hash = do_CreateInstance(OV_HASHUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 mappingHashLen = 0;
  rv = hash->Init(OV_HASH_SHA1, &mappingHashLen);
  NS_ENSURE_SUCCESS(rv, rv);
  // Finish is given a buffer but no size, so the length the hash announced must be that of the
  // array below before anything is written into it.
  NS_ENSURE_TRUE_LOGGED(mappingHashLen == OV_SHA1_LENGTH, "mappingHashLen==20", NS_ERROR_UNEXPECTED);
  rv = hash->Update(reinterpret_cast<const PRUint8*>(fileId.get()), fileId.Length());
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hash->Update(reinterpret_cast<const PRUint8*>(myPeerId.get()), myPeerId.Length());
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hash->Update(salt, kRandomLength);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint8 digest[OV_SHA1_LENGTH];
  rv = hash->Finish(digest);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHexConverter> hex = do_CreateInstance(OV_HEXCONVERTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString uri;
  // The 20 digest bytes become 40 hexadecimal characters, the length IsObjectId demands when a
  // recipient reads the id.
  rv = hex->Encode(digest, OV_SHA1_LENGTH, uri);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISymetricKey> key = do_CreateInstance(OV_SYMETRICKEY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // 256 bits are the 32 bytes of ovS3ExternalSourcePacket::kKeyLength. With another key size here,
  // recipients would refuse the packet that carries the key.
  rv = key->Generate(256, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIExternalSource> source = do_CreateInstance(OV_EXTERNALSOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = source->Init(aFile, nsCString(OV_EXTERNALSTORAGE_TYPE_S3), uri, key);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Created external source %s for file %s", uri.get(), fileId.get());
  *aResult = source.forget().take();
  return NS_OK;
}

// Collects the common names of the peers in the "Share" values of aResource, which may be a
// message or a file. Peers that are not email-only and those without a common name are passed
// over. One id that cannot be resolved to a peer fails the whole call, and aResult may then be
// partly filled, so it is to be used only on success.
nsresult ovS3ManagerClientService::GetRecipients(ovIResource* aResource, std::vector<nsCString>& aResult) {
  NS_ENSURE_ARG(aResource);
  aResult.clear();
  nsCOMPtr<ovIResource> metadata;
  nsresult rv = aResource->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(metadata, "metadata", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResourceValueList> shares;
  rv = metadata->GetPropertyValues(nsCString("Share"), getter_AddRefs(shares));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 count = 0;
  // A null list counts as no shares: count stays 0 and the call succeeds with an empty result.
  if (shares) {
    rv = shares->GetCount(&count);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (count == 0) return NS_OK;
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPeerAdapter> adapter = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (PRUint32 i = 0; i < count; ++i) {
    nsCString id;
    rv = shares->GetValue(i, id);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> peer;
    rv = database->GetResource(id, getter_AddRefs(peer));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(peer, "peer", NS_ERROR_NOT_AVAILABLE);
    PRBool emailOnly = PR_FALSE;
    rv = adapter->IsEmailOnly(peer, &emailOnly);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!emailOnly) continue;
    nsCString commonName;
    rv = peer->GetProperty(nsCString("CommonName"), commonName);
    NS_ENSURE_SUCCESS(rv, rv);
    if (commonName.IsEmpty()) continue;
    // Every share of the file adds its recipients; one shared with twice
    // is still one recipient.
    bool listed = false;
    // The order of first appearance is kept: shares that resolve to a, b, a give a, b, which
    // getUploadToken sends as recipients 0 and 1.
    for (const nsCString& known : aResult) listed = listed || known.Equals(commonName);
    if (listed) continue;
    // The callers are interface methods that report by nsresult, so an exception from the vector
    // is turned into a code here and does not travel through them.
    try {
      aResult.push_back(commonName);
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  return NS_OK;
}

// --- token requests ---

NS_IMETHODIMP ovS3ManagerClientService::getUploadToken(ovIResource* aFile, ovIResource* aMessage,
                                                       ovIAsyncCallListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aListener, "aListener", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aFile, "aFile", NS_ERROR_NULL_POINTER);
  // Overdue requests are ended first, which frees their keys: a retry for the same object waits
  // under the same key as the request that was never answered.
  ExpireRequests();
  nsCOMPtr<ovIExternalSource> source;
  // A source that fits the present content is used again, so asking twice for an unchanged file
  // names the same object and keeps its key. A new id and key are made only when the content
  // changed or no source exists yet.
  nsresult rv = FindCurrentSource(aFile, getter_AddRefs(source));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!source) {
    rv = CreateExternalSource(aFile, getter_AddRefs(source));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCString uri;
  rv = source->GetUri(uri);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlPacket> packet;
  nsCOMPtr<ovIPropertySetter> setter;
  rv = NewPacket(OV_S3_SERVER_NAMESPACE, kUploadRequest, getter_AddRefs(packet), getter_AddRefs(setter));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("SourceURI"), uri);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt64 size = 0;
  rv = aFile->GetInt64Property(nsCString("Size"), &size);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsInt64(nsCString("Size"), size);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> desc;
  rv = aFile->GetResourceDesc(getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(desc, "desc", NS_ERROR_UNEXPECTED);
  nsCString typeName, mimeType;
  rv = desc->GetTypeName(typeName);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("ResourceType"), typeName);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aFile->GetProperty(nsCString("MimeType"), mimeType);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("MimeType"), mimeType);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCString> recipients;
  // Without a message the request names no recipients. With one, these are the recipients of that
  // message; SendExternalSource later reads the file's own list, which may be longer.
  if (aMessage) {
    rv = GetRecipients(aMessage, recipients);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  for (PRUint32 i = 0; i < recipients.size(); ++i) {
    rv = setter->SetPropertyAsString(Numbered("Recipient", i), recipients[i]);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The direction is part of the key, so an upload and a download of the same object can wait side
  // by side without taking each other's answer.
  return SendRequest(ovS3TokenResponse::Key(uri, true), aListener, source, packet);
}

// Asks for leave to read the object of an existing source. The packet carries only the URI; the
// source itself waits in mPending, where HandleResponse looks it up for the parser. NS_OK means
// that the request was handed over, and the token or an error reaches aListener later through
// OnCallComplete.
NS_IMETHODIMP ovS3ManagerClientService::getDownloadToken(ovIExternalSource* aSource, ovIAsyncCallListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aListener, "aListener", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aSource, "aSource", NS_ERROR_NULL_POINTER);
  ExpireRequests();
  nsCString uri;
  nsresult rv = aSource->GetUri(uri);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(!uri.IsEmpty(), "!uri.IsEmpty()", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIXmlPacket> packet;
  nsCOMPtr<ovIPropertySetter> setter;
  rv = NewPacket(OV_S3_SERVER_NAMESPACE, kDownloadRequest, getter_AddRefs(packet), getter_AddRefs(setter));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("SourceURI"), uri);
  NS_ENSURE_SUCCESS(rv, rv);
  return SendRequest(ovS3TokenResponse::Key(uri, false), aListener, aSource, packet);
}

// Puts the request into mPending before the packet leaves, since an answer may arrive on another
// thread before SendPacket has returned and would then find nobody waiting. If sending fails at
// once, the entry is taken back and the error goes to the caller by return value, not to the
// listener.
nsresult ovS3ManagerClientService::SendRequest(const nsACString& aKey, ovIAsyncCallListener* aListener,
                                               ovIExternalSource* aSource, ovIXmlPacket* aPacket) {
  nsresult rv;
  nsCOMPtr<nsISupportsCString> context = do_CreateInstance(NS_SUPPORTS_CSTRING_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = context->SetData(aKey);
  NS_ENSURE_SUCCESS(rv, rv);
  // The key travels with the packet as its context. OnPacketStatus reads it back from there to
  // find the request when delivery fails later, so it has to be set before sending.
  rv = aPacket->SetContext(context);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mPending.Add(aKey, aListener, aSource);
  NS_ENSURE_SUCCESS(rv, rv);
  // Comes after Add because the delay is worked out from the requests that are pending.
  ScheduleExpiry();
  rv = SendToManager(aPacket, this);
  if (NS_FAILED(rv)) {
    // Nothing went out, so no answer comes: the key is free again.
    ovS3PendingRequests::Request request;
    mPending.Take(aKey, &request);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Looks up the session with the offline hub anew for each packet, so no session is kept here that
// could go stale. It is the same identity that OnPacketReceived demands of a token answer. Success
// means that the session took the packet; a later failure is reported to aListener through
// OnPacketStatus.
nsresult ovS3ManagerClientService::SendToManager(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener) {
  nsCOMPtr<ovINetworkContext> context = Context();
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  nsresult rv;
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(context, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(sessions, "sessions", NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovISession> session;
  rv = sessions->GetSession(nsCString(OV_OFFLINE_HUB_IDENTITY), getter_AddRefs(session));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(session, "session", NS_ERROR_NOT_AVAILABLE);
  return session->SendPacket(aPacket, aListener, kReliability);
}

// Sends a message that expects no answer: nothing is put into mPending and the packet gets no
// context. If its delivery fails, OnPacketStatus knows it by its name and only logs it.
nsresult ovS3ManagerClientService::SendNotification(const char* aName, ovIExternalSource* aSource) {
  nsCString uri;
  nsresult rv = aSource->GetUri(uri);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlPacket> packet;
  nsCOMPtr<ovIPropertySetter> setter;
  rv = NewPacket(OV_S3_SERVER_NAMESPACE, aName, getter_AddRefs(packet), getter_AddRefs(setter));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("SourceURI"), uri);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Sending %s for %s", aName, uri.get());
  return SendToManager(packet, this);
}

// Ends one request. Take removes it before the listener is called, so a second answer or a late
// failure for the same key finds nothing, and the listener may ask again under that key from
// within its callback. The local request keeps the listener referenced during the call. aToken is
// null when a delivery failed, and aStatus then tells why.
nsresult ovS3ManagerClientService::NotifyListener(const nsACString& aKey, nsISupports* aToken, bool aUpload,
                                                  nsresult aStatus) {
  ovS3PendingRequests::Request request;
  nsresult rv = mPending.Take(aKey, &request);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Nobody waits for %s", nsCString(aKey).get());
    return NS_ERROR_UNEXPECTED;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Notifying %p about result 0x%08x for %s",
              static_cast<void*>(request.mListener.get()), unsigned(aStatus), request.mKey.get());
  request.mListener->OnCallComplete(aToken, nullptr,
                                    nsCString(aUpload ? OV_S3_GET_UPLOAD_TOKEN_CALL : OV_S3_GET_DOWNLOAD_TOKEN_CALL),
                                    aStatus);
  return NS_OK;
}

// --- time-outs ---

void ovS3ManagerClientService::ExpireRequests() {
  // The overdue requests are moved to a local list before a listener is called, so a listener that
  // makes a new request at once does not change the list being walked.
  std::vector<ovS3PendingRequests::Request> expired = mPending.TakeExpired();
  for (ovS3PendingRequests::Request& request : expired) {
    // The direction is read back from the key's suffix, because the listener must hear the name of
    // the call it made.
    const bool upload = StringEndsWith(request.mKey, nsCString(OV_S3_UPLOAD_KEY_SUFFIX));
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "No answer for %s, giving up", request.mKey.get());
    request.mListener->OnCallComplete(
        nullptr, nullptr, nsCString(upload ? OV_S3_GET_UPLOAD_TOKEN_CALL : OV_S3_GET_DOWNLOAD_TOKEN_CALL),
        NS_ERROR_NET_TIMEOUT);
  }
}

// Keeps at most one timer armed, set for the request that expires next; OnTimer arms the following
// one. There is no result, because a request goes out even when no timer can be had.
void ovS3ManagerClientService::ScheduleExpiry() {
  {
    ovMutexLock lock(mLock);
    if (mTimer) return;
  }
  nsresult rv;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  if (pool) pool->GetEventQueue(OV_BACKGROUND_THREAD_NAME, getter_AddRefs(queue));
  if (!timer || !queue) {
    // Every new request still ends the expired ones.
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "No timer for unanswered requests");
    return;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(mPending.UntilNextExpiry()).count();
  nsCOMPtr<ovITimerHandle> handle;
  ovMutexLock lock(mLock);
  // Asked again because the lock was released for the lookups: two threads can both pass the first
  // test, and the later one must not arm a second timer and overwrite the handle of the first.
  if (mTimer) return;
  // The cast to milliseconds cuts off the fraction: 1500.7 ms left become 1500, and the added 1
  // makes it 1501. Without it the timer could fire just before the request is due, find nothing
  // expired and have to be armed once more.
  rv = timer->ScheduleOnTimerWithName(PRUint32(left) + 1, queue, this, kExpiryTimer, nullptr, getter_AddRefs(handle));
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Scheduling the request time-out failed with 0x%08x", unsigned(rv));
    return;
  }
  mTimer = handle;
}

NS_IMETHODIMP ovS3ManagerClientService::OnTimer(const char* aName, nsISupports*) {
  // A timer of another name is refused before any state is touched, so mTimer keeps its handle.
  if (!aName || strcmp(aName, kExpiryTimer) != 0) return NS_ERROR_UNEXPECTED;
  {
    ovMutexLock lock(mLock);
    // Cleared before anything else, because ScheduleExpiry returns at once while a handle is set
    // and the time-outs would stop after the first one.
    mTimer = nullptr;
  }
  ExpireRequests();
  // Armed again only while requests wait; with none left the timer rests until SendRequest arms
  // it.
  if (mPending.Count() > 0) ScheduleExpiry();
  return NS_OK;
}

// --- receiving ---

NS_IMETHODIMP ovS3ManagerClientService::OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket,
                                                         ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE_LOGGED(aPacket, "aPacket", NS_ERROR_INVALID_ARG);
  // The checks below rest on who sent the packet, so one without an identity is refused before it
  // is read.
  if (!aPeer) return OV_ERROR_SECURITY_NOTAUTHORIZED;
  nsCString name;
  nsresult rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  bool upload = false;
  if (name.EqualsLiteral(kUploadResponse)) {
    upload = true;
  } else if (name.EqualsLiteral(kDownloadResponse)) {
    upload = false;
  } else if (name.EqualsLiteral(kExternalSource)) {
    // Sources come from other peers and not from the hub, so they branch off before the hub check;
    // ReceiveExternalSource makes its own check of the sender.
    return ReceiveExternalSource(aPacket, aPeer);
  } else {
    return OV_ERROR_UNKNOWN_PACKET;
  }
  nsCString peerId;
  rv = aPeer->GetPeerId(peerId);
  // A token decides where file data is sent to or fetched from. The answer is therefore taken from
  // the hub's identity alone, and one from another peer ends here without reaching a listener or
  // ending the request.
  if (NS_FAILED(rv) || !peerId.EqualsLiteral(OV_OFFLINE_HUB_IDENTITY)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Refused %s from %s", name.get(), peerId.get());
    return OV_ERROR_SECURITY_NOTAUTHORIZED;
  }
  return HandleResponse(aPacket, upload);
}

// The parser gets a lookup into mPending, so that it can reach the source of the request that an
// answer names. Its key, token and status then go to the waiting listener. An answer that cannot
// be parsed returns its error and calls no listener; the request is left to another answer or to
// the time-out.
nsresult ovS3ManagerClientService::HandleResponse(ovIXmlPacket* aPacket, bool aUpload) {
  ovS3TokenResponse::Result result;
  nsresult rv2 = ovS3TokenResponse::Parse(
      aPacket, aUpload, [this](const nsACString& aKey) { return mPending.FindSource(aKey); }, &result);
  if (NS_FAILED(rv2)) {
    NS_LOG_FAILED_CHECK("NS_ENSURE_SUCCESS(rv2) failed, result is 0x%08x", unsigned(rv2));
    return rv2;
  }
  nsresult rv = NotifyListener(result.mKey, static_cast<nsISupports*>(result.mToken.get()), aUpload, result.mStatus);
  // A response nobody waits for changes nothing; the manager is not told
  // of it as a failure of its packet.
  if (NS_FAILED(rv)) NS_LOG_FAILED_CHECK("NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
  return NS_OK;
}

NS_IMETHODIMP ovS3ManagerClientService::OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) {
  // A successful delivery is no result yet, as the manager's answer is still to come. Only a
  // failure ends the request, at once and with the delivery's own error instead of a later
  // time-out.
  if (NS_SUCCEEDED(aStatus) || !aPacket) return NS_OK;
  nsCString name;
  nsresult rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  const bool upload = name.EqualsLiteral(kUploadRequest);
  // Only the two token requests have a listener waiting; for the notifications the log entry is
  // all that is left to do.
  if (!upload && !name.EqualsLiteral(kDownloadRequest)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Sending %s failed with 0x%08x", name.get(), unsigned(aStatus));
    return NS_OK;
  }
  nsCOMPtr<nsISupports> context;
  rv = aPacket->GetContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  // This is the string SendRequest attached. A packet without it cannot be matched to a request
  // and ends here with an error.
  nsCOMPtr<nsISupportsCString> key = do_QueryInterface(context, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString text;
  rv = key->GetData(text);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Sending %s for %s failed with 0x%08x", name.get(), text.get(),
                 unsigned(aStatus));
  // The request may be gone already, for instance by time-out. NotifyListener logs that, and it
  // does not count as a failure of this callback.
  NotifyListener(text, nullptr, upload, aStatus);
  return NS_OK;
}

// --- finished transfers ---

NS_IMETHODIMP ovS3ManagerClientService::OnDownloadFinished(ovIExternalStorageDownloader* aDownloader,
                                                           nsresult aResult) {
  NS_ENSURE_ARG(aDownloader);
  // OV_SUCCESS_EXTSTORAGE_NOT_GRANTED is a success code, so NS_FAILED lets it through although no
  // object was fetched; it has to be tested by itself, or the manager would be told of a download
  // that did not happen.
  if (NS_FAILED(aResult) || aResult == OV_SUCCESS_EXTSTORAGE_NOT_GRANTED) return NS_OK;
  nsCOMPtr<ovIExternalSource> source;
  nsresult rv = aDownloader->GetSource(getter_AddRefs(source));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(source, "source", NS_ERROR_UNEXPECTED);
  return SendNotification(kDownloadNotification, source);
}

NS_IMETHODIMP ovS3ManagerClientService::OnUploadFinished(ovIExternalStorageUploader* aUploader, nsresult aResult) {
  NS_ENSURE_ARG(aUploader);
  nsresult rv;
  // An upload that failed or was not granted goes straight to its removal from the queue, so no
  // recipient is given the id and key of an object that was not stored.
  if (NS_SUCCEEDED(aResult) && aResult != OV_SUCCESS_EXTSTORAGE_NOT_GRANTED) {
    rv = SendExternalSource(aUploader, aResult);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIExternalStorageUploadersQueue> queue = do_GetService(OV_EXTERNALSTORAGEUPLOADERSQUEUE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return queue->RemoveUploader(aUploader);
}

// Tells the manager of the new object, then leaves a packet with the object's id, the file's id,
// the key and the IV in the offline storage for each recipient. Source and file are read from the
// uploader, which is why OnUploadFinished removes it from the queue only afterwards.
nsresult ovS3ManagerClientService::SendExternalSource(ovIExternalStorageUploader* aUploader, nsresult aResult) {
  nsCOMPtr<ovIExternalSource> source;
  nsresult rv = aUploader->GetSource(getter_AddRefs(source));
  // An uploader that has no source leaves nothing to send. NS_OK lets OnUploadFinished go on and
  // take it out of the queue.
  if (rv == NS_ERROR_NOT_AVAILABLE || (NS_SUCCEEDED(rv) && !source)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Id of the external source is unknown! Let it be removed.");
    return NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  // With this result the object was in the store before, so the manager gets no notice of an
  // upload. The recipients are still served below, since a later share may have added some who do
  // not have the key yet.
  if (aResult != OV_SUCCESS_EXTSTORAGE_ALREADY_UPLOADED) {
    rv = SendNotification(kUploadNotification, source);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIResource> file;
  rv = aUploader->GetFileResource(getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(file, "file", NS_ERROR_UNEXPECTED);
  nsCString uri, fileId, type, key, iv;
  rv = source->GetUri(uri);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->GetId(fileId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISymetricKey> symKey;
  rv = source->GetSymKey(getter_AddRefs(symKey));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = symKey->ExportKey(key);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = symKey->ExportIV(iv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The file's own recipients: every share of it added its own, also the
  // shares after the one that queued this upload.
  std::vector<nsCString> recipients;
  rv = GetRecipients(file, recipients);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetworkContext> context = Context();
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIOfflinePacketStorage> storage = do_GetInterface(context, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(storage, "storage", NS_ERROR_NOT_AVAILABLE);
  for (const nsCString& recipient : recipients) {
    // One packet each: the storage keeps what it is handed.
    nsCOMPtr<ovIXmlPacket> packet;
    nsCOMPtr<ovIPropertySetter> setter;
    rv = NewPacket(OV_S3_PEER_NAMESPACE, kExternalSource, getter_AddRefs(packet), getter_AddRefs(setter));
    NS_ENSURE_SUCCESS(rv, rv);
    // ovS3ExternalSourcePacket::Read insists on SourceURI, FileId, SymKey and InitialVector; if
    // one is left out or empty, the receiver refuses the whole packet. Read does not look at Type.
    rv = setter->SetPropertyAsString(nsCString("SourceURI"), uri);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = setter->SetPropertyAsString(nsCString("FileId"), fileId);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = setter->SetPropertyAsString(nsCString("Type"), nsCString(OV_EXTERNALSTORAGE_TYPE_S3));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = setter->SetPropertyAsString(nsCString("SymKey"), key);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = setter->SetPropertyAsString(nsCString("InitialVector"), iv);
    NS_ENSURE_SUCCESS(rv, rv);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Sending external source %s of file %s to %s", uri.get(), fileId.get(),
                recipient.get());
    // The same recipient can be handed a source twice, for instance when a second share ends as
    // already uploaded; ReceiveExternalSource finds the URI known then and returns NS_OK.
    rv = storage->StorePacket(recipient, packet);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Looks for the sender in the file's "SharedBy" values, first by the name as given, then by the id
// of the peer who has that common name. Suppose the values hold "p7" and the session says "x": the
// first look misses, the peer found for "x" has the id "p7", and the second look hits. An unknown
// name is NS_OK with false, so a caller must test *aResult and not just the return value.
nsresult ovS3ManagerClientService::IsSharer(ovIResource* aFile, const nsACString& aPeerId, bool* aResult) {
  *aResult = false;
  nsCOMPtr<ovIResource> metadata;
  nsresult rv = aFile->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(metadata, "metadata", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResourceValueList> sharers;
  rv = metadata->GetPropertyValues(nsCString("SharedBy"), getter_AddRefs(sharers));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!sharers) return NS_OK;
  PRBool found = PR_FALSE;
  rv = sharers->ContainsValue(aPeerId, &found);
  NS_ENSURE_SUCCESS(rv, rv);
  if (found) {
    *aResult = true;
    return NS_OK;
  }
  // Sessions name a peer by its common name; "SharedBy" holds the id of
  // the contact's Peer.
  nsCOMPtr<ovIPeerAdapter> adapter = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer;
  if (NS_FAILED(adapter->GetPeerByCommonName(aPeerId, getter_AddRefs(peer))) || !peer) return NS_OK;
  nsCString id;
  rv = peer->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = sharers->ContainsValue(id, &found);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = found != PR_FALSE;
  return NS_OK;
}

// Takes in a source that another peer sent. The packet's form, the known URIs, the key, the file
// and the sender's right are checked in this order, and the source is made only after the last of
// them, so a refused packet leaves the file's sources as they were.
nsresult ovS3ManagerClientService::ReceiveExternalSource(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) {
  nsCString peerId;
  nsresult rv = aPeer->GetPeerId(peerId);
  if (NS_FAILED(rv) || peerId.IsEmpty()) return OV_ERROR_SECURITY_NOTAUTHORIZED;
  ovS3ExternalSourcePacket::Source read;
  rv = ovS3ExternalSourcePacket::Read(aPacket, &read);
  if (NS_FAILED(rv)) {
    // What it held is not logged: it may be a key.
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Refused an external source from %s: 0x%08x", peerId.get(),
                   unsigned(rv));
    return rv;
  }
  const nsCString& uri = read.mUri;
  const nsCString& fileId = read.mFileId;
  nsCOMPtr<nsISchemaComplexType> sourceType;
  rv = ovBTResourceTypes::ComplexType(OV_EXTERNALSOURCE_TYPE, getter_AddRefs(sourceType));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  rv = ovBTResourceTypes::NewQuery(sourceType, getter_AddRefs(query), getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  // The query asks for type and URI but not for the file, so a URI that is stored for another file
  // counts as known too.
  rv = root->AddCondition(nsCString("Type"), OV_QUERY_EQUAL, nsCString(OV_EXTERNALSTORAGE_TYPE_S3));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = root->AddCondition(nsCString("Uri"), OV_QUERY_EQUAL, uri);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool known = PR_FALSE;
  rv = database->QueryExists(query, &known);
  NS_ENSURE_SUCCESS(rv, rv);
  // A repeated packet ends as a success and the stored source keeps its key; the key in the new
  // packet is not imported.
  if (known) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "External source %s is already known", uri.get());
    return NS_OK;
  }
  nsCOMPtr<ovISymetricKey> symKey = do_CreateInstance(OV_SYMETRICKEY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Read has checked that these texts decode to 32 and 16 bytes, so Import gets a full key and an
  // IV.
  rv = symKey->Import(read.mKey, read.mIv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> file;
  rv = database->GetResource(fileId, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  // The file must be in the database already: a source is added to a known file and never creates
  // one.
  NS_ENSURE_TRUE_LOGGED(file, "file", NS_ERROR_NOT_AVAILABLE);
  bool sharer = false;
  rv = IsSharer(file, peerId, &sharer);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!sharer) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Refused external source %s of file %s from %s, who did not share it",
                   uri.get(), fileId.get(), peerId.get());
    return OV_ERROR_SECURITY_NOTAUTHORIZED;
  }
  nsCOMPtr<ovIExternalSource> source = do_CreateInstance(OV_EXTERNALSOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = source->Init(file, nsCString(OV_EXTERNALSTORAGE_TYPE_S3), uri, symKey);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Received external source %s of file %s from %s", uri.get(),
              fileId.get(), peerId.get());
  // The older sources go only now that the new one exists. In the other order, a failed Init would
  // leave the file with no source at all.
  return DropOtherSources(file, uri);
}

// A sharer makes a new source only for changed content: the older objects
// hold what the file was before, and a download from them could never
// match the file's present pieces.
nsresult ovS3ManagerClientService::DropOtherSources(ovIResource* aFile, const nsACString& aKeptUri) {
  nsCOMPtr<nsISimpleEnumerator> sources;
  nsresult rv = FindS3Sources(aFile, getter_AddRefs(sources));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> metadata;
  rv = aFile->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(metadata, "metadata", NS_ERROR_UNEXPECTED);
  // The visitor ignores the stop flag, so the walk goes through all S3 sources of the file: with
  // a, b and c present and b kept, a and c are removed. The first error ends the walk, and sources
  // after it stay.
  return ForEachSource(sources, [&](ovIExternalSource* aSource, bool&) {
    nsCString uri;
    nsresult rv = aSource->GetUri(uri);
    NS_ENSURE_SUCCESS(rv, rv);
    if (uri.Equals(aKeptUri)) return NS_OK;
    nsCOMPtr<ovIResource> resource;
    rv = aSource->GetResource(getter_AddRefs(resource));
    NS_ENSURE_SUCCESS(rv, rv);
    // A source without a resource has no child to remove from the metadata; it is passed over and
    // does not end the walk.
    if (!resource) return NS_OK;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "External source %s replaced by %s", uri.get(), nsCString(aKeptUri).get());
    rv = metadata->RemoveChild(resource);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  });
}
