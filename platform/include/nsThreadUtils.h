// Which thread is the main (UI) thread. NS_InitXPCOM2 records the thread
// that calls it; until then NS_GetMainThread() is null and
// NS_IsMainThread() false on every thread.
#ifndef OV_PLATFORM_NSTHREADUTILS_H_
#define OV_PLATFORM_NSTHREADUTILS_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prthread.h>

#include "nscore.h"

void NS_SetMainThread(PRThread* aThread);
PRThread* NS_GetMainThread();
bool NS_IsMainThread();

#endif  // OV_PLATFORM_NSTHREADUTILS_H_
