/*
 * Answers the type queries for a single built-in schema type from two values fixed at
 * construction, its number and its name. The schema type and simple type answers are the same for
 * every object, so a caller that needs to tell two built-in types apart has to ask for the number
 * or the name.
 */
#include "nsSchemaBuiltinType.h"

#define OV_LOG_MODULE "schema"

// The ASCII name is widened to UTF-16 once here, so GetName only copies.
nsSchemaBuiltinType::nsSchemaBuiltinType(PRUint16 aBuiltinType, const char* aName)
    : mBuiltinType(aBuiltinType), mName(NS_ConvertASCIItoUTF16(aName)) {}

NS_IMPL_ISUPPORTS(nsSchemaBuiltinType, nsISchemaBuiltinType, nsISchemaSimpleType, nsISchemaType,
                  nsISchemaComponent)

NS_IMETHODIMP nsSchemaBuiltinType::GetTargetNamespace(nsAString& aTargetNamespace) {
  aTargetNamespace.AssignLiteral(NS_SCHEMA_2001_NAMESPACE);
  return NS_OK;
}

// Built-in types refer to nothing: there is nothing to bind or to drop.
NS_IMETHODIMP nsSchemaBuiltinType::Resolve(nsIWebServiceErrorHandler* aErrorHandler) { return NS_OK; }
NS_IMETHODIMP nsSchemaBuiltinType::Clear() { return NS_OK; }

NS_IMETHODIMP nsSchemaBuiltinType::GetName(nsAString& aName) {
  aName.Assign(mName);
  return NS_OK;
}

NS_IMETHODIMP nsSchemaBuiltinType::GetSchemaType(PRUint16* aSchemaType) {
  NS_ENSURE_ARG_POINTER(aSchemaType);
  *aSchemaType = SCHEMA_TYPE_SIMPLE;
  return NS_OK;
}

NS_IMETHODIMP nsSchemaBuiltinType::GetSimpleType(PRUint16* aSimpleType) {
  NS_ENSURE_ARG_POINTER(aSimpleType);
  *aSimpleType = SIMPLE_TYPE_BUILTIN;
  return NS_OK;
}

NS_IMETHODIMP nsSchemaBuiltinType::GetBuiltinType(PRUint16* aBuiltinType) {
  NS_ENSURE_ARG_POINTER(aBuiltinType);
  *aBuiltinType = mBuiltinType;
  return NS_OK;
}
