#include "database/src/ovDatabaseConstructors.h"

#include "database/src/ovDatabaseDataSource.h"
#include "nsIGenericFactory.h"

nsresult ovDatabaseDataSourceConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovDatabaseDataSource>(aOuter, aIID, aResult, &ovDatabaseDataSource::Init);
}
