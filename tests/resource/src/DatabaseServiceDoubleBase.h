// The base of stand-ins for the database service that answer only a few
// operations: every one answers NS_ERROR_NOT_IMPLEMENTED until a stand-in
// overrides it. No nsISupports of its own: the stand-in implements it.
#ifndef OV_TESTS_RESOURCE_SRC_DATABASESERVICEDOUBLEBASE_H_
#define OV_TESTS_RESOURCE_SRC_DATABASESERVICEDOUBLEBASE_H_

#include "ovIDatabaseService.h"

namespace restest {

// A derived class overrides the calls its case uses and inherits the refusals for the rest. A
// refusal writes nothing to its out-parameter, so a caller has to test the nsresult before it
// reads the result. The class stays abstract because the nsISupports methods are left to the
// derived class.
class DatabaseServiceDoubleBase : public ovIDatabaseService {
 public:
  NS_IMETHOD GetDatabaseInfo(ovIDatabaseInfo**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetConnection(mozIStorageConnection**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsReady(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetErrorKey(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ExecuteQuery(ovIResourceQuery*, nsISimpleEnumerator**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD CountQuery(ovIResourceQuery*, PRInt64*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD QueryExists(ovIResourceQuery*, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD DeleteQuery(ovIResourceQuery*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ResourceExists(const nsACString&, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetResource(const nsACString&, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RegisterResource(ovIResource*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD UnregisterResource(ovIResource*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD LookupResource(const nsACString&, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetTableInfo(const nsACString&, ovIDatabaseTableInfo**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetIdBlockSize(PRUint32) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD NextResourceId(PRInt64*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ResetDatabase() override { return NS_ERROR_NOT_IMPLEMENTED; }

 protected:
  // Protected, so outside code cannot delete through this type and the object's lifetime stays
  // with the derived class's Release.
  virtual ~DatabaseServiceDoubleBase() = default;
};

}  // namespace restest

#endif  // OV_TESTS_RESOURCE_SRC_DATABASESERVICEDOUBLEBASE_H_
