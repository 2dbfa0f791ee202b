// Result codes of file data (0x866Exxxx; the creator's success code lies
// in the same module range).
#ifndef OV_INCLUDE_OVFILEERRORS_H_
#define OV_INCLUDE_OVFILEERRORS_H_

#include "nsError.h"

// Success: a cache creator made a cache and registered it.
#define OV_SUCCESS_DATA_CACHE_CREATED ((nsresult)0x066E0001)
// The recorded local file was modified since it was recorded.
#define OV_ERROR_LOCAL_FILE_MODIFIED ((nsresult)0x866E0002)
// A name from outside would leave its base folder, or is no usable name.
#define OV_ERROR_FILE_UNSAFE_NAME ((nsresult)0x866E0003)

#endif  // OV_INCLUDE_OVFILEERRORS_H_
