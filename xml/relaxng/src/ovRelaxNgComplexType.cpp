/*
 * Answers schema queries about an element's complex type from members fixed at construction. The
 * constructor widens the UTF-8 names to UTF-16 once, and the getters hand out string copies or new
 * references. Queries on attributes, derivation and arrays return NS_ERROR_NOT_IMPLEMENTED without
 * touching the out parameter, so a caller must check the status before reading it. GetIndex alone
 * goes through a member that is not const, the mIndex slot.
 */
#include "xml/relaxng/src/ovRelaxNgComplexType.h"

#define OV_LOG_MODULE "xml"

NS_IMPL_ISUPPORTS(ovRelaxNgComplexType, nsISchemaComplexType, nsISchemaType, nsISchemaComponent,
                  ovISchemaIndexedType)

std::shared_ptr<const ovSchemaTypeIndex> ovRelaxNgComplexType::GetIndex() {
  return mIndex.Get(static_cast<nsISchemaComplexType*>(this));
}

// The base type may be null: ovRelaxNgElement::GetType passes null for an element without a
// "super" child. The model group it passes is set even for an element without content, which gets
// an empty group.
ovRelaxNgComplexType::ovRelaxNgComplexType(const nsACString& aNamespace, const nsACString& aName,
                                           nsISchemaModelGroup* aModelGroup, nsISchemaType* aBaseType)
    : mNamespace(NS_ConvertUTF8toUTF16(aNamespace)),
      mName(NS_ConvertUTF8toUTF16(aName)),
      mModelGroup(aModelGroup),
      mBaseType(aBaseType) {}

NS_IMETHODIMP ovRelaxNgComplexType::GetTargetNamespace(nsAString& aTargetNamespace) {
  aTargetNamespace = mNamespace;
  return NS_OK;
}
NS_IMETHODIMP ovRelaxNgComplexType::Resolve(nsIWebServiceErrorHandler*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovRelaxNgComplexType::Clear() { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovRelaxNgComplexType::GetName(nsAString& aName) {
  aName = mName;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgComplexType::GetSchemaType(PRUint16* aSchemaType) {
  NS_ENSURE_ARG_POINTER(aSchemaType);
  *aSchemaType = SCHEMA_TYPE_COMPLEX;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgComplexType::GetContentModel(PRUint16*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovRelaxNgComplexType::GetDerivation(PRUint16*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovRelaxNgComplexType::GetBaseType(nsISchemaType** aBaseType) {
  NS_ENSURE_ARG_POINTER(aBaseType);
  // The temporary takes its own reference, so the const member stays as it is and the caller owns
  // a separate reference.
  return nsCOMPtr<nsISchemaType>(mBaseType).CopyTo(aBaseType);
}

NS_IMETHODIMP ovRelaxNgComplexType::GetSimpleBaseType(nsISchemaSimpleType**) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovRelaxNgComplexType::GetModelGroup(nsISchemaModelGroup** aModelGroup) {
  NS_ENSURE_ARG_POINTER(aModelGroup);
  return nsCOMPtr<nsISchemaModelGroup>(mModelGroup).CopyTo(aModelGroup);
}

NS_IMETHODIMP ovRelaxNgComplexType::GetAttributeCount(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovRelaxNgComplexType::GetAttributeByIndex(PRUint32, nsISchemaAttributeComponent**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ovRelaxNgComplexType::GetAttributeByName(const nsAString&, nsISchemaAttributeComponent**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ovRelaxNgComplexType::GetAbstract(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovRelaxNgComplexType::GetIsArray(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovRelaxNgComplexType::GetArrayType(nsISchemaType**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovRelaxNgComplexType::GetArrayDimension(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
