/*
 * Keeps a single content pattern however many children are added, by wrapping them in a group once
 * a second one arrives. Resolve then works on that one pattern and may replace or drop it, so
 * content read before resolution can differ from content read afterwards.
 */
#include "xml/relaxng/src/ovRelaxNgPatternContainer.h"

#include <new>

#include "ovLog.h"
#include "ovXmlErrors.h"
#include "xml/relaxng/src/ovRelaxNgGroup.h"

#define OV_LOG_MODULE "xml"

NS_IMETHODIMP ovRelaxNgPatternContainer::AddChild(nsISupports* aChild) {
  NS_ENSURE_TRUE_LOGGED(aChild, "aNode", NS_ERROR_UNEXPECTED);
  nsresult rv = NS_OK;
  nsCOMPtr<ovIRelaxNgPattern> pattern = do_QueryInterface(aChild, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!mContent) {
    mContent = pattern;
    return NS_OK;
  }
  // By kind: a oneOrMore around a group would answer the group's query.
  PRUint16 kind = 0;
  rv = mContent->GetKind(&kind);
  NS_ENSURE_SUCCESS(rv, rv);
  // Adding a, b and c holds a directly, then wraps it as group(a, b), then appends c to that
  // group. A first child that is already a group is extended in the same way, not nested.
  if (kind != OV_RELAXNG_KIND_GROUP) {
    nsRefPtr<ovRelaxNgGroup> group = new (std::nothrow) ovRelaxNgGroup();
    NS_ENSURE_TRUE(group, NS_ERROR_OUT_OF_MEMORY);
    rv = group->AddChild(mContent);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = group->Hold(mContent);
    NS_ENSURE_SUCCESS(rv, rv);
    mContent = static_cast<ovIRelaxNgGroup*>(group.get());
  }
  nsCOMPtr<ovIRelaxNgNodeContainer> group = do_QueryInterface(mContent, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return group->AddChild(pattern);
}

NS_IMETHODIMP ovRelaxNgPatternContainer::Resolve(ovRelaxNgResolveContext* aContext) {
  if (!mContent) return NS_OK;
  nsCOMPtr<ovIRelaxNgPattern> replacement;
  nsresult rv = ResolveChild(aContext, mContent, getter_AddRefs(replacement));
  NS_ENSURE_SUCCESS(rv, rv);
  // This is a success code, so it passes the check above and needs its own test before the
  // replacement is considered.
  if (rv == OV_SUCCESS_RELAXNG_ANNOTATION_ONLY) {
    if (!aContext->allowEmpty) {
      OV_LOG_WARNING("xml", OV_LOG_FLESH, "Node contains only annotation");
      return NS_ERROR_FAILURE;
    }
    mContent = nullptr;
    return NS_OK;
  }
  if (replacement) mContent = replacement;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgPatternContainer::GetContent(ovIRelaxNgPattern** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  return nsCOMPtr<ovIRelaxNgPattern>(mContent).CopyTo(aResult);
}

// Reduces the minimum to optional or required: 0 stays 0, and 5 becomes 1.
NS_IMETHODIMP ovRelaxNgPatternContainer::GetChildMinOccurs(PRUint32 aMin, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = aMin ? 1 : 0;
  return NS_OK;
}

// Keeps a repeat count but goes no lower than one: 0 gives 1, and 5 stays 5.
NS_IMETHODIMP ovRelaxNgPatternContainer::GetChildMaxOccurs(PRUint32 aMax, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = aMax > 1 ? aMax : 1;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgPatternContainer::SetMinOccurs(PRUint32 aMin) {
  mMinOccurs = aMin;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgPatternContainer::SetMaxOccurs(PRUint32 aMax) {
  mMaxOccurs = aMax;
  return NS_OK;
}
