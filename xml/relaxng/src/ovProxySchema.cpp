/*
 * Collects the element declarations of one namespace in an ordered table and serves them by count,
 * index or name. AddElement checks an element's namespace and files it under its UTF-8 name; the
 * two lookups take a reference under mLock and query it for nsISchemaElement once the lock is
 * released. Types, attributes, groups and the collection are answered with
 * NS_ERROR_NOT_IMPLEMENTED.
 */
#include "xml/relaxng/src/ovProxySchema.h"

#include <vector>

#include "nsCOMPtr.h"

#define OV_LOG_MODULE "xml"

// Both bases lead to nsISupports, so the map fixes the path through ovIProxySchema; identity
// comparisons need the same pointer on each query.
NS_IMPL_ADDREF(ovProxySchema)
NS_IMPL_RELEASE(ovProxySchema)
NS_INTERFACE_MAP_BEGIN(ovProxySchema)
  NS_INTERFACE_MAP_ENTRY(ovIProxySchema)
  NS_INTERFACE_MAP_ENTRY(nsISchema)
  NS_INTERFACE_MAP_ENTRY(nsISchemaComponent)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovIProxySchema)
NS_INTERFACE_MAP_END

ovProxySchema::ovProxySchema(const nsACString& aNamespace) : mNamespace(NS_ConvertUTF8toUTF16(aNamespace)) {}

ovProxySchema::~ovProxySchema() {
  // The elements die outside the lock.
  ovOrderedHashtable gone;
  {
    ovMutexLock lock(mLock);
    mElements.Swap(gone);
  }
}

// The element's own getters run before mLock is taken, so no foreign code is called under it. A
// namespace that differs from mNamespace is refused with NS_ERROR_INVALID_ARG and leaves the table
// as it was.
NS_IMETHODIMP ovProxySchema::AddElement(nsISchemaElement* aElement) {
  NS_ENSURE_ARG(aElement);
  nsString ns;
  nsresult rv = aElement->GetTargetNamespace(ns);
  if (NS_FAILED(rv)) return rv;
  if (!ns.Equals(mNamespace)) return NS_ERROR_INVALID_ARG;
  nsString name;
  rv = aElement->GetName(name);
  if (NS_FAILED(rv)) return rv;
  // Declared outside the locked block so that an element displaced by one of the same name is
  // released after mLock is dropped.
  nsCOMPtr<nsISupports> replaced;
  {
    ovMutexLock lock(mLock);
    if (!mElements.Put(NS_ConvertUTF16toUTF8(name), aElement, &replaced)) return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP ovProxySchema::GetTargetNamespace(nsAString& aTargetNamespace) {
  aTargetNamespace = mNamespace;
  return NS_OK;
}

NS_IMETHODIMP ovProxySchema::GetSchemaNamespace(nsAString& aSchemaNamespace) {
  aSchemaNamespace = mNamespace;
  return NS_OK;
}

// The unimplemented calls leave their out parameters untouched, so a caller must test the result
// before reading them.
NS_IMETHODIMP ovProxySchema::Resolve(nsIWebServiceErrorHandler*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovProxySchema::Clear() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovProxySchema::GetTypeCount(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovProxySchema::GetTypeByIndex(PRUint32, nsISchemaType**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovProxySchema::GetTypeByName(const nsAString&, nsISchemaType**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovProxySchema::GetAttributeCount(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovProxySchema::GetAttributeByIndex(PRUint32, nsISchemaAttribute**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovProxySchema::GetAttributeByName(const nsAString&, nsISchemaAttribute**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovProxySchema::GetElementCount(PRUint32* aElementCount) {
  NS_ENSURE_ARG_POINTER(aElementCount);
  // The count is a snapshot: another thread may add elements before the caller asks for one by
  // index.
  ovMutexLock lock(mLock);
  *aElementCount = mElements.Count();
  return NS_OK;
}

NS_IMETHODIMP ovProxySchema::GetElementByIndex(PRUint32 aIndex, nsISchemaElement** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISupports> found;
  {
    ovMutexLock lock(mLock);
    PRUint32 position = 0;
    // The walk has no early exit, so it visits the whole table. With elements a and b and aIndex
    // 1, position is 0 at a and 1 at b, so b is kept; with aIndex 2 nothing matches and the answer
    // is NS_ERROR_NOT_AVAILABLE.
    mElements.ForEachInOrder([&](const std::string&, nsISupports* aValue) {
      if (position++ == aIndex) found = aValue;
    });
  }
  if (!found) return NS_ERROR_NOT_AVAILABLE;
  return CallQueryInterface(found, aResult);
}

NS_IMETHODIMP ovProxySchema::GetElementByName(const nsAString& aName, nsISchemaElement** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISupports> found;
  {
    ovMutexLock lock(mLock);
    // The name goes through the same UTF-8 conversion as the key in AddElement, otherwise the two
    // would not meet.
    found = mElements.Get(NS_ConvertUTF16toUTF8(aName));
  }
  if (!found) return NS_ERROR_NOT_AVAILABLE;
  return CallQueryInterface(found, aResult);
}

NS_IMETHODIMP ovProxySchema::GetAttributeGroupCount(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovProxySchema::GetAttributeGroupByIndex(PRUint32, nsISchemaAttributeGroup**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ovProxySchema::GetAttributeGroupByName(const nsAString&, nsISchemaAttributeGroup**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ovProxySchema::GetModelGroupCount(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovProxySchema::GetModelGroupByIndex(PRUint32, nsISchemaModelGroup**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovProxySchema::GetModelGroupByName(const nsAString&, nsISchemaModelGroup**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ovProxySchema::GetCollection(nsISchemaCollection**) { return NS_ERROR_NOT_IMPLEMENTED; }
