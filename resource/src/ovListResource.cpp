/*
 * Turns list calls into calls on the data source, naming this object and kItem. No items are
 * cached here, so each call sees the list as the source has it at that moment. ValueSource gives a
 * detached list its own source and any other list the shared one. Only ids go into the source:
 * adding reads the item's id, and GetItem asks the database service to turn an id back into an
 * object.
 */
#include "resource/src/ovListResource.h"

#include "nsMemory.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "resource/src/ovResourceListEnumerator.h"
#include "resource/src/ovResourceServices.h"

#define OV_LOG_MODULE "resource"

namespace {
const nsCString kItem("Item");
}  // namespace

// Answers ovIResourceList here and leaves other interfaces to ovResource.
NS_IMPL_QUERY_INTERFACE_INHERITED(ovListResource, ovResource, ovIResourceList)

NS_IMETHODIMP ovListResource::GetCount(PRUint32* aResult) {
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->GetValueCount(this, kItem, aResult);
}

NS_IMETHODIMP ovListResource::GetItems(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  PRUint32 count = 0;
  char** ids = nullptr;
  nsresult rv = source->GetValues(this, kItem, &count, &ids);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceListEnumerator> items = new ovResourceListEnumerator();
  rv = items->InitWithIds(count, const_cast<const char**>(ids));
  // Freed before rv is checked, so that a failed InitWithIds does not leak the strings. The
  // enumerator must therefore not keep pointers into this array.
  if (ids) NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(PRInt32(count), ids);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = items.forget().take();
  return NS_OK;
}

// A plain list has no query: null with NS_OK is the normal answer, not an error.
NS_IMETHODIMP ovListResource::GetQuery(ovIResourceQuery** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovListResource::GetItem(PRUint32 aIndex, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  // Fetched before the id is read. Even a detached list resolves its items through the shared
  // service; only the ids come from its own source.
  nsCOMPtr<ovIDatabaseService> service = ovResourceServices::DatabaseService();
  NS_ENSURE_TRUE_LOGGED(service, "gDatabaseService", NS_ERROR_UNEXPECTED);
  nsCString id;
  nsresult rv = source->GetValueAt(this, kItem, aIndex, id);
  // Returned apart from other failures so that this status passes without the warning
  // NS_ENSURE_SUCCESS would give.
  if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  return service->GetResource(id, aResult);
}

NS_IMETHODIMP ovListResource::AddItem(ovIResource* aItem) {
  NS_ENSURE_ARG(aItem);
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  nsCString id;
  nsresult rv = aItem->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  return source->AddValue(this, kItem, id);
}

NS_IMETHODIMP ovListResource::InsertItemAt(PRUint32, ovIResource*) { return NS_ERROR_NOT_IMPLEMENTED; }

// Removes by id, so a different object with the same id names the same item.
NS_IMETHODIMP ovListResource::RemoveItem(ovIResource* aItem) {
  NS_ENSURE_ARG(aItem);
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  nsCString id;
  nsresult rv = aItem->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  return source->RemoveValue(this, kItem, id);
}

NS_IMETHODIMP ovListResource::RemoveItemAt(PRUint32 aIndex) {
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->RemoveValueAt(this, kItem, aIndex);
}

NS_IMETHODIMP ovListResource::ClearItems() {
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->RemoveAllValues(this, kItem);
}
