// Result codes of the source exchange (0x866Fxxxx).
#ifndef OV_INCLUDE_OVSOURCEERRORS_H_
#define OV_INCLUDE_OVSOURCEERRORS_H_

#include "nsError.h"

// No source of the resource is known at all.
#define OV_ERROR_NO_SOURCES_KNOWN ((nsresult)0x866F0001)

#endif  // OV_INCLUDE_OVSOURCEERRORS_H_
