// Start-up and shutdown of the component runtime, and the process-wide
// managers. NS_InitXPCOM2 records the calling thread as the main thread and
// registers the built-in platform components. NS_ShutdownXPCOM releases the
// services newest first, shuts the modules down (their destructors run),
// unloads module libraries and forgets every registration; the host sends
// "xpcom-shutdown" itself before calling it.
#ifndef OV_PLATFORM_NSXPCOM_H_
#define OV_PLATFORM_NSXPCOM_H_

#include "nsISupports.h"

class nsIComponentManager;
class nsIComponentRegistrar;
class nsIDirectoryServiceProvider;
class nsIFile;
class nsIModule;
class nsIServiceManager;

// aResult (may be null) gets the service manager with a reference of its
// own. A second call without shutdown gives NS_ERROR_ALREADY_INITIALIZED.
nsresult NS_InitXPCOM2(nsIServiceManager** aResult, nsIFile* aBinDirectory,
                       nsIDirectoryServiceProvider* aAppFileLocationProvider);
// aServMgr may be null. Without a running runtime: NS_ERROR_NOT_INITIALIZED.
nsresult NS_ShutdownXPCOM(nsIServiceManager* aServMgr);

// Each gives a reference of its own; NS_ERROR_NOT_INITIALIZED when not running.
nsresult NS_GetComponentManager(nsIComponentManager** aResult);
nsresult NS_GetServiceManager(nsIServiceManager** aResult);
nsresult NS_GetComponentRegistrar(nsIComponentRegistrar** aResult);

// What NS_InitXPCOM2 was given, for the directory service. No reference added.
nsIDirectoryServiceProvider* NS_GetAppDirectoryProvider();
nsIFile* NS_GetBinDirectory();

// Opens a module library (dlopen) and calls its NSGetModule. The library
// stays loaded until shutdown, after its module's destructor.
nsresult NS_LoadModuleLibrary(const char* aPath, nsIModule** aResult);
// Loads the library, then registers its components (the module's
// RegisterSelf). Loading the same path twice registers it once.
//
// The Ovelandi module opens its string bundles under chrome://ovelandi/
// when it is loaded: map that package to the extension directory first,
// or registration answers NS_ERROR_NOT_AVAILABLE (0x80040111):
//
//   NS_InitXPCOM2(getter_AddRefs(servMgr), nullptr, provider);
//   NS_SetChromeRoot(NS_LITERAL_CSTRING("ovelandi"), extensionDir);  // nsNetUtil.h
//   NS_AutoRegisterModuleLibrary("<prefix>/lib/libovelandi.so");
//
// Installed, the extension is <prefix>/share/ovelandi/extension
// (OVELANDI_EXTENSION_DIR of find_package(Ovelandi), the variable
// extensiondir of ovelandi.pc); ovhost does this itself.
nsresult NS_AutoRegisterModuleLibrary(const char* aPath);
// Unregisters the library's components (the module's UnregisterSelf).
nsresult NS_AutoUnregisterModuleLibrary(const char* aPath);

// Gets the service named by each entry value of aCategory (a contract ID),
// in entry-name order, and when aObserverTopic is given tells each one
// through its nsIObserver: Observe(aOrigin, aObserverTopic, u""). A
// failing entry is logged and skipped; the first failure is returned.
nsresult NS_CreateServicesFromCategory(const char* aCategory, nsISupports* aOrigin, const char* aObserverTopic);

#endif  // OV_PLATFORM_NSXPCOM_H_
