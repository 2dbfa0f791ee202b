/*
 * Serves one ordered, keyed table in two ways: by position as an nsIMutableArray and by key as
 * nsIProperties. Both work on mTable, so an object appended under its id can be fetched by that
 * id, and one set by name also turns up at an index. Both ways in accept only objects that answer
 * ovIResource. Indexes follow the table's order and shift when an earlier entry is removed or its
 * key is put again.
 */
#include "resource/src/ovHashedResourceArray.h"

#include "ovIResource.h"
#include "ovLog.h"

#define OV_LOG_MODULE "resource"

// nsIArray is listed beside nsIMutableArray because QueryInterface does not answer for a base
// interface that is not named here.
NS_IMPL_ISUPPORTS3(ovHashedResourceArray, nsIArray, nsIMutableArray, nsIProperties)

NS_IMETHODIMP ovHashedResourceArray::GetLength(PRUint32* aLength) {
  NS_ENSURE_ARG_POINTER(aLength);
  *aLength = mTable.Count();
  return NS_OK;
}

NS_IMETHODIMP ovHashedResourceArray::QueryElementAt(PRUint32 aIndex, REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (aIndex >= mTable.Count()) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsISupports> value;
  if (!mTable.Get(mTable.KeyAt(aIndex), getter_AddRefs(value)) || !value) return NS_ERROR_NOT_AVAILABLE;
  return value->QueryInterface(aIID, aResult);
}

NS_IMETHODIMP ovHashedResourceArray::IndexOf(PRUint32, nsISupports*, PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovHashedResourceArray::Enumerate(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  return mTable.Enumerate(aResult);
}

// The key is the resource's own id, whereas Set takes the key from its caller. The weak flag is
// ignored: the table holds a strong reference.
NS_IMETHODIMP ovHashedResourceArray::AppendElement(nsISupports* aElement, PRBool) {
  nsresult rv = NS_OK;
  nsCOMPtr<ovIResource> resource = do_QueryInterface(aElement, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = resource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mTable.Put(id, resource), NS_ERROR_FAILURE);
  return NS_OK;
}

NS_IMETHODIMP ovHashedResourceArray::RemoveElementAt(PRUint32 aIndex) {
  if (aIndex >= mTable.Count()) return NS_ERROR_NOT_AVAILABLE;
  mTable.Remove(mTable.KeyAt(aIndex));
  return NS_OK;
}

NS_IMETHODIMP ovHashedResourceArray::InsertElementAt(nsISupports*, PRUint32, PRBool) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovHashedResourceArray::ReplaceElementAt(nsISupports*, PRUint32, PRBool) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovHashedResourceArray::Clear() {
  mTable.Clear();
  return NS_OK;
}

NS_IMETHODIMP ovHashedResourceArray::Get(const char* aProp, REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG(aProp);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISupports> value;
  if (!mTable.Get(nsDependentCString(aProp), getter_AddRefs(value)) || !value) return NS_ERROR_NOT_AVAILABLE;
  return value->QueryInterface(aIID, aResult);
}

NS_IMETHODIMP ovHashedResourceArray::Set(const char* aProp, nsISupports* aValue) {
  NS_ENSURE_ARG(aProp);
  nsresult rv = NS_OK;
  nsCOMPtr<ovIResource> resource = do_QueryInterface(aValue, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mTable.Put(nsDependentCString(aProp), resource), NS_ERROR_FAILURE);
  return NS_OK;
}

// Removing a key that is not there also succeeds.
NS_IMETHODIMP ovHashedResourceArray::Undefine(const char* aProp) {
  NS_ENSURE_ARG(aProp);
  mTable.Remove(nsDependentCString(aProp));
  return NS_OK;
}

// Get's failure becomes the answer, so an unknown or null key gives false with NS_OK.
NS_IMETHODIMP ovHashedResourceArray::Has(const char* aProp, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // Get returns an added reference; this pointer is here to release it.
  nsCOMPtr<ovIResource> resource;
  *aResult = NS_SUCCEEDED(Get(aProp, NS_GET_IID(ovIResource), getter_AddRefs(resource)));
  return NS_OK;
}

NS_IMETHODIMP ovHashedResourceArray::GetKeys(PRUint32*, char***) { return NS_ERROR_NOT_IMPLEMENTED; }
