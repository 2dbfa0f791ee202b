// Core level of the start-up chain: reacts to the profile and quit topics,
// decides whether to start, runs the chain's Init and tells the rest of the
// system through the "ovelandi-*" topics when it is loaded, started,
// failed, shutting down and unloaded. Each higher level derives from the
// one below; only the top level is ever created, and the topic callbacks
// go through the virtual table so they always run the top level's
// operations. Main thread only.
#ifndef OV_CORE_STATIC_OVSTARTUP_H_
#define OV_CORE_STATIC_OVSTARTUP_H_

#include "core/static/ovObserveSubscriber.h"
#include "ovIStartup.h"
#include "ovIStartupCondition.h"

class nsIObserverService;

class ovStartup : public ovObserveSubscriber, public ovIStartup {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISTARTUP

  // The three banner lines, each ending with CRLF.
  static const char kStartBanner[];
  static const char kStopBanner[];

  ovStartup();

  // The topic handlers, public so the chain can be driven without a
  // platform notification.
  nsresult OnProfileAfterChange();
  nsresult OnProfileChangeTeardown(const PRUnichar* aData);
  nsresult OnQuitRequested(nsISupports* aSubject);

 protected:
  ~ovStartup() override = default;

 private:
  static nsresult ProfileAfterChange(void* aOwner, nsISupports*, const char*, const PRUnichar*);
  static nsresult ProfileChangeTeardown(void* aOwner, nsISupports*, const char*, const PRUnichar* aData);
  static nsresult QuitApplicationRequested(void* aOwner, nsISupports* aSubject, const char*, const PRUnichar*);
  nsresult PostStartupEvent();

 public:
  // Handler of the posted start-up event.
  nsresult NotifyStartupTopics();

 private:

  bool mStarted = false;
  nsresult mLastStartResult = NS_OK;
};

#endif  // OV_CORE_STATIC_OVSTARTUP_H_
