/*
 * Gathers an attribute pattern's name and content and presents them as a schema attribute
 * declaration. AddChild fills both in while children arrive; the getters then give the names as
 * UTF-8 to RELAX NG callers and as UTF-16 to schema callers. GetType asks the content pattern for
 * its simple type.
 */
#include "xml/relaxng/src/ovRelaxNgAttribute.h"

#define OV_LOG_MODULE "xml"

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovRelaxNgAttribute, ovIRelaxNgAttribute, ovIRelaxNgNode, ovIRelaxNgPattern,
                                      ovIRelaxNgNodeContainer, ovIRelaxNgOccurrence, nsISchemaAttribute,
                                      nsISchemaAttributeComponent, nsISchemaComponent)

ovRelaxNgAttribute::ovRelaxNgAttribute(const nsACString& aNamespace, const nsACString& aName)
    : mNamespace(aNamespace), mName(aName) {}

NS_IMETHODIMP ovRelaxNgAttribute::GetNamespace(nsACString& aResult) {
  aResult = mNamespace;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgAttribute::GetName(nsACString& aResult) {
  aResult = mName;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgAttribute::AddChild(nsISupports* aChild) {
  NS_ENSURE_TRUE_LOGGED(aChild, "aNode", NS_ERROR_UNEXPECTED);
  PRUint16 kind = 0;
  nsresult rv = OV_RelaxNgKindOf(aChild, &kind);
  NS_ENSURE_SUCCESS(rv, rv);
  // A name child is not stored: its text overwrites mName, so the last one wins over the
  // constructor's name. mNamespace stays as constructed.
  if (kind == OV_RELAXNG_KIND_NAME) {
    nsCOMPtr<ovIRelaxNgName> name = do_QueryInterface(aChild, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    return name->GetName(mName);
  }
  nsCOMPtr<ovIRelaxNgPattern> pattern = do_QueryInterface(aChild, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // A second content pattern is refused and the first one stays in place.
  if (mContent) return NS_ERROR_UNEXPECTED;
  mContent = pattern;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgAttribute::GetTargetNamespace(nsAString& aTargetNamespace) {
  aTargetNamespace = NS_ConvertUTF8toUTF16(mNamespace);
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgAttribute::GetName(nsAString& aName) {
  aName = NS_ConvertUTF8toUTF16(mName);
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgAttribute::GetComponentType(PRUint16* aComponentType) {
  NS_ENSURE_ARG_POINTER(aComponentType);
  *aComponentType = COMPONENT_TYPE_ATTRIBUTE;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgAttribute::GetType(nsISchemaSimpleType** aType) {
  NS_ENSURE_ARG_POINTER(aType);
  *aType = nullptr;
  // An attribute without content has no type to give and answers NS_ERROR_FAILURE; content that is
  // no simple type fails in the query instead.
  if (!mContent) return NS_ERROR_FAILURE;
  return CallQueryInterface(mContent, aType);
}
