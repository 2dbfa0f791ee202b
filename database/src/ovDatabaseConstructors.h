// Row constructors of the resource database, for the module's component
// table.
//
//   row 114  ovDatabaseDataSourceConstructor  Init (takes the database service)
//   row 115  ovDatabaseFileImporterConstructor  Init (makes the inner importer and its target)
#ifndef OV_DATABASE_SRC_OVDATABASECONSTRUCTORS_H_
#define OV_DATABASE_SRC_OVDATABASECONSTRUCTORS_H_

#include "nsISupports.h"

nsresult ovDatabaseDataSourceConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovDatabaseFileImporterConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);

#endif  // OV_DATABASE_SRC_OVDATABASECONSTRUCTORS_H_
