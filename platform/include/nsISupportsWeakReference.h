// nsISupportsWeakReference lives beside nsIWeakReference.
#ifndef OV_PLATFORM_NSISUPPORTSWEAKREFERENCE_H_
#define OV_PLATFORM_NSISUPPORTSWEAKREFERENCE_H_

#include "nsIWeakReference.h"

#endif  // OV_PLATFORM_NSISUPPORTSWEAKREFERENCE_H_
