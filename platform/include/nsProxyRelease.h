// Releasing an object on the thread it belongs to.
#ifndef OV_PLATFORM_NSPROXYRELEASE_H_
#define OV_PLATFORM_NSPROXYRELEASE_H_

#include "nsIEventTarget.h"

// Drops one reference to aDoomed on aTarget's thread: at once when called
// there (unless aAlwaysProxy), otherwise from a posted event. When the
// target is null or no longer accepts events the reference is dropped here
// instead: a late release on the wrong thread beats a leak that keeps the
// object's resources for the life of the process.
nsresult NS_ProxyRelease(nsIEventTarget* aTarget, nsISupports* aDoomed, PRBool aAlwaysProxy = PR_FALSE);

#endif  // OV_PLATFORM_NSPROXYRELEASE_H_
