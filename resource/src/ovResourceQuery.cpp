/*
 * Holds one query as an item type, a root clause with its conditions, a list of orderings, an
 * offset and a limit, and converts the type and conditions to and from an XML document. Setting
 * the item type comes first: it also builds the empty root clause, and GetRootClause, ToXml and
 * CreateClause fail until that has happened. ToXml writes the type's name and has the root clause
 * append its conditions to the same document. FromXml goes the other way, looking the type up by
 * that name before the root clause reads the conditions. Ordering, offset and limit stay on the
 * object and are not written.
 */
#include "resource/src/ovResourceQuery.h"

#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIResourceDescManager.h"
#include "ovIXmlDocument.h"
#include "ovLog.h"
#include "resource/src/ovQueryDocuments.h"
#include "resource/src/ovResourceQueryClause.h"

#define OV_LOG_MODULE "resource"

NS_IMPL_ISUPPORTS1(ovResourceQuery, ovIResourceQuery)

nsresult OV_NewResourceQueryOfType(ovIResourceDescManager* aManager, const nsACString& aTypeName,
                                   ovIResourceQuery** aQuery, ovIQueryClause** aRootClause) {
  NS_ENSURE_ARG_POINTER(aQuery);
  NS_ENSURE_ARG_POINTER(aRootClause);
  *aQuery = nullptr;
  *aRootClause = nullptr;
  NS_ENSURE_ARG(aManager);
  nsCOMPtr<ovIResourceDesc> desc;
  nsresult rv = aManager->GetDescription(aTypeName, getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // This has to come before GetRootClause, because setting the description is what creates the
  // root clause.
  rv = query->SetItemDesc(desc);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = query->GetRootClause(aRootClause);
  NS_ENSURE_SUCCESS(rv, rv);
  // The query is handed over last, so aQuery stays null when an earlier step fails. The added
  // reference belongs to the caller and outlives the local pointer.
  NS_ADDREF(*aQuery = query);
  return NS_OK;
}

NS_IMETHODIMP ovResourceQuery::GetRootClause(ovIQueryClause** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(mRoot, NS_ERROR_NULL_POINTER);
  // mRoot points to the concrete class, so a temporary interface pointer is made for CopyTo, which
  // adds the caller's reference.
  return nsCOMPtr<ovIQueryClause>(mRoot.get()).CopyTo(aResult);
}

NS_IMETHODIMP ovResourceQuery::ToXml(ovIXmlDocument** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE(mItemType && mRoot, NS_ERROR_NOT_INITIALIZED);
  nsString name;
  nsresult rv = mItemType->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  const NS_ConvertUTF16toUTF8 typeName(name);
  nsCOMPtr<ovIXmlDocument> document;
  rv = OV_NewResourceDocument("Query", document);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = OV_SetTextProperty(document, "ItemNamespace", nsDependentCString(OV_RESOURCE_NS));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = OV_SetTextProperty(document, "ItemName", typeName);
  NS_ENSURE_SUCCESS(rv, rv);
  // The conditions become siblings of ItemNamespace and ItemName, which is why ReadXml has to pass
  // over children with other names.
  rv = mRoot->ToXml(document);
  NS_ENSURE_SUCCESS(rv, rv);
  return document.CopyTo(aResult);
}

NS_IMETHODIMP ovResourceQuery::FromXml(ovIXmlDocument* aDocument) {
  NS_ENSURE_ARG(aDocument);
  // A query can be read just once, and not after a type was set by hand. The type stays set when a
  // later step fails, so another attempt needs a new object.
  NS_ENSURE_TRUE(!mItemType, NS_ERROR_ALREADY_INITIALIZED);
  nsCString itemName;
  nsresult rv = OV_GetTextProperty(aDocument, "ItemName", itemName);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> desc;
  rv = manager->GetDescription(itemName, getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SetItemDesc(desc);
  NS_ENSURE_SUCCESS(rv, rv);
  // The budget is passed by reference and shared by the whole tree of nested clauses, not granted
  // afresh to nested ones.
  PRUint32 budget = OV_QUERY_MAX_CONDITIONS;
  return mRoot->ReadXml(aDocument, 0, budget);
}

NS_IMETHODIMP ovResourceQuery::GetOffset(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mOffset;
  return NS_OK;
}

NS_IMETHODIMP ovResourceQuery::SetOffset(PRUint32 aOffset) {
  mOffset = aOffset;
  return NS_OK;
}

NS_IMETHODIMP ovResourceQuery::GetLimit(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mLimit;
  return NS_OK;
}

NS_IMETHODIMP ovResourceQuery::SetLimit(PRUint32 aLimit) {
  mLimit = aLimit;
  return NS_OK;
}

NS_IMETHODIMP ovResourceQuery::GetItemDesc(ovIResourceDesc** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // The type is kept as a plain schema type. If SetItemType was given one that is not a resource
  // description, the result is null with a success code.
  nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(mItemType);
  return desc.CopyTo(aResult);
}

NS_IMETHODIMP ovResourceQuery::SetItemDesc(ovIResourceDesc* aDesc) {
  NS_ENSURE_ARG(aDesc);
  return SetItemType(aDesc);
}

NS_IMETHODIMP ovResourceQuery::SetItemType(nsISchemaComplexType* aType) {
  NS_ENSURE_ARG(aType);
  mItemType = aType;
  // A new type brings a new, empty root clause. Conditions added to the previous root no longer
  // belong to this query, so set the type before handing out the root.
  mRoot = new ovResourceQueryClause(aType);
  return NS_OK;
}

NS_IMETHODIMP ovResourceQuery::GetItemType(nsISchemaComplexType** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  return mItemType.CopyTo(aResult);
}

NS_IMETHODIMP ovResourceQuery::AddOrdering(const nsACString& aTerm, PRUint16 aDirection) {
  // Term and direction share an index across the two vectors, so both must grow together.
  mOrderingTerms.emplace_back(aTerm);
  mOrderingDirections.push_back(aDirection);
  return NS_OK;
}

NS_IMETHODIMP ovResourceQuery::GetOrderingCount(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE(mOrderingTerms.size() == mOrderingDirections.size(), NS_ERROR_UNEXPECTED);
  *aResult = PRUint32(mOrderingTerms.size());
  return NS_OK;
}

NS_IMETHODIMP ovResourceQuery::GetOrdering(PRUint32 aIndex, PRUint16* aDirection, nsACString& aTerm) {
  NS_ENSURE_TRUE(aDirection, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mOrderingTerms.size() == mOrderingDirections.size(), NS_ERROR_UNEXPECTED);
  // Running past the end is an ordinary answer here, so a caller may count up until
  // NS_ERROR_NOT_AVAILABLE.
  if (aIndex >= mOrderingTerms.size()) return NS_ERROR_NOT_AVAILABLE;
  *aDirection = mOrderingDirections[aIndex];
  aTerm.Assign(mOrderingTerms[aIndex]);
  return NS_OK;
}

NS_IMETHODIMP ovResourceQuery::CreateClause(ovIQueryClause** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE(mItemType, NS_ERROR_NOT_INITIALIZED);
  // The new clause shares the item type but is not attached to the query. It takes effect once the
  // caller passes it to AddClause or AddOrCondition.
  nsCOMPtr<ovIQueryClause> clause = new ovResourceQueryClause(mItemType);
  return clause.CopyTo(aResult);
}
