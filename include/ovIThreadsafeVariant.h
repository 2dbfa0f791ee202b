// The system's variant, `@ovelandi/core/variant;1`: the platform's
// writable variant (nsIWritableVariant) with every operation under one
// lock, so one variant can be shared between threads. Conversions and
// their errors are the platform variant's. Once made read-only it stays
// so: SetWritable(true) then answers NS_ERROR_FAILURE, and every setter
// NS_ERROR_OBJECT_IS_IMMUTABLE. It adds no interface of its own.
#ifndef OV_INCLUDE_OVITHREADSAFEVARIANT_H_
#define OV_INCLUDE_OVITHREADSAFEVARIANT_H_

#include "nsIVariant.h"

#define OV_THREADSAFEVARIANT_CONTRACTID "@ovelandi/core/variant;1"

#endif  // OV_INCLUDE_OVITHREADSAFEVARIANT_H_
