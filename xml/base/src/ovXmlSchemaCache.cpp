/*
 * Keeps loaded schemas by target namespace and answers lookups of their elements, attributes and
 * types. Lookups by namespace end in SchemaOfUTF8, which takes a reference under mSchemaLock, so
 * the schema itself is then queried with no lock held. Init must have succeeded before LoadSchema
 * can work, since it supplies the loader; schemas handed to AddSchema need no loader.
 * Child-element lists are a separate cache under mLock: each is built on first request and stays
 * until the cache is destroyed.
 */
#include "xml/base/src/ovXmlSchemaCache.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "nsEnumeratorUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIArrayThreadsafe.h"
#include "xml/base/src/ovSchemaPropertyEnumerator.h"
#include "xml/base/src/ovXmlSchemaUtils.h"

#define OV_LOG_MODULE "xml"

NS_IMPL_ISUPPORTS(ovXmlSchemaCache, ovIXmlSchemaCache, ovXmlSchemaCache)

nsresult ovXmlSchemaCache::Init() {
  nsresult rv;
  mLoader = do_GetService(NS_SCHEMALOADER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovXmlSchemaCache::SchemaOf(const nsAString& aNamespace, nsCOMPtr<nsISchema>& aSchema) {
  return SchemaOfUTF8(NS_ConvertUTF16toUTF8(aNamespace), aSchema);
}

nsresult ovXmlSchemaCache::SchemaOfUTF8(const nsACString& aNamespace, nsCOMPtr<nsISchema>& aSchema) {
  ovMutexLock lock(mSchemaLock);
  auto found = mSchemas.find(aNamespace.View());
  if (found == mSchemas.end()) return NS_ERROR_NOT_AVAILABLE;
  // The assignment adds a reference while the lock is still held, so an AddSchema that replaces
  // this entry on another thread cannot free the schema under the caller.
  aSchema = found->second;
  return NS_OK;
}

NS_IMETHODIMP ovXmlSchemaCache::GetSchema(const nsAString& aTargetNamespace, nsISchema** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISchema> schema;
  nsresult rv = SchemaOf(aTargetNamespace, schema);
  if (NS_FAILED(rv)) return rv;
  *aResult = schema.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovXmlSchemaCache::GetElement(const nsAString& aName, const nsAString& aNamespace,
                                           nsISchemaElement** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISchema> schema;
  // An unknown namespace is success with a null result here and in the two lookups below, whereas
  // GetSchema returns NS_ERROR_NOT_AVAILABLE for it.
  if (NS_FAILED(SchemaOf(aNamespace, schema))) return NS_OK;
  return schema->GetElementByName(aName, aResult);
}

NS_IMETHODIMP ovXmlSchemaCache::GetAttribute(const nsAString& aName, const nsAString& aNamespace,
                                             nsISchemaAttribute** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISchema> schema;
  if (NS_FAILED(SchemaOf(aNamespace, schema))) return NS_OK;
  return schema->GetAttributeByName(aName, aResult);
}

NS_IMETHODIMP ovXmlSchemaCache::GetType(const nsAString& aName, const nsAString& aNamespace, nsISchemaType** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISchema> schema;
  if (NS_FAILED(SchemaOf(aNamespace, schema))) return NS_OK;
  return schema->GetTypeByName(aName, aResult);
}

NS_IMETHODIMP ovXmlSchemaCache::LoadSchema(const nsACString& aURI, nsISchema** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(mLoader, NS_ERROR_FAILURE);
  nsCOMPtr<nsISchema> schema;
  nsresult rv = mLoader->Load(NS_ConvertUTF8toUTF16(aURI), getter_AddRefs(schema));
  if (NS_FAILED(rv)) return rv;
  // A loader that reports success without a schema counts as a failure, so AddSchema gets a real
  // object.
  NS_ENSURE_TRUE(schema, NS_ERROR_FAILURE);
  rv = AddSchema(schema);
  if (NS_FAILED(rv)) return rv;
  *aResult = schema.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovXmlSchemaCache::AddSchema(nsISchema* aSchema) {
  NS_ENSURE_ARG(aSchema);
  nsString ns;
  nsresult rv = aSchema->GetTargetNamespace(ns);
  if (NS_FAILED(rv)) return rv;
  std::string key = NS_ConvertUTF16toUTF8(ns).Storage();
  ovMutexLock lock(mSchemaLock);
  // A later schema for the same namespace replaces the earlier one; references already handed out
  // stay valid.
  mSchemas[key] = aSchema;
  return NS_OK;
}

// Appends the type's elements in the order the enumerator gives them. An error part way leaves
// aList partly filled, so the caller must drop it.
nsresult ovXmlSchemaCache::BuildChildElements(nsISchemaComplexType* aType, nsIMutableArray* aList) {
  nsRefPtr<ovSchemaPropertyEnumerator> walk = new (std::nothrow) ovSchemaPropertyEnumerator();
  NS_ENSURE_TRUE(walk, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = walk->SetComplexType(aType);
  if (NS_FAILED(rv)) return rv;
  walk->SetFlags(1);
  for (;;) {
    PRBool more = PR_FALSE;
    rv = walk->HasMoreElements(&more);
    if (NS_FAILED(rv)) return rv;
    if (!more) return NS_OK;
    nsCOMPtr<nsISupports> element;
    rv = walk->GetNext(getter_AddRefs(element));
    if (NS_FAILED(rv)) return rv;
    rv = aList->AppendElement(element, PR_FALSE);
    if (NS_FAILED(rv)) return rv;
  }
}

NS_IMETHODIMP ovXmlSchemaCache::GetChildElements(nsISchemaComplexType* aType, nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG(aType);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // The canonical nsISupports pointer is the key, so one type reached through different interfaces
  // shares one entry.
  nsISupports* key = ovXmlSchemaUtils::Identity(aType);
  ovMutexLock lock(mLock);
  auto found = mChildLists.find(key);
  if (found != mChildLists.end()) return NS_NewArrayEnumerator(aResult, found->second.elements);

  nsresult rv;
  nsCOMPtr<nsIMutableArray> list = do_CreateInstance(OV_ARRAYTHREADSAFE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // A walk that fails leaves nothing behind: the next call tries again.
  rv = BuildChildElements(aType, list);
  if (NS_FAILED(rv)) return rv;
  // The entry also holds a reference to the type: the key is a bare pointer, and if the type were
  // freed its address could be reused by another type, which would then get this list.
  mChildLists[key] = ChildList{aType, list};
  return NS_NewArrayEnumerator(aResult, list);
}
