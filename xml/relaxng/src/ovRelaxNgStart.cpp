/*
 * Narrows the base container to one child: a second is refused, where the base would build a
 * group. Asking for content while there is none is an error.
 */
#include "xml/relaxng/src/ovRelaxNgStart.h"

#define OV_LOG_MODULE "xml"

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovRelaxNgStart, ovIRelaxNgStart, ovIRelaxNgNode, ovIRelaxNgPattern,
                                      ovIRelaxNgNodeContainer, ovIRelaxNgOccurrence)

NS_IMETHODIMP ovRelaxNgStart::GetContent(ovIRelaxNgPattern** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // Content can also be missing after Resolve has dropped a pattern that held only annotations.
  if (!mContent) return NS_ERROR_UNEXPECTED;
  return ovRelaxNgPatternContainer::GetContent(aResult);
}

NS_IMETHODIMP ovRelaxNgStart::AddChild(nsISupports* aChild) {
  NS_ENSURE_TRUE_LOGGED(aChild, "aNode", NS_ERROR_UNEXPECTED);
  if (mContent) return NS_ERROR_UNEXPECTED;
  nsresult rv = NS_OK;
  nsCOMPtr<ovIRelaxNgPattern> pattern = do_QueryInterface(aChild, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mContent = pattern;
  return NS_OK;
}
