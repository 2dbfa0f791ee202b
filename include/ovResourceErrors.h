// Result codes of the resource store (0x8669xxxx; the description loader's
// success code lies in the schema range it shares with the XML loader).
#ifndef OV_INCLUDE_OVRESOURCEERRORS_H_
#define OV_INCLUDE_OVRESOURCEERRORS_H_

#include "nsError.h"

// A resource id number beyond 48 bits.
#define OV_ERROR_RESOURCE_ID_TOO_LARGE ((nsresult)0x86690001)
// A peer spoke of a resource this profile does not hold.
#define OV_ERROR_RESOURCE_NOT_IN_DATABASE ((nsresult)0x86690002)
// Success: a grammar without title describes no type.
#define OV_SUCCESS_RESOURCE_DESC_UNTITLED ((nsresult)0x06670033)
// Success: a grammar whose elements need a table another type has is
// refused, and describes nothing.
#define OV_SUCCESS_RESOURCE_DESC_TABLE_TAKEN ((nsresult)0x06670034)

#endif  // OV_INCLUDE_OVRESOURCEERRORS_H_
