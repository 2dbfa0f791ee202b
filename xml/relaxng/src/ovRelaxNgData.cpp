/*
 * Sorts the children of a data pattern into params, a name and other patterns, and answers schema
 * queries from them. The category follows from which lists have entries, while the built-in type
 * and base type come from a lookup of mType that is made on demand and cached. Only that cache is
 * locked, so adding children has to be finished before other threads read the pattern.
 */
#include "xml/relaxng/src/ovRelaxNgData.h"

#include "nsComponentManagerUtils.h"
#include "nsEnumeratorUtils.h"
#include "nsIMutableArray.h"
#include "ovIArrayThreadsafe.h"
#include "ovLog.h"

#define OV_LOG_MODULE "xml"

// Several bases lead to the same schema and node interfaces, so the ambiguous entries name the
// branch to cast through. Interfaces not listed are left to ovWeakReferenceSupport.
NS_INTERFACE_MAP_BEGIN(ovRelaxNgData)
  NS_INTERFACE_MAP_ENTRY(ovIRelaxNgData)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(ovIRelaxNgNode, ovIRelaxNgData)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(ovIRelaxNgPattern, ovIRelaxNgData)
  NS_INTERFACE_MAP_ENTRY(ovIRelaxNgNodeContainer)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISchemaType, nsISchemaBuiltinType)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISchemaSimpleType, nsISchemaBuiltinType)
  NS_INTERFACE_MAP_ENTRY(nsISchemaBuiltinType)
  NS_INTERFACE_MAP_ENTRY(nsISchemaRestrictionType)
NS_INTERFACE_MAP_END_INHERITING(ovWeakReferenceSupport)

NS_IMETHODIMP ovRelaxNgData::GetType(nsACString& aResult) {
  aResult = mType;
  return NS_OK;
}

nsresult ovRelaxNgData::Enumerate(const std::vector<nsCOMPtr<nsISupports>>& aList, nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // An empty list is reported as an error with a null result, not as an enumerator without
  // elements.
  if (aList.empty()) return NS_ERROR_NOT_AVAILABLE;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIMutableArray> array = do_CreateInstance(OV_ARRAYTHREADSAFE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The entries go into a new array, so the enumerator does not depend on the vector, whose
  // storage a later AddChild may move.
  for (const nsCOMPtr<nsISupports>& entry : aList) {
    rv = array->AppendElement(entry, PR_FALSE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return array->Enumerate(aResult);
}

NS_IMETHODIMP ovRelaxNgData::GetParams(nsISimpleEnumerator** aResult) { return Enumerate(mParams, aResult); }
NS_IMETHODIMP ovRelaxNgData::GetContent(nsISimpleEnumerator** aResult) { return Enumerate(mContent, aResult); }

NS_IMETHODIMP ovRelaxNgData::AddChild(nsISupports* aChild) {
  NS_ENSURE_TRUE_LOGGED(aChild, "aNode", NS_ERROR_UNEXPECTED);
  PRUint16 kind = 0;
  nsresult rv = OV_RelaxNgKindOf(aChild, &kind);
  if (NS_FAILED(rv)) return rv;
  if (kind == OV_RELAXNG_KIND_PARAM) {
    nsCOMPtr<ovIRelaxNgParam> param = do_QueryInterface(aChild, &rv);
    if (NS_FAILED(rv)) return rv;
    mParams.emplace_back(param.get());
    return NS_OK;
  }
  if (kind == OV_RELAXNG_KIND_NAME) {
    nsCOMPtr<ovIRelaxNgName> name = do_QueryInterface(aChild, &rv);
    if (NS_FAILED(rv)) return rv;
    // Only the text of a name child is kept, and a later name child overwrites an earlier one.
    return name->GetName(mName);
  }
  nsCOMPtr<ovIRelaxNgPattern> pattern = do_QueryInterface(aChild, &rv);
  if (NS_FAILED(rv)) return rv;
  mContent.emplace_back(pattern.get());
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgData::GetTargetNamespace(nsAString& aTargetNamespace) {
  aTargetNamespace = NS_ConvertUTF8toUTF16(NS_SCHEMA_2001_NAMESPACE);
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgData::GetName(nsAString& aName) {
  // A "string" pattern without a name child is called "string"; after a name child "title" it is
  // called "title".
  aName = NS_ConvertUTF8toUTF16(mName.IsEmpty() ? mType : mName);
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgData::GetSchemaType(PRUint16* aSchemaType) {
  NS_ENSURE_ARG_POINTER(aSchemaType);
  *aSchemaType = SCHEMA_TYPE_SIMPLE;
  return NS_OK;
}

// One param or one content child is enough for the restriction category. A name child does not
// count.
NS_IMETHODIMP ovRelaxNgData::GetSimpleType(PRUint16* aSimpleType) {
  NS_ENSURE_ARG_POINTER(aSimpleType);
  *aSimpleType = mParams.empty() && mContent.empty() ? SIMPLE_TYPE_BUILTIN : SIMPLE_TYPE_RESTRICTION;
  return NS_OK;
}

nsresult ovRelaxNgData::Builtin(nsISchemaBuiltinType** aResult) {
  *aResult = nullptr;
  {
    // The mutex covers just the cached pointer, so the collection is not called with it held. Two
    // threads that both find the cache empty each do the lookup, and the later store replaces the
    // earlier one.
    ovMutexLock lock(mBuiltinLock);
    if (mBuiltin) return nsCOMPtr<nsISchemaBuiltinType>(mBuiltin).CopyTo(aResult);
  }
  nsresult rv = NS_OK;
  nsCOMPtr<nsISchemaCollection> builtins = do_CreateInstance(NS_BUILTINSCHEMACOLLECTION_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsISchemaType> type;
  rv = builtins->GetType(NS_ConvertUTF8toUTF16(mType), NS_ConvertUTF8toUTF16(NS_SCHEMA_2001_NAMESPACE),
                         getter_AddRefs(type));
  if (NS_FAILED(rv)) return rv;
  // Success with a null type becomes a failure, so null is not cached and the next call looks
  // again.
  if (!type) return NS_ERROR_FAILURE;
  nsCOMPtr<nsISchemaBuiltinType> builtin = do_QueryInterface(type, &rv);
  if (NS_FAILED(rv)) return rv;
  {
    ovMutexLock lock(mBuiltinLock);
    mBuiltin = builtin;
  }
  *aResult = builtin.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgData::GetBuiltinType(PRUint16* aBuiltinType) {
  NS_ENSURE_ARG_POINTER(aBuiltinType);
  nsCOMPtr<nsISchemaBuiltinType> builtin;
  nsresult rv = Builtin(getter_AddRefs(builtin));
  if (NS_FAILED(rv)) return rv;
  return builtin->GetBuiltinType(aBuiltinType);
}

NS_IMETHODIMP ovRelaxNgData::GetBaseType(nsISchemaSimpleType** aBaseType) {
  NS_ENSURE_ARG_POINTER(aBaseType);
  nsCOMPtr<nsISchemaBuiltinType> builtin;
  nsresult rv = Builtin(getter_AddRefs(builtin));
  if (NS_FAILED(rv)) return rv;
  // The built-in type is itself a simple type and serves as the base, whether or not this pattern
  // has params.
  return CallQueryInterface(builtin, aBaseType);
}
