/*
 * Holds one comparison, fixed at construction, and writes it as a "QueryCondition" document. ToXml
 * reads the name and namespace from the schema element, adds the operator and value, and hands the
 * document out only after every property is set, so a failure leaves the caller's pointer
 * untouched. The declaring type is available through its getter but is not written.
 */
#include "resource/src/ovQueryCondition.h"

#include "ovIXmlDocument.h"
#include "ovLog.h"
#include "resource/src/ovQueryDocuments.h"

#define OV_LOG_MODULE "resource"

NS_IMPL_ISUPPORTS1(ovQueryCondition, ovIQueryCondition)

NS_IMETHODIMP ovQueryCondition::ToXml(ovIXmlDocument** aResult) {
  NS_ENSURE_TRUE(mElement, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_ARG_POINTER(aResult);
  nsString name, ns;
  nsresult rv = mElement->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mElement->GetTargetNamespace(ns);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> document;
  rv = OV_NewResourceDocument("QueryCondition", document);
  NS_ENSURE_SUCCESS(rv, rv);
  // Schema names are UTF-16, while the text properties take UTF-8.
  rv = OV_SetTextProperty(document, "Name", NS_ConvertUTF16toUTF8(name));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = OV_SetUint16Property(document, "Operator", mOperator);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = OV_SetTextProperty(document, "Namespace", NS_ConvertUTF16toUTF8(ns));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = OV_SetTextProperty(document, "Value", mValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return document.CopyTo(aResult);
}

NS_IMETHODIMP ovQueryCondition::GetElement(nsISchemaElement** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE(mElement, NS_ERROR_UNEXPECTED);
  return mElement.CopyTo(aResult);
}

// Unlike the element, the declaring type may be null, and that is returned with NS_OK.
NS_IMETHODIMP ovQueryCondition::GetDeclaringType(nsISchemaComplexType** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  return mDeclaringType.CopyTo(aResult);
}

NS_IMETHODIMP ovQueryCondition::GetOperator(PRUint16* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mOperator;
  return NS_OK;
}

NS_IMETHODIMP ovQueryCondition::GetValue(nsACString& aResult) {
  aResult.Assign(mValue);
  return NS_OK;
}
