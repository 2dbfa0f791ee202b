// The application component (ovIApplication.h). It hears "xpcom-startup"
// through its category entry and registers for no other topic, so its stop
// hook runs only when "xpcom-shutdown" is sent to it directly. Main thread
// only.
#ifndef OV_CORE_SRC_OVAPPLICATION_H_
#define OV_CORE_SRC_OVAPPLICATION_H_

#include "nsIGenericFactory.h"
#include "nsIObserver.h"
#include "ovIApplication.h"

class ovApplication : public ovIApplication, public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOBSERVER

  ovApplication() = default;

  // Row hooks: the "xpcom-startup" entry "Application" with the value
  // "@ovelandi/application;1".
  static nsresult RegisterSelf(nsIComponentManager* aCompMgr, nsIFile* aLocation, const char* aRegistryLocation,
                               const char* aComponentType, const nsModuleComponentInfo* aInfo);
  static nsresult UnregisterSelf(nsIComponentManager* aCompMgr, nsIFile* aLocation, const char* aRegistryLocation,
                                 const nsModuleComponentInfo* aInfo);

 protected:
  virtual ~ovApplication() = default;

  // The application's start and stop work; this system has none.
  virtual nsresult OnStart();
  virtual void OnStop();
};

#endif  // OV_CORE_SRC_OVAPPLICATION_H_
