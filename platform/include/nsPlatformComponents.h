// Static self-registration of the platform's built-in components. A source
// file of the platform library names its component once at namespace scope:
//
//   NS_GENERIC_FACTORY_CONSTRUCTOR(nsThreadManager)
//   NS_PLATFORM_COMPONENT(ThreadManager, "Thread Manager", NS_THREADMANAGER_CID,
//                         "@mozilla.org/thread-manager;1", nsThreadManagerConstructor)
//
// The CID may be a macro or a braced initializer. NS_InitXPCOM2 registers
// every entry (in the order the library's static objects were built, which
// does not matter: each entry has its own CID and contract ID).
#ifndef OV_PLATFORM_NSPLATFORMCOMPONENTS_H_
#define OV_PLATFORM_NSPLATFORMCOMPONENTS_H_

#include "nsIGenericFactory.h"

struct nsPlatformComponentEntry {
  const char* mDescription;
  nsCID mCID;
  const char* mContractID;  // may be null
  NSConstructorProcPtr mConstructor;
};

// Links its entry into the process-wide list when the library is loaded.
class nsPlatformComponentRegistration {
 public:
  explicit nsPlatformComponentRegistration(const nsPlatformComponentEntry* aEntry);
  const nsPlatformComponentEntry* Entry() const { return mEntry; }
  const nsPlatformComponentRegistration* Next() const { return mNext; }

  // Head of the list (newest first); only read after static construction.
  static const nsPlatformComponentRegistration* First();

 private:
  const nsPlatformComponentEntry* mEntry;
  const nsPlatformComponentRegistration* mNext;
};

#define NS_PLATFORM_COMPONENT(_ident, _description, ...)                                 \
  static const nsPlatformComponentEntry kPlatformComponentEntry_##_ident = {_description, \
                                                                            __VA_ARGS__}; \
  static const nsPlatformComponentRegistration sPlatformComponentRegistration_##_ident(   \
      &kPlatformComponentEntry_##_ident)

#endif  // OV_PLATFORM_NSPLATFORMCOMPONENTS_H_
