/*
 * Answers peers' upload and download requests with signed store requests and records the
 * notifications that follow. OnPacketReceived admits only peers with a certificate, bounds the
 * packet's size and picks a handler by packet name. The handlers check the packet's texts, consult
 * mGrants, and for the two requests reply through Respond, which signs with mSigner. Init and
 * OpenGrants come before Start, which registers for packets; Stop finds its dispatcher through the
 * context that Shutdown clears, so it has to run before Shutdown. mLock guards mContext alone.
 */
#include "operator/ovS3ManagerService.h"

#include <cstdio>
#include <new>

#include "operator/ovOperatorText.h"
#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsComponentManagerUtils.h"
#include "nsIOutputStream.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsIVariant.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsVariant.h"
#include "ovICertificate.h"
#include "ovINetworkContext.h"
#include "ovIPacketSender.h"
#include "ovIPeerIdentification.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "s3_manager"

namespace {

const char kUploadRequest[] = "UploadRequest";
const char kDownloadRequest[] = "DownloadRequest";
const char kUploadNotification[] = "UploadNotification";
const char kDownloadNotification[] = "DownloadNotification";
const char kUploadResponse[] = "UploadResponse";
const char kDownloadResponse[] = "DownloadResponse";
// Upload tokens are signed for this type whatever MimeType the peer announces; that one is only
// recorded with the grant.
const char kUploadContentType[] = "application/octet-stream";
const PRUint32 kResponseReliability = 3;

// Counts the bytes of a packet's compact form and stops past the limit.
class SizeLimitStream final : public nsIOutputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD Flush() override { return NS_OK; }
  // The count grows before the test, so mCount shows the excess even after the write has failed. A
  // form of exactly 1048576 bytes passes and one of 1048577 does not. The bytes themselves are
  // dropped.
  NS_IMETHOD Write(const char*, PRUint32 aCount, PRUint32* aResult) override {
    mCount += aCount;
    if (mCount > OV_S3_MANAGER_MAX_PACKET) return OV_ERROR_PACKET_TOO_LARGE;
    *aResult = aCount;
    return NS_OK;
  }
  // Both of these forms fail instead of accepting bytes that mCount would miss.
  NS_IMETHOD WriteFrom(nsIInputStream*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }
  // At 64 bits wide, adding a 32-bit aCount cannot wrap it back under the limit.
  PRUint64 mCount = 0;

 private:
  // Private because the object is reference counted: Release deletes it, and it cannot live on the
  // stack.
  ~SizeLimitStream() = default;
};
NS_IMPL_ISUPPORTS(SizeLimitStream, nsIOutputStream)

nsresult CheckSize(ovIXmlPacket* aPacket) {
  nsCOMPtr<SizeLimitStream> counter = new (std::nothrow) SizeLimitStream();
  NS_ENSURE_TRUE_LOGGED(counter, "counter", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = aPacket->Serialize(counter);
  // Looked at before rv, so an oversized packet gets this code whatever error Serialize makes of
  // the failed write.
  if (counter->mCount > OV_S3_MANAGER_MAX_PACKET) return OV_ERROR_PACKET_TOO_LARGE;
  return rv;
}

// Uppercase digits are refused, so an object has one spelling as the grant table's key. Hex digits
// also need no escaping when Respond appends the text to the path.
bool IsSourceUri(const nsACString& aText) {
  if (aText.Length() != 40) return false;
  for (PRUint32 i = 0; i < aText.Length(); ++i) {
    const char c = aText.BeginReading()[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A text element; NS_ERROR_NOT_AVAILABLE when it is missing.
nsresult ReadText(ovIXmlPacket* aPacket, const nsACString& aName, nsACString& aResult) {
  aResult.Truncate();
  nsCOMPtr<nsIVariant> value;
  nsresult rv = aPacket->GetProperty(aName, getter_AddRefs(value));
  // A successful call that yields no value counts as missing too. Callers rely on the difference
  // between NS_ERROR_NOT_AVAILABLE for a missing element and NS_ERROR_INVALID_ARG for a malformed
  // one.
  if (NS_SUCCEEDED(rv) && !value) rv = NS_ERROR_NOT_AVAILABLE;
  if (NS_FAILED(rv)) return rv;
  rv = value->GetAsAUTF8String(aResult);
  if (NS_FAILED(rv)) return NS_ERROR_INVALID_ARG;
  // On this failure aResult still holds the refused text, so callers must check the code before
  // using it.
  return OV_IsCleanOperatorText(aResult) ? NS_OK : NS_ERROR_INVALID_ARG;
}

nsresult ReadSourceUri(ovIXmlPacket* aPacket, nsACString& aResult) {
  nsresult rv = ReadText(aPacket, nsCString("SourceURI"), aResult);
  // SourceURI is mandatory, so its absence is a malformed request. Passing NS_ERROR_NOT_AVAILABLE
  // on would look like the grant table's answer for an object without a grant.
  if (rv == NS_ERROR_NOT_AVAILABLE) return NS_ERROR_INVALID_ARG;
  NS_ENSURE_SUCCESS(rv, rv);
  return IsSourceUri(aResult) ? NS_OK : NS_ERROR_INVALID_ARG;
}

// aSet stores the value with its type. It runs before this function returns, so the callers'
// lambdas may capture their arguments by reference.
nsresult WriteValue(ovIXmlPacket* aPacket, const nsACString& aName, const std::function<nsresult(nsVariant*)>& aSet) {
  nsCOMPtr<nsVariant> value = new (std::nothrow) nsVariant();
  NS_ENSURE_TRUE_LOGGED(value, "value", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = aSet(value);
  NS_ENSURE_SUCCESS(rv, rv);
  return aPacket->SetProperty(aName, value);
}

nsresult WriteText(ovIXmlPacket* aPacket, const nsACString& aName, const nsACString& aText) {
  return WriteValue(aPacket, aName, [&](nsVariant* aValue) { return aValue->SetAsAUTF8String(aText); });
}

nsresult WriteBool(ovIXmlPacket* aPacket, const nsACString& aName, bool aFlag) {
  return WriteValue(aPacket, aName, [&](nsVariant* aValue) { return aValue->SetAsBool(aFlag ? PR_TRUE : PR_FALSE); });
}

// Builds the names of list elements: "Recipient" and 0 give "Recipient0".
nsCString Numbered(const char* aName, PRUint32 aIndex) {
  nsCString name(aName);
  name.AppendInt(aIndex);
  return name;
}

// The peer behind a session that proved its identity with a certificate;
// empty otherwise.
nsCString AuthenticatedPeer(ovIPeerIdentification* aPeer) {
  nsCString id;
  if (!aPeer) return id;
  nsCOMPtr<ovICertificate> certificate;
  // Without a certificate the peer's id is not even asked for, so an id that was merely claimed is
  // never returned.
  if (NS_FAILED(aPeer->GetCertificate(getter_AddRefs(certificate))) || !certificate) return id;
  // Truncated on failure because GetPeerId may have left text in id, and callers take any
  // non-empty id as proven.
  if (NS_FAILED(aPeer->GetPeerId(id)) || !OV_IsCleanOperatorText(id)) id.Truncate();
  return id;
}

// Leaves aValue alone when the preference cannot be read, which is how the defaults set by
// ReadSettings survive. The string from GetCharPref belongs to the caller and is freed here.
void ReadPreference(nsIPrefBranch* aBranch, const char* aName, nsACString& aValue) {
  char* value = nullptr;
  if (NS_SUCCEEDED(aBranch->GetCharPref(aName, &value)) && value) {
    aValue.Assign(value);
    nsMemory::Free(value);
  }
}

}  // namespace

NS_IMPL_ISUPPORTS(ovS3ManagerService, ovINetworkService, ovIPacketReceiveListener)

ovS3ManagerService::ovS3ManagerService(Settings&& aSettings)
    : mServiceAddress(aSettings.mServiceAddress),
      mBucket(aSettings.mBucket),
      mSigner(aSettings.mAccessKeyId, std::move(aSettings.mSecret)),
      mClock([] { return PR_Now(); }) {}

nsresult ovS3ManagerService::ReadSettings(Settings& aSettings) {
  NS_ENSURE_NO_OBJECT;
  aSettings.mServiceAddress.AssignLiteral("127.0.0.1:4568");
  aSettings.mBucket.AssignLiteral("ovelandi");
  // The stand-in's object store (s3rver) takes its default key.
  aSettings.mAccessKeyId.AssignLiteral("S3RVER");
  aSettings.mSecret.Assign("S3RVER", 6);
  nsresult rv;
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIPrefBranch> branch;
  rv = prefs->GetBranch("ovelandi.operator.s3.", getter_AddRefs(branch));
  NS_ENSURE_SUCCESS(rv, rv);
  ReadPreference(branch, "address", aSettings.mServiceAddress);
  ReadPreference(branch, "bucket", aSettings.mBucket);
  ReadPreference(branch, "access_key_id", aSettings.mAccessKeyId);
  // Read by hand instead of through ReadPreference, because that function frees its copy without
  // wiping it and would put the secret in an ordinary string.
  char* secret = nullptr;
  if (NS_SUCCEEDED(branch->GetCharPref("secret_access_key", &secret)) && secret) {
    const size_t length = strlen(secret);
    aSettings.mSecret.Assign(secret, length);
    // Has to come after Assign has taken the bytes and before Free, so the preference copy does
    // not linger in released memory.
    nsSecretBuffer::Wipe(secret, length);
    nsMemory::Free(secret);
  }
  return NS_OK;
}

nsresult ovS3ManagerService::OpenGrants(nsIFile* aFile) { return mGrants.Open(aFile); }

NS_IMETHODIMP ovS3ManagerService::Init(ovINetworkContext* aContext) {
  NS_ENSURE_TRUE_LOGGED(aContext, "aNetworkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  mContext = aContext;
  return NS_OK;
}

NS_IMETHODIMP ovS3ManagerService::Shutdown() {
  {
    // The block ends the lock before the table is closed, since mLock does not cover mGrants.
    ovMutexLock lock(mLock);
    mContext = nullptr;
  }
  mGrants.Close();
  return NS_OK;
}

// Returns an owning reference taken under the lock, so the context stays alive for the caller even
// if Shutdown clears mContext meanwhile.
nsCOMPtr<ovINetworkContext> ovS3ManagerService::Context() {
  ovMutexLock lock(mLock);
  return mContext;
}

NS_IMETHODIMP ovS3ManagerService::Start() {
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsresult rv = OV_GetServiceDispatcher(Context(), getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  // From here on packets can arrive, so the grant table must be open and the clock set by now.
  return dispatcher->RegisterNamespace(nsCString(OV_S3_SERVER_NAMESPACE), this, this, nullptr);
}

NS_IMETHODIMP ovS3ManagerService::Stop() {
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsresult rv = OV_GetServiceDispatcher(Context(), getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  return dispatcher->UnregisterNamespace(nsCString(OV_S3_SERVER_NAMESPACE));
}

NS_IMETHODIMP ovS3ManagerService::GetNamespace(nsACString& aResult) {
  aResult.AssignLiteral(OV_S3_SERVER_NAMESPACE);
  return NS_OK;
}

NS_IMETHODIMP ovS3ManagerService::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aNetworkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aResult = mContext;
  // The reference is added while the lock is held; otherwise Shutdown could release the context
  // between the copy and the AddRef. Before Init and after Shutdown the result is null with NS_OK.
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

NS_IMETHODIMP ovS3ManagerService::OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                                   ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE_LOGGED(aPacket, "aPacket", NS_ERROR_INVALID_ARG);
  const nsCString peer = AuthenticatedPeer(aPeer);
  // Comes first, so a session without a proven identity costs no serialization and never reaches
  // the grant table.
  if (peer.IsEmpty()) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Refused a request from a session without certificate");
    return OV_ERROR_SECURITY_NOTAUTHORIZED;
  }
  // Bounds the whole packet before its elements are read, which also bounds the open-ended
  // recipient loop in HandleUpload.
  nsresult rv = CheckSize(aPacket);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Refused a request of %s, result is 0x%08x", peer.get(),
                   static_cast<unsigned>(rv));
    return rv;
  }
  nsCString name;
  rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  if (name.EqualsLiteral(kUploadRequest)) {
    rv = HandleUpload(aSession, aPacket, peer);
  } else if (name.EqualsLiteral(kDownloadRequest)) {
    rv = HandleDownload(aSession, aPacket);
  } else if (name.EqualsLiteral(kUploadNotification)) {
    rv = HandleUploadNotification(aPacket, peer);
  } else if (name.EqualsLiteral(kDownloadNotification)) {
    rv = HandleDownloadNotification(aPacket, peer);
  } else {
    // Returns directly and so skips the warning that failed handlers get below.
    return OV_ERROR_UNKNOWN_PACKET;
  }
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Refused a request of %s, result is 0x%08x", peer.get(),
                   static_cast<unsigned>(rv));
  }
  return rv;
}

nsresult ovS3ManagerService::HandleUpload(ovIPacketSender* aSession, ovIXmlPacket* aPacket, const nsACString& aPeer) {
  ovS3GrantTable::Upload upload;
  nsresult rv = ReadSourceUri(aPacket, upload.mSourceUri);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIVariant> size;
  rv = aPacket->GetProperty(nsCString("Size"), getter_AddRefs(size));
  if (NS_SUCCEEDED(rv) && size) rv = size->GetAsInt64(&upload.mSize);
  // Covers a failed read or conversion, a missing element and a negative number; a size of 0 is
  // accepted.
  if (NS_FAILED(rv) || !size || upload.mSize < 0) return NS_ERROR_INVALID_ARG;
  rv = ReadText(aPacket, nsCString("ResourceType"), upload.mResourceType);
  // The type is optional: when it is missing, ReadText has left an empty text, which is stored. A
  // malformed one still ends the request. MimeType below follows the same rule.
  if (rv != NS_ERROR_NOT_AVAILABLE) NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadText(aPacket, nsCString("MimeType"), upload.mMimeType);
  if (rv != NS_ERROR_NOT_AVAILABLE) NS_ENSURE_SUCCESS(rv, rv);
  // The packet carries no recipient count, so the first missing number ends the list. With
  // Recipient0, Recipient1 and Recipient3 present, two are kept and Recipient3 is not read.
  for (PRUint32 i = 0;; ++i) {
    nsCString recipient;
    rv = ReadText(aPacket, Numbered("Recipient", i), recipient);
    if (rv == NS_ERROR_NOT_AVAILABLE) break;
    NS_ENSURE_SUCCESS(rv, rv);
    // Growing the vector can throw, and the exception must become a result code before it leaves
    // through the interface method that called this handler.
    try {
      upload.mRecipients.push_back(recipient);
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  ovS3GrantTable::Claim claim = ovS3GrantTable::Claim::kRefused;
  rv = mGrants.ClaimUpload(upload, aPeer, &claim);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Upload of %s for %s: %s", upload.mSourceUri.get(),
              nsCString(aPeer).get(),
              claim == ovS3GrantTable::Claim::kGranted    ? "granted"
              : claim == ovS3GrantTable::Claim::kUploaded ? "uploaded"
                                                          : "refused");
  // A refused claim is answered too, with Granted false. A finished upload is answered with
  // Granted and Uploaded both true, for which Respond adds no token.
  return Respond(aSession, true, upload.mSourceUri, claim != ovS3GrantTable::Claim::kRefused,
                 claim == ovS3GrantTable::Claim::kUploaded);
}

nsresult ovS3ManagerService::HandleDownload(ovIPacketSender* aSession, ovIXmlPacket* aPacket) {
  nsCString uri;
  nsresult rv = ReadSourceUri(aPacket, uri);
  NS_ENSURE_SUCCESS(rv, rv);
  bool uploaded = false;
  // The uploaded flag alone decides the answer, so an unknown object and one still being uploaded
  // are both answered with Granted false.
  rv = mGrants.IsUploaded(uri, &uploaded);
  NS_ENSURE_SUCCESS(rv, rv);
  // The last argument stays false even though the object is uploaded: true would make Respond
  // leave out the token the peer needs for its download.
  return Respond(aSession, false, uri, uploaded, false);
}

nsresult ovS3ManagerService::HandleUploadNotification(ovIXmlPacket* aPacket, const nsACString& aPeer) {
  nsCString uri;
  nsresult rv = ReadSourceUri(aPacket, uri);
  NS_ENSURE_SUCCESS(rv, rv);
  // A notification gets no response packet; a failure travels back as the result code, which
  // OnPacketReceived logs.
  rv = mGrants.MarkUploaded(uri, aPeer);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Uploaded %s", uri.get());
  return NS_OK;
}

nsresult ovS3ManagerService::HandleDownloadNotification(ovIXmlPacket* aPacket, const nsACString& aPeer) {
  nsCString uri;
  nsresult rv = ReadSourceUri(aPacket, uri);
  NS_ENSURE_SUCCESS(rv, rv);
  // The count is filed under the authenticated peer, not under a name taken from the packet.
  rv = mGrants.RecordDownload(uri, aPeer);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Downloaded %s by %s", uri.get(), nsCString(aPeer).get());
  return NS_OK;
}

nsresult ovS3ManagerService::Respond(ovIPacketSender* aSession, bool aUpload, const nsACString& aSourceUri,
                                     bool aGranted, bool aUploaded) {
  NS_ENSURE_TRUE_LOGGED(aSession, "aSession", NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> response = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = response->Init(nsCString(OV_S3_SERVER_NAMESPACE), nsCString(aUpload ? kUploadResponse : kDownloadResponse));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteText(response, nsCString("SourceURI"), aSourceUri);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteBool(response, nsCString("Granted"), aGranted);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aUpload) {
    rv = WriteBool(response, nsCString("Uploaded"), aUploaded);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // A token goes out only when there is something left to transfer; a refusal or a finished upload
  // ends with the flags above.
  if (aGranted && !aUploaded) {
    // With the bucket "photos" the path is "/photos/" followed by the 40 digits. The same string
    // is signed and sent, because a differing path would not match the signature.
    nsCString location("/");
    location.Append(mBucket);
    location.Append('/');
    location.Append(aSourceUri);
    nsCString date;
    // The clock is read once and the text used for both the signature and the x-amz-date header. A
    // second reading could fall into the next second and invalidate the token.
    ovS3RequestSigner::HttpDate(mClock(), date);
    // A download is signed with an empty type and gets no Content-Type header; an upload is signed
    // with the type it is told to send. Signature and header list must change together.
    const nsCString contentType(aUpload ? kUploadContentType : "");
    nsCString authorization;
    rv = mSigner.Authorization(nsCString(aUpload ? "PUT" : "GET"), contentType, date, location, authorization);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = WriteText(response, nsCString("ServiceURL"), mServiceAddress);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = WriteText(response, nsCString("Location"), location);
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint32 index = 0;
    // Name and value share one number, and the index moves on after each pair. An upload gets
    // Content-Type as 0, x-amz-date as 1 and Authorization as 2; a download starts with x-amz-date
    // as 0.
    auto header = [&](const char* aName, const nsACString& aValue) {
      nsresult rv2 = WriteText(response, Numbered("HeaderName", index), nsCString(aName));
      if (NS_SUCCEEDED(rv2)) rv2 = WriteText(response, Numbered("HeaderValue", index), aValue);
      ++index;
      return rv2;
    };
    if (aUpload) {
      rv = header("Content-Type", contentType);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    rv = header("x-amz-date", date);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = header("Authorization", authorization);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Sent last, so any failure above leaves the peer with the error code and no partial response.
  return aSession->SendPacket(response, nullptr, kResponseReliability);
}
