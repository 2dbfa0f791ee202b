/*
 * Finds a complex type by element name in the cached resource schema and builds a query over such
 * a type, so the result of ComplexType can be passed straight to NewQuery.
 */
#include "bittorrent/src/ovBTResourceTypes.h"

#include "nsComponentManagerUtils.h"
#include "nsISchema.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIResourceDesc.h"
#include "ovIResourceQuery.h"
#include "ovIXmlSchemaCache.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

nsresult ovBTResourceTypes::ComplexType(const char* aName, nsISchemaComplexType** aResult) {
  nsresult rv;
  nsCOMPtr<ovIXmlSchemaCache> cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchema> schema;
  rv = cache->GetSchema(NS_LITERAL_STRING(OV_RESOURCE_NS), getter_AddRefs(schema));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(schema, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISchemaElement> element;
  rv = schema->GetElementByName(NS_ConvertUTF8toUTF16(aName), getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  // The lookup can succeed without an element; callers can tell a missing name by this code.
  NS_ENSURE_TRUE(element, NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsISchemaType> type;
  rv = element->GetType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  // Fails for an element of simple type, which has no complex interface.
  nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(type, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = complex.forget().take();
  return NS_OK;
}

// Both results are written after the last step that can fail, so an error leaves them untouched.
// The caller owns a reference to each.
nsresult ovBTResourceTypes::NewQuery(nsISchemaComplexType* aType, ovIResourceQuery** aQuery, ovIQueryClause** aRoot) {
  nsresult rv;
  nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = query->SetItemType(aType);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIQueryClause> root;
  rv = query->GetRootClause(getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  *aQuery = query.forget().take();
  *aRoot = root.forget().take();
  return NS_OK;
}

