// The module's string bundles (getters in ovModuleServices.h).
#ifndef OV_MODULE_OVSTRINGBUNDLES_H_
#define OV_MODULE_OVSTRINGBUNDLES_H_

#include "nscore.h"

// In the order resource, database, superhub, peer, chat, xml, file; each
// replaces the bundle held before. Stops at the first failure and returns
// it; the bundles opened until then stay held.
nsresult ovLoadStringBundles();
// In the order file, xml, chat, peer, superhub, database, resource.
void ovReleaseStringBundles();

#endif  // OV_MODULE_OVSTRINGBUNDLES_H_
