/*
 * Derives the type of a query list from the query itself. GetDescription goes from the query to
 * the description of its items, from there to the matching list description, and reads that as a
 * schema type; a gap at any step is NS_ERROR_UNEXPECTED.
 */
#include "resource/src/ovQueryCreationContext.h"

#include "ovIResourceDesc.h"
#include "ovLog.h"

#define OV_LOG_MODULE "resourcefactory"

// Both interfaces are named so that code asking for the general creation context finds this object
// too.
NS_IMPL_ISUPPORTS(ovQueryCreationContext, ovIQueryCreationContext, ovIResourceCreationContext)

NS_IMETHODIMP ovQueryCreationContext::GetDescription(nsISchemaComplexType** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(mQuery, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResourceDesc> item;
  nsresult rv = mQuery->GetItemDesc(getter_AddRefs(item));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(item, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResourceDesc> list;
  rv = item->GetListDesc(getter_AddRefs(list));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(list, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISchemaComplexType> type = do_QueryInterface(list);
  NS_ENSURE_TRUE(type, NS_ERROR_UNEXPECTED);
  *aResult = type.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovQueryCreationContext::GetQuery(ovIResourceQuery** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(mQuery, NS_ERROR_UNEXPECTED);
  return mQuery.CopyTo(aResult);
}
