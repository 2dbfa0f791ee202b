// The store the data source uses once the database is open: the database
// service's own row operations. It is part of the service (made and
// deleted with it): a reference to the store is one to the service, taken
// when the store is asked for (gDatabaseService may be cleared by shutdown
// meanwhile).
#ifndef OV_DATABASE_SRC_OVDATABASESERVICESTORE_H_
#define OV_DATABASE_SRC_OVDATABASESERVICESTORE_H_

#include "database/src/ovDatabaseService.h"
#include "database/src/ovDatabaseStore.h"

class ovDatabaseServiceStore final : public ovIDatabaseStore {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aResult) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override;
  NS_IMETHOD_(nsrefcnt) Release() override;
  // Only by the service, which deletes it as it goes.
  explicit ovDatabaseServiceStore(ovDatabaseService* aService);
  ~ovDatabaseServiceStore();

  nsresult ResourceExists(const nsACString& aId, PRBool* aResult) override;
  nsresult IsPersisted(ovIResource* aResource, PRBool* aResult) override;
  nsresult MarkPersisted(ovIResource* aResource, PRBool aPersisted) override;
  nsresult Persist(ovIResource* aResource, PRBool aReplace) override;
  nsresult Unpersist(ovIResource* aResource) override;
  nsresult SetValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) override;
  nsresult SetValues(const std::vector<ovDatabaseValueWrite>& aWrites) override;
  nsresult RemoveValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) override;
  nsresult InsertChild(ovIResource* aParent, ovIResource* aChild) override;
  nsresult DeleteChild(ovIResource* aParent, ovIResource* aChild) override;
  nsresult LoadValues(ovIResource* aResource, const nsACString& aProperty, std::vector<nsCString>& aValues) override;
  nsresult LoadChildren(ovIResource* aParent, const nsACString& aNamespace, const nsACString& aName,
                        nsISchemaComplexType* aChildType, std::vector<nsCOMPtr<ovIResource>>& aResult) override;

 private:
  ovDatabaseService* mService;  // the owner
};

#endif  // OV_DATABASE_SRC_OVDATABASESERVICESTORE_H_
