/*
 * Stores chat messages in the database and reads, counts and deletes those of one conversation.
 * Init must come first, because the two Peer ids it keeps make the conversation key that
 * BuildQuery puts into every query; without them a query ends with NS_ERROR_NOT_INITIALIZED.
 * Reading runs in three steps: BuildQuery selects the conversation, Limit cuts out a range, and
 * Execute hands the query to the database service. Counting and deleting start from the same query
 * but call the service themselves. AddMessage uses neither the ids nor a query: it persists the
 * resource the message already wraps.
 */
#include "chat/src/ovChatHistory.h"

#include "chat/src/ovChatMessage.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIChatMessage.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIDateTime.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "ovLog.h"

#define OV_LOG_MODULE "chat"

namespace {

// These names must stay equal to the ones ovChatMessage.cpp writes with. Were ParentId or
// ChatTimestamp spelled differently here, the conditions would no longer meet the stored messages.
const char kChatEvent[] = "ChatEvent";
const char kChatEventType[] = "ChatEventType";
const char kParentId[] = "ParentId";
const char kChatTimestamp[] = "ChatTimestamp";

}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS1(ovChatHistory, ovIChatHistory)

NS_IMETHODIMP ovChatHistory::Init(const nsACString& aMyPeerId, const nsACString& aPartyPeerId) {
  NS_ENSURE_TRUE_LOGGED(!aMyPeerId.IsEmpty(), "!(myPeerResourceID.IsEmpty())", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(!aPartyPeerId.IsEmpty(), "!(partyPeerResourceID.IsEmpty())", NS_ERROR_INVALID_ARG);
  mMyPeerId = aMyPeerId;
  mPartyPeerId = aPartyPeerId;
  return NS_OK;
}

// Makes the query the other methods refine: ChatEvent resources whose ParentId is this
// conversation's key. The caller may add conditions to its root clause before running it.
nsresult ovChatHistory::BuildQuery(PRUint16 aOrdering, ovIResourceQuery** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(!mMyPeerId.IsEmpty(), "!mMyPeerRID.IsEmpty()", NS_ERROR_NOT_INITIALIZED);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Building query ordered by %u", unsigned(aOrdering));
  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> desc;
  rv = descriptions->GetDescription(nsDependentCString(kChatEvent), getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = query->SetItemDesc(desc);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aOrdering != OV_CHAT_HISTORY_UNORDERED) {
    rv = query->AddOrdering(nsDependentCString(kChatTimestamp), aOrdering);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIQueryClause> root;
  rv = query->GetRootClause(getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString key;
  // The key comes out the same whichever id is given first, so one condition finds both own and
  // received messages.
  ovChatMessage::ConversationKey(mMyPeerId, mPartyPeerId, key);
  rv = root->AddCondition(nsDependentCString(kParentId), OV_QUERY_EQUAL, key);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = query.forget().take();
  return NS_OK;
}

// Sets the range on the query: aFrom messages are skipped and at most aCount returned, an aCount
// of 0 meaning no bound. For example 20 and 10 give messages 21 to 30 of the ordering, 20 and 0
// everything from the 21st on, and 0 and 0 leave the query untouched.
nsresult ovChatHistory::Limit(ovIResourceQuery* aQuery, PRUint32 aFrom, PRUint32 aCount) {
  NS_ENSURE_NO_OBJECT;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Adding limit from %u, count %u", aFrom, aCount);
  nsresult rv;
  if (aFrom != 0) {
    rv = aQuery->SetOffset(aFrom);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (aCount != 0) {
    rv = aQuery->SetLimit(aCount);
    NS_ENSURE_SUCCESS(rv, rv);
  } else if (aFrom != 0) {
    // An offset alone: the database applies offsets only with a limit.
    rv = aQuery->SetLimit(PR_UINT32_MAX);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovChatHistory::Execute(ovIResourceQuery* aQuery, nsISimpleEnumerator** aResult) {
  NS_ENSURE_NO_OBJECT;
  nsresult rv;
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = database->ExecuteQuery(aQuery, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The message lands in the history its ParentId names, so that property and the timestamp have to
// be set before this call.
NS_IMETHODIMP ovChatHistory::AddMessage(ovIChatMessage* aMessage) {
  NS_ENSURE_TRUE_LOGGED(aMessage, "msg", NS_ERROR_NULL_POINTER);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Adding message %p to history", static_cast<void*>(aMessage));
  nsCOMPtr<ovIResource> resource;
  nsresult rv = aMessage->GetResource(getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = source->Persist(resource);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovChatHistory::GetMessages(PRUint32 aFrom, PRUint32 aCount, PRUint16 aOrdering,
                                         nsISimpleEnumerator** aResult) {
  nsCOMPtr<ovIResourceQuery> query;
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_NULL_POINTER);
  nsresult rv = BuildQuery(aOrdering, getter_AddRefs(query));
  if (NS_FAILED(rv)) return rv;
  rv = Limit(query, aFrom, aCount);
  if (NS_FAILED(rv)) return rv;
  return Execute(query, aResult);
}

NS_IMETHODIMP ovChatHistory::GetMessagesByType(const nsACString& aType, PRUint32 aFrom, PRUint32 aCount,
                                               PRUint16 aOrdering, nsISimpleEnumerator** aResult) {
  nsCOMPtr<ovIResourceQuery> query;
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_NULL_POINTER);
  nsresult rv = BuildQuery(aOrdering, getter_AddRefs(query));
  if (NS_FAILED(rv)) return rv;
  rv = Limit(query, aFrom, aCount);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIQueryClause> root;
  rv = query->GetRootClause(getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = root->AddCondition(nsDependentCString(kChatEventType), OV_QUERY_EQUAL, aType);
  NS_ENSURE_SUCCESS(rv, rv);
  return Execute(query, aResult);
}

NS_IMETHODIMP ovChatHistory::GetMessageCount(PRUint32* aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aCount", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIResourceQuery> query;
  nsresult rv = BuildQuery(OV_CHAT_HISTORY_UNORDERED, getter_AddRefs(query));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The signed 64-bit count is fitted into the 32-bit result: a negative count becomes 0, and
  // 5000000000 becomes PR_UINT32_MAX (4294967295).
  PRInt64 count = 0;
  rv = database->CountQuery(query, &count);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = count < 0 ? 0 : (count > PRInt64(PR_UINT32_MAX) ? PR_UINT32_MAX : PRUint32(count));
  return NS_OK;
}

// Removes from the oldest end by time, not row by row: it looks up the timestamp of the aCount-th
// oldest message, then deletes everything in the conversation up to and including that time.
// Messages sharing the bound go as well: with times 10, 20, 20 and 30, a count of 2 removes three
// messages.
NS_IMETHODIMP ovChatHistory::RemoveMessagesUpTo(PRUint32 aCount) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Removing messages up to %u", aCount);
  if (aCount == 0) return NS_OK;
  nsCOMPtr<nsISimpleEnumerator> last;
  // The offset is zero-based, so a count of 3 reads offset 2; the check above keeps aCount - 1
  // from wrapping round to PR_UINT32_MAX.
  nsresult rv = GetMessages(aCount - 1, 1, OV_CHAT_HISTORY_ASCENDING, getter_AddRefs(last));
  if (NS_FAILED(rv)) return rv;
  PRBool more = PR_FALSE;
  // With fewer than aCount messages stored there is no bound and nothing is removed: 4 messages
  // and a count of 5 leave all 4.
  if (!last || NS_FAILED(last->HasMoreElements(&more)) || !more) return NS_OK;
  nsCOMPtr<nsISupports> next;
  rv = last->GetNext(getter_AddRefs(next));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
  NS_ENSURE_TRUE_LOGGED(resource, "resource", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResource> metadata;
  rv = resource->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(metadata, "metadata", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIDateTime> stamp;
  rv = metadata->GetDateTimeProperty(nsDependentCString(kChatTimestamp), getter_AddRefs(stamp));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(stamp, "timestamp", NS_ERROR_UNEXPECTED);
  PRTime time = 0;
  rv = stamp->GetTime(&time);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString text;
  stamp->GetRFC822String(text);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Last message to remove has timestamp %s", text.get());

  nsCOMPtr<ovIResourceQuery> query;
  // A second query is needed, as the first one carried an offset and a limit.
  rv = BuildQuery(OV_CHAT_HISTORY_UNORDERED, getter_AddRefs(query));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIQueryClause> root;
  rv = query->GetRootClause(getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIQueryClause> metadataClause;
  // ChatTimestamp lies in the resource's metadata, not among its own properties, so the condition
  // needs a subquery there.
  rv = root->CreateMetadataSubquery(getter_AddRefs(metadataClause));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDateTime> bound = do_CreateInstance(OV_DATETIME_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = bound->SetTime(time);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = metadataClause->AddDateTimeCondition(nsDependentCString(kChatTimestamp), OV_QUERY_LESS_OR_EQUAL, bound);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = database->DeleteQuery(query);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
