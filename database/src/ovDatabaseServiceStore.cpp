/*
 * Lets the data source reach the database service through the ovIDatabaseStore interface. Each row
 * operation passes its arguments unchanged to the service's method of the same name and hands back
 * that method's nsresult, so errors reach the caller as the service reported them. The object
 * keeps no state but a plain pointer to its service, and its reference counting goes there too.
 */
#include "database/src/ovDatabaseServiceStore.h"

// Only the store interface and nsISupports are answered here, so a caller can't get from the store
// to the service's other interfaces by QueryInterface.
NS_IMPL_QUERY_INTERFACE(ovDatabaseServiceStore, ovIDatabaseStore)

// The service's count: the store lives as long as its service.
NS_IMETHODIMP_(nsrefcnt) ovDatabaseServiceStore::AddRef() { return static_cast<ovIDatabaseService*>(mService)->AddRef(); }
// If this drops the service's last reference, the service goes and takes this object with it, so
// nothing here may touch a member after the call.
NS_IMETHODIMP_(nsrefcnt) ovDatabaseServiceStore::Release() {
  return static_cast<ovIDatabaseService*>(mService)->Release();
}

// Takes no reference: one held here would keep the service's count above zero, and neither object
// would ever be deleted. aService must not be null, as no method checks it.
ovDatabaseServiceStore::ovDatabaseServiceStore(ovDatabaseService* aService) : mService(aService) {}

ovDatabaseServiceStore::~ovDatabaseServiceStore() = default;

nsresult ovDatabaseServiceStore::ResourceExists(const nsACString& aId, PRBool* aResult) {
  return mService->ResourceExists(aId, aResult);
}

nsresult ovDatabaseServiceStore::IsPersisted(ovIResource* aResource, PRBool* aResult) {
  return mService->IsPersisted(aResource, aResult);
}

nsresult ovDatabaseServiceStore::MarkPersisted(ovIResource* aResource, PRBool aPersisted) {
  return mService->MarkPersisted(aResource, aPersisted);
}

nsresult ovDatabaseServiceStore::Persist(ovIResource* aResource, PRBool aReplace) {
  return mService->Persist(aResource, aReplace);
}

nsresult ovDatabaseServiceStore::Unpersist(ovIResource* aResource) { return mService->Unpersist(aResource); }

nsresult ovDatabaseServiceStore::SetValue(ovIResource* aResource, const nsACString& aProperty,
                                          const nsACString& aValue) {
  return mService->SetValue(aResource, aProperty, aValue);
}

// Overrides the base class's loop so that the batch reaches the service whole, as one transaction.
// With the loop, a failure in the second of three writes would leave the first one stored.
nsresult ovDatabaseServiceStore::SetValues(const std::vector<ovDatabaseValueWrite>& aWrites) {
  return mService->SetValues(aWrites);
}

nsresult ovDatabaseServiceStore::RemoveValue(ovIResource* aResource, const nsACString& aProperty,
                                             const nsACString& aValue) {
  return mService->RemoveValue(aResource, aProperty, aValue);
}

nsresult ovDatabaseServiceStore::InsertChild(ovIResource* aParent, ovIResource* aChild) {
  return mService->InsertChild(aParent, aChild);
}

nsresult ovDatabaseServiceStore::DeleteChild(ovIResource* aParent, ovIResource* aChild) {
  return mService->DeleteChild(aParent, aChild);
}

nsresult ovDatabaseServiceStore::LoadValues(ovIResource* aResource, const nsACString& aProperty,
                                            std::vector<nsCString>& aValues) {
  return mService->LoadValues(aResource, aProperty, aValues);
}

nsresult ovDatabaseServiceStore::LoadChildren(ovIResource* aParent, const nsACString& aNamespace,
                                              const nsACString& aName, nsISchemaComplexType* aChildType,
                                              std::vector<nsCOMPtr<ovIResource>>& aResult) {
  // aResult isn't cleared on the way: a vector that comes in with two entries and gains three
  // children ends with five.
  return mService->LoadChildren(aParent, aNamespace, aName, aChildType, aResult);
}
