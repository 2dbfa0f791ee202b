// The platform's built-in components. A source file of the platform
// library defines its component's entry once at namespace scope:
//
//   NS_GENERIC_FACTORY_CONSTRUCTOR(nsThreadManager)
//   NS_PLATFORM_COMPONENT(ThreadManager, "Thread Manager", NS_THREADMANAGER_CID,
//                         "@mozilla.org/thread-manager;1", nsThreadManagerConstructor)
//
// and names it in platform/components/nsPlatformComponentList.h, the
// explicit table NS_InitXPCOM2 registers. The table refers to every entry,
// so no component can drop out of a link (a static library keeps only the
// objects something refers to). The CID may be a macro or a braced
// initializer.
#ifndef OV_PLATFORM_NSPLATFORMCOMPONENTS_H_
#define OV_PLATFORM_NSPLATFORMCOMPONENTS_H_

#include <cstddef>

#include "nsIGenericFactory.h"

struct nsPlatformComponentEntry {
  const char* mDescription;
  nsCID mCID;
  const char* mContractID;  // may be null
  NSConstructorProcPtr mConstructor;
};

#define NS_PLATFORM_COMPONENT(_ident, _description, ...)                 \
  extern const nsPlatformComponentEntry kPlatformComponent_##_ident;     \
  const nsPlatformComponentEntry kPlatformComponent_##_ident = {_description, __VA_ARGS__}

// The table, in list order.
extern const nsPlatformComponentEntry* const kPlatformComponents[];
extern const size_t kPlatformComponentCount;

#endif  // OV_PLATFORM_NSPLATFORMCOMPONENTS_H_
