/*
 * Gives typed access to a ChatEvent resource, which holds the message's data; the object itself
 * keeps only that resource and a listener. A message must first be filled, by Create for a new
 * event, FromElement for an XML document or SetResource for an existing resource; before that its
 * getters and setters fail with NS_ERROR_NOT_INITIALIZED. Type, body, owner and conversation key
 * are properties of the resource, while party and timestamp sit in its metadata. Data accessors
 * take a reference to the resource under mLock and then work on it without the lock.
 */
#include "chat/src/ovChatMessage.h"

#include <algorithm>
#include <cstring>

#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIChatProtocol.h"
#include "ovIDateTime.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovIResourceValueEditor.h"
#include "ovIResourceValueList.h"
#include "ovIUserCredentials.h"
#include "ovIXmlDocument.h"
#include "ovLog.h"

#define OV_LOG_MODULE "chat"

namespace {

// The history's queries look for ChatEvent, ChatEventType, ParentId and ChatTimestamp by the same
// spelling, so a change here has to be made there too, and messages already stored keep the old
// names.
const char kChatEvent[] = "ChatEvent";
const char kChatEventType[] = "ChatEventType";
const char kChatBody[] = "ChatBody";
const char kOwnerId[] = "OwnerId";
const char kParentId[] = "ParentId";
const char kShare[] = "Share";
const char kChatTimestamp[] = "ChatTimestamp";

}  // namespace

// References may be dropped on the output channel's thread as well as on the main thread, hence
// the atomic count.
NS_IMPL_THREADSAFE_ISUPPORTS1(ovChatMessage, ovIChatMessage)

void ovChatMessage::ConversationKey(const nsACString& aFirst, const nsACString& aSecond, nsACString& aResult) {
  // Sorting the two ids makes the key the same for both directions: "bob" with "alice" and "alice"
  // with "bob" both give "alice$bob". Create and the history's queries depend on this.
  const nsCString first(aFirst), second(aSecond);
  const size_t shorter = std::min<size_t>(first.Length(), second.Length());
  int order = std::memcmp(first.get(), second.get(), shorter);  // memcmp compares unsigned bytes
  // When the shared part is equal the shorter id counts as smaller: "ann" and "anna" agree in 3
  // bytes, so order becomes -1 and the key is "ann$anna". Two equal ids leave order at 0 and are
  // joined as given.
  if (order == 0) order = first.Length() < second.Length() ? -1 : (first.Length() > second.Length() ? 1 : 0);
  const nsCString& low = order <= 0 ? first : second;
  const nsCString& high = order <= 0 ? second : first;
  aResult = low;
  aResult.Append('$');
  aResult.Append(high);
}

// Hands out a counted reference taken while the lock is held, so the resource stays alive for the
// caller even if SetResource replaces it meanwhile.
nsresult ovChatMessage::Resource(ovIResource** aResult) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mResource, "mResource", NS_ERROR_NOT_INITIALIZED);
  *aResult = mResource;
  NS_ADDREF(*aResult);
  return NS_OK;
}

nsresult ovChatMessage::Metadata(ovIResource** aResult) {
  nsCOMPtr<ovIResource> resource;
  nsresult rv = Resource(getter_AddRefs(resource));
  if (NS_FAILED(rv)) return rv;
  rv = resource->GetMetadata(aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(*aResult, "metadata", NS_ERROR_UNEXPECTED);
  return NS_OK;
}

NS_IMETHODIMP ovChatMessage::SetResource(ovIResource* aResource) {
  NS_ENSURE_TRUE_LOGGED(aResource, "res", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  mResource = aResource;
  return NS_OK;
}

// Builds the event completely before it becomes mResource, so a failure on the way leaves the
// message as it was and no other thread sees it half filled. Party and timestamp are not set here;
// the protocol adds them in Send and OnPacketReceived.
NS_IMETHODIMP ovChatMessage::Create(const nsACString& aEventType, const nsACString& aOwnerPeerId,
                                    const nsACString& aPartyPeerId) {
  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> desc;
  rv = descriptions->GetDescription(nsDependentCString(kChatEvent), getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource;
  rv = factory->CreateResource(desc, getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = resource->SetProperty(nsDependentCString(kChatEventType), aEventType);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = resource->SetProperty(nsDependentCString(kOwnerId), aOwnerPeerId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString key;
  ConversationKey(aOwnerPeerId, aPartyPeerId, key);
  rv = resource->SetProperty(nsDependentCString(kParentId), key);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mResource = resource;
  return NS_OK;
}

NS_IMETHODIMP ovChatMessage::FromElement(ovIXmlDocument* aDocument) {
  NS_ENSURE_TRUE_LOGGED(aDocument, "doc", NS_ERROR_NULL_POINTER);
  {
    ovMutexLock lock(mLock);
    // An early refusal that saves building the resource. The lock is not held while the factory
    // works, so the check is repeated below.
    NS_ENSURE_TRUE_LOGGED(!mResource, "!(mResource)", NS_ERROR_ALREADY_INITIALIZED);
  }
  nsresult rv;
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The document comes from a peer: a detached object, so that nothing it
  // holds (an id of a stored resource among them) reaches the user's own.
  nsCOMPtr<ovIResource> resource;
  rv = factory->FromOutsideElement(aDocument, getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  // Two threads filling one message: the first keeps it.
  NS_ENSURE_TRUE_LOGGED(!mResource, "!(mResource)", NS_ERROR_ALREADY_INITIALIZED);
  mResource = resource;
  return NS_OK;
}

NS_IMETHODIMP ovChatMessage::ToElement(ovIXmlDocument** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIResource> resource;
  nsresult rv = Resource(getter_AddRefs(resource));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = factory->ToXml(resource, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovChatMessage::GetResource(ovIResource** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aResource", NS_ERROR_NULL_POINTER);
  return Resource(aResult);
}

// The answer is worked out on each call from the owner id and the current credentials; nothing in
// the message records it.
NS_IMETHODIMP ovChatMessage::IsLocal(PRBool* aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_NULL_POINTER);
  nsCString owner;
  nsresult rv = GetOwnerId(owner);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString own;
  rv = credentials->GetAltName(own);
  NS_ENSURE_SUCCESS(rv, rv);
  // An unset own id never makes a message local.
  *aResult = !own.IsEmpty() && owner.Equals(own) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovChatMessage::GetEventType(nsACString& aResult) {
  nsCOMPtr<ovIResource> resource;
  nsresult rv = Resource(getter_AddRefs(resource));
  if (NS_FAILED(rv)) return rv;
  return resource->GetProperty(nsDependentCString(kChatEventType), aResult);
}

NS_IMETHODIMP ovChatMessage::GetBody(nsACString& aResult) {
  nsCOMPtr<ovIResource> resource;
  nsresult rv = Resource(getter_AddRefs(resource));
  if (NS_FAILED(rv)) return rv;
  return resource->GetProperty(nsDependentCString(kChatBody), aResult);
}

NS_IMETHODIMP ovChatMessage::SetBody(const nsACString& aBody) {
  nsCOMPtr<ovIResource> resource;
  nsresult rv = Resource(getter_AddRefs(resource));
  if (NS_FAILED(rv)) return rv;
  return resource->SetProperty(nsDependentCString(kChatBody), aBody);
}

NS_IMETHODIMP ovChatMessage::GetOwnerId(nsACString& aResult) {
  nsCOMPtr<ovIResource> resource;
  nsresult rv = Resource(getter_AddRefs(resource));
  if (NS_FAILED(rv)) return rv;
  return resource->GetProperty(nsDependentCString(kOwnerId), aResult);
}

NS_IMETHODIMP ovChatMessage::GetParty(nsACString& aResult) {
  nsCOMPtr<ovIResource> metadata;
  nsresult rv = Metadata(getter_AddRefs(metadata));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIResourceValueList> values;
  rv = metadata->GetPropertyValues(nsDependentCString(kShare), getter_AddRefs(values));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 count = 0;
  // The count stays 0 when there is no list, and the result is then an empty string with NS_OK, so
  // callers have to test for empty rather than for failure.
  if (values) values->GetCount(&count);
  aResult.Truncate();
  if (count == 0) return NS_OK;
  return values->GetValue(0, aResult);
}

// Records the party in the Share values and, if the message has no conversation key yet, derives
// one from party and owner. After Create the key is already there and the call ends early; a
// message filled in another way may get its key here.
NS_IMETHODIMP ovChatMessage::SetParty(const nsACString& aPeerId) {
  nsCOMPtr<ovIResource> resource;
  nsresult rv = Resource(getter_AddRefs(resource));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIResource> metadata;
  rv = Metadata(getter_AddRefs(metadata));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIResourceValueEditor> share;
  rv = metadata->GetPropertyEditor(nsDependentCString(kShare), getter_AddRefs(share));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(share, "share", NS_ERROR_UNEXPECTED);
  rv = share->AddValue(aPeerId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString parent;
  rv = resource->GetProperty(nsDependentCString(kParentId), parent);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!parent.IsEmpty()) return NS_OK;
  nsCString owner;
  rv = resource->GetProperty(nsDependentCString(kOwnerId), owner);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString key;
  // The party comes first here and the owner first in Create; ConversationKey sorts them, so both
  // give one key.
  ConversationKey(aPeerId, owner, key);
  rv = resource->SetProperty(nsDependentCString(kParentId), key);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovChatMessage::GetTimestamp(PRTime* aResult) {
  nsCOMPtr<ovIResource> metadata;
  {
    // Tested before aResult, so an unfilled message gives NS_ERROR_NOT_INITIALIZED even for a null
    // argument. The block frees mLock before Metadata, which takes it again through Resource.
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mResource, "mResource", NS_ERROR_NOT_INITIALIZED);
  }
  NS_ENSURE_TRUE_LOGGED(aResult, "aTimestamp", NS_ERROR_NULL_POINTER);
  nsresult rv = Metadata(getter_AddRefs(metadata));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIDateTime> time;
  rv = metadata->GetDateTimeProperty(nsDependentCString(kChatTimestamp), getter_AddRefs(time));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(time, "timestamp", NS_ERROR_NOT_AVAILABLE);
  rv = time->GetTime(aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The history orders by this value and RemoveMessagesUpTo deletes by it, so it decides the
// message's place in the conversation. It counts microseconds since the epoch, as PRTime does.
NS_IMETHODIMP ovChatMessage::SetTimestamp(PRTime aTime) {
  nsCOMPtr<ovIResource> metadata;
  nsresult rv = Metadata(getter_AddRefs(metadata));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIDateTime> time = do_CreateInstance(OV_DATETIME_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = time->SetTime(aTime);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = metadata->SetDateTimeProperty(nsDependentCString(kChatTimestamp), time);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovChatMessage::GetListener(ovIChatProtocolListener** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aListener", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mResource, "mResource", NS_ERROR_NOT_INITIALIZED);
  *aResult = mListener;
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

// The message holds a strong reference to its listener until null is set here; OnPacketStatus does
// that before it passes the acknowledgement on.
NS_IMETHODIMP ovChatMessage::SetListener(ovIChatProtocolListener* aListener) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mResource, "mResource", NS_ERROR_NOT_INITIALIZED);
  mListener = aListener;
  return NS_OK;
}
