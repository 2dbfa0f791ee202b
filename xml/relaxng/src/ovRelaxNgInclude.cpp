/*
 * Hands out the included file's grammar and forwards added children to it through its container
 * interface.
 */
#include "xml/relaxng/src/ovRelaxNgInclude.h"

#define OV_LOG_MODULE "xml"

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovRelaxNgInclude, ovIRelaxNgInclude, ovIRelaxNgNode, ovIRelaxNgNodeContainer)

NS_IMETHODIMP ovRelaxNgInclude::GetGrammar(ovIRelaxNgGrammar** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  return nsCOMPtr<ovIRelaxNgGrammar>(mGrammar).CopyTo(aResult);
}

// Fails without a grammar, or when the grammar cannot be queried as a container.
NS_IMETHODIMP ovRelaxNgInclude::AddChild(nsISupports* aChild) {
  if (!mGrammar) return NS_ERROR_FAILURE;
  nsresult rv = NS_OK;
  nsCOMPtr<ovIRelaxNgNodeContainer> grammar = do_QueryInterface(mGrammar, &rv);
  if (NS_FAILED(rv)) return rv;
  return grammar->AddChild(aChild);
}
