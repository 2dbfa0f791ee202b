/*
 * Holds the names, text and attribute bag of a foreign element and adjusts two steps of the model
 * group it derives from. Resolve runs the inherited resolution under a temporarily changed
 * context, and GetReplacement runs Simplify but answers null. The names are fixed at construction,
 * while SetText can change the text later.
 */
#include "xml/relaxng/src/ovRelaxNgAnnotation.h"

#include "nsIVariant.h"

#define OV_LOG_MODULE "xml"

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovRelaxNgAnnotation, ovIRelaxNgAnnotation, ovIRelaxNgNode, ovIRelaxNgPattern,
                                      ovIRelaxNgTextContent, ovIRelaxNgNodeContainer, ovIRelaxNgOccurrence,
                                      ovIRelaxNgGroupNode)

ovRelaxNgAnnotation::ovRelaxNgAnnotation(const nsACString& aNamespace, const nsACString& aName,
                                         const nsACString& aText, ovIMutablePropertyBag* aAttributes)
    : mNamespace(aNamespace), mLocalName(aName), mText(aText), mAttributes(aAttributes) {}

NS_IMETHODIMP ovRelaxNgAnnotation::GetNamespace(nsACString& aResult) {
  aResult = mNamespace;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgAnnotation::GetName(nsACString& aResult) {
  aResult = mLocalName;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgAnnotation::GetAttributes(ovIMutablePropertyBag** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // The caller receives the stored bag itself, not a copy, so changes made through it show up
  // here.
  return nsCOMPtr<ovIMutablePropertyBag>(mAttributes).CopyTo(aResult);
}

NS_IMETHODIMP ovRelaxNgAnnotation::GetText(nsACString& aResult) {
  aResult = mText;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgAnnotation::GetAttribute(const nsACString& aName, nsACString& aResult) {
  // Emptied first, so a missing attribute leaves no old text behind. A missing bag, a failed
  // lookup and a null value all answer NS_ERROR_NOT_AVAILABLE.
  aResult.Truncate();
  if (!mAttributes) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsIVariant> value;
  nsresult rv = mAttributes->GetProperty(aName, getter_AddRefs(value));
  if (NS_FAILED(rv) || !value) return NS_ERROR_NOT_AVAILABLE;
  return value->GetAsAUTF8String(aResult);
}

NS_IMETHODIMP ovRelaxNgAnnotation::SetText(const nsACString& aText) {
  mText = aText;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgAnnotation::Resolve(ovRelaxNgResolveContext* aContext) {
  NS_ENSURE_ARG(aContext);
  const PRBool allowEmpty = aContext->allowEmpty;
  aContext->allowEmpty = PR_TRUE;
  nsresult rv = ovRelaxNgModelGroup::Resolve(aContext);
  // The context is the caller's, so its setting is put back even when the children fail. Clearing
  // replacement keeps a pattern left there by the children from being taken as the substitute for
  // this annotation.
  aContext->allowEmpty = allowEmpty;
  aContext->replacement = nullptr;
  return rv;
}

NS_IMETHODIMP ovRelaxNgAnnotation::GetReplacement(ovIRelaxNgPattern** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovIRelaxNgPattern> ignored;
  // The simplified pattern is dropped, but the status of the call still reaches the caller.
  nsresult rv = Simplify(getter_AddRefs(ignored));
  *aResult = nullptr;
  return rv;
}
