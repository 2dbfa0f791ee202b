/*
 * Binds the module's component table to two classes: each function hands its class and that
 * class's Init to NS_ConstructComponent, and returns whatever result that call gives.
 */
#include "database/src/ovDatabaseConstructors.h"

#include "database/src/ovDatabaseDataSource.h"
#include "database/src/ovDatabaseFileImporter.h"
#include "nsIGenericFactory.h"

nsresult ovDatabaseDataSourceConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovDatabaseDataSource>(aOuter, aIID, aResult, &ovDatabaseDataSource::Init);
}

nsresult ovDatabaseFileImporterConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovDatabaseFileImporter>(aOuter, aIID, aResult, &ovDatabaseFileImporter::Init);
}
