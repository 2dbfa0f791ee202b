// Result codes of the resource database (0x866Cxxxx).
#ifndef OV_INCLUDE_OVDATABASEERRORS_H_
#define OV_INCLUDE_OVDATABASEERRORS_H_

#include "nsError.h"

// The schema update process ended with a failure.
#define OV_ERROR_DATABASE_UPDATE_FAILED ((nsresult)0x866C0000)
// The stored schema is newer than this program's.
#define OV_ERROR_DATABASE_UPDATE_NO_ROLLBACK ((nsresult)0x866C0001)

#endif  // OV_INCLUDE_OVDATABASEERRORS_H_
