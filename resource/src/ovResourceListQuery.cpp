/*
 * Wraps a general resource query for lists and derives from it a second query for the items.
 */
#include "resource/src/ovResourceListQuery.h"

#include "nsComponentManagerUtils.h"
#include "ovIResourceDesc.h"
#include "ovLog.h"

#define OV_LOG_MODULE "resourcequery"

NS_IMPL_ISUPPORTS(ovResourceListQuery, ovIResourceListQuery, ovIResourceQuery)

nsresult ovResourceListQuery::Init() {
  nsresult rv;
  mInner = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID, &rv);
  return rv;
}

NS_IMETHODIMP ovResourceListQuery::GetItemQuery(ovIResourceQuery** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!mItemQuery) {
    nsCOMPtr<ovIResourceDesc> listDesc;
    // The inner query must already have its description set, as this is the list type whose own
    // item description is needed next.
    nsresult rv = mInner->GetItemDesc(getter_AddRefs(listDesc));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(listDesc, "listDesc", NS_ERROR_NOT_INITIALIZED);
    nsCOMPtr<ovIResourceDesc> itemDesc;
    rv = listDesc->GetItemDesc(getter_AddRefs(itemDesc));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(itemDesc, "itemDesc", NS_ERROR_UNEXPECTED);
    nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = query->SetItemDesc(itemDesc);
    NS_ENSURE_SUCCESS(rv, rv);
    // Kept once fully set up, so a failed attempt is tried afresh on the next call and later
    // callers share one object.
    mItemQuery = query;
  }
  NS_ADDREF(*aResult = mItemQuery);
  return NS_OK;
}
