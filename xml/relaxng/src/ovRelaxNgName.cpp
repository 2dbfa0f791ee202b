/*
 * Reports its kind as a name, returns the string fixed at construction, and looks annotations up
 * in a map that nothing in the class fills.
 */
#include "xml/relaxng/src/ovRelaxNgName.h"

#define OV_LOG_MODULE "xml"

NS_IMPL_ISUPPORTS(ovRelaxNgName, ovIRelaxNgName, ovIRelaxNgNode)

NS_IMETHODIMP ovRelaxNgName::GetKind(PRUint16* aKind) {
  NS_ENSURE_ARG_POINTER(aKind);
  *aKind = OV_RELAXNG_KIND_NAME;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgName::GetAnnotation(const nsACString& aNamespace, const nsACString& aLocalName,
                                           ovIRelaxNgAnnotation** aResult) {
  return mAnnotations.Get(aNamespace, aLocalName, aResult);
}

NS_IMETHODIMP ovRelaxNgName::GetName(nsACString& aResult) {
  aResult = mName;
  return NS_OK;
}
