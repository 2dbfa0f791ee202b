/*
 * All start null, so readers must check before use.
 */
#include "database/src/ovDatabaseGlobals.h"

ovDatabaseService* gDatabaseService = nullptr;
ovIDatabaseCache* gDataSource = nullptr;
ovSqlGenerator* gSqlGenerator = nullptr;
