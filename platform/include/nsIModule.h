// A loadable unit of components. The component manager asks it for class
// objects (factories) by CID, lets it register and unregister its rows, and
// asks before unloading whether it is still in use.
#ifndef OV_PLATFORM_NSIMODULE_H_
#define OV_PLATFORM_NSIMODULE_H_

#include "nsISupports.h"

class nsIComponentManager;
class nsIFile;

#define NS_IMODULE_IID \
  { 0x9f714f6d, 0xe7cd, 0x4c49, { 0x84, 0x7f, 0x03, 0xb3, 0x90, 0xf4, 0xeb, 0xc3 } }

class nsIModule : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IMODULE_IID)

  // The class object (normally an nsIFactory) for aClass, queried for aIID.
  NS_IMETHOD GetClassObject(nsIComponentManager* aCompMgr, REFNSCID aClass, REFNSIID aIID,
                            void** aResult) = 0;
  // aLocation may be null when the module has no file of its own.
  NS_IMETHOD RegisterSelf(nsIComponentManager* aCompMgr, nsIFile* aLocation,
                          const char* aLoaderStr, const char* aType) = 0;
  NS_IMETHOD UnregisterSelf(nsIComponentManager* aCompMgr, nsIFile* aLocation,
                            const char* aLoaderStr) = 0;
  NS_IMETHOD CanUnload(nsIComponentManager* aCompMgr, PRBool* aResult) = 0;
};

#define NS_DECL_NSIMODULE                                                                 \
  NS_IMETHOD GetClassObject(nsIComponentManager* aCompMgr, REFNSCID aClass, REFNSIID aIID, \
                            void** aResult) override;                                     \
  NS_IMETHOD RegisterSelf(nsIComponentManager* aCompMgr, nsIFile* aLocation,              \
                          const char* aLoaderStr, const char* aType) override;            \
  NS_IMETHOD UnregisterSelf(nsIComponentManager* aCompMgr, nsIFile* aLocation,            \
                            const char* aLoaderStr) override;                             \
  NS_IMETHOD CanUnload(nsIComponentManager* aCompMgr, PRBool* aResult) override;

// The entry point a module library exports under the name "NSGetModule".
typedef nsresult (*nsGetModuleProc)(nsIComponentManager* aCompMgr, nsIFile* aLocation,
                                    nsIModule** aResult);

#endif  // OV_PLATFORM_NSIMODULE_H_
