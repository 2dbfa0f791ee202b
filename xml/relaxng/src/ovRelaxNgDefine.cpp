/*
 * Passes a definition's name on to the group that forms its content, and reports a definition
 * without content as unavailable.
 */
#include "xml/relaxng/src/ovRelaxNgDefine.h"

#define OV_LOG_MODULE "xml"

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovRelaxNgDefine, ovIRelaxNgDefine, ovIRelaxNgNode, ovIRelaxNgNodeContainer,
                                      ovIRelaxNgOccurrence)

NS_IMETHODIMP ovRelaxNgDefine::GetName(nsACString& aResult) {
  aResult = mName;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgDefine::GetContent(ovIRelaxNgPattern** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!mContent) return NS_ERROR_NOT_AVAILABLE;
  return ovRelaxNgPatternContainer::GetContent(aResult);
}

NS_IMETHODIMP ovRelaxNgDefine::AddChild(nsISupports* aChild) {
  nsresult rv = ovRelaxNgPatternContainer::AddChild(aChild);
  if (NS_FAILED(rv)) return rv;
  PRUint16 kind = 0;
  // Checked after the base has taken the child, because mContent may be a different object from
  // one child to the next.
  if (NS_SUCCEEDED(mContent->GetKind(&kind)) && kind == OV_RELAXNG_KIND_GROUP) {
    nsCOMPtr<ovIRelaxNgGroupNode> group = do_QueryInterface(mContent);
    if (group) group->SetName(mName);
  }
  return NS_OK;
}
