// The system's shared array, `@ovelandi/core/array-threadsafe;1`: an
// nsIMutableArray whose every operation runs under one lock. An element
// added weakly is stored as its nsIWeakReference (QueryElementAt then
// answers that object); an element without weak-reference support is
// refused with NS_ERROR_FAILURE and an assertion line. QueryElementAt of an
// index past the end, or of an empty entry, answers NS_ERROR_UNEXPECTED.
// Enumerate walks a snapshot.
#ifndef OV_INCLUDE_OVIARRAYTHREADSAFE_H_
#define OV_INCLUDE_OVIARRAYTHREADSAFE_H_

#include "nsIMutableArray.h"

#define OV_ARRAYTHREADSAFE_CONTRACTID "@ovelandi/core/array-threadsafe;1"

#endif  // OV_INCLUDE_OVIARRAYTHREADSAFE_H_
