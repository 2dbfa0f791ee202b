/*
 * Adds a list to a general resource query, which is created in Init and held inside.
 */
#include "resource/src/ovResourceItemQuery.h"

#include "nsComponentManagerUtils.h"
#include "ovLog.h"

#define OV_LOG_MODULE "resourcequery"

NS_IMPL_ISUPPORTS(ovResourceItemQuery, ovIResourceItemQuery, ovIResourceQuery)

nsresult ovResourceItemQuery::Init() {
  nsresult rv;
  mInner = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID, &rv);
  return rv;
}

NS_IMETHODIMP ovResourceItemQuery::GetList(ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mList;
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

// Null is accepted and clears the list; GetList then succeeds with a null result.
NS_IMETHODIMP ovResourceItemQuery::SetList(ovIResource* aList) {
  mList = aList;
  return NS_OK;
}
