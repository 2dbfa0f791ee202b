// Module-wide pointers of the database components. gDatabaseService is set
// (with a reference) once the file is open and its id table exists, and
// released at "xpcom-shutdown"; gDataSource is set by the data source's
// Init and released by the service at "xpcom-shutdown"; gSqlGenerator is
// the service's generator (no reference), cleared when the service goes.
// Readers on other threads take their own reference first.
#ifndef OV_DATABASE_SRC_OVDATABASEGLOBALS_H_
#define OV_DATABASE_SRC_OVDATABASEGLOBALS_H_

class ovDatabaseService;
class ovIDatabaseCache;
class ovSqlGenerator;

extern ovDatabaseService* gDatabaseService;
extern ovIDatabaseCache* gDataSource;
extern ovSqlGenerator* gSqlGenerator;

#endif  // OV_DATABASE_SRC_OVDATABASEGLOBALS_H_
