// Base of components that must react to observer topics from the start of
// the process. The owner binds topics to plain callbacks in its
// constructor; on "xpcom-startup" (sent through the component's
// "xpcom-startup" category entry) the subscriber registers with the
// observer service for all of them and for "xpcom-shutdown", on
// "xpcom-shutdown" it removes itself again, and every notification goes to
// the first callback bound to its topic.
//
// A derived component keeps one count and one query for the whole object:
// it declares NS_DECL_ISUPPORTS itself and answers nsIObserver with this
// part. The count and query here serve only a subscriber that stands alone.
//
// The registration hooks put a component row into the start-up categories
// (entry name: the row's description, value: its contract ID).
#ifndef OV_CORE_STATIC_OVOBSERVESUBSCRIBER_H_
#define OV_CORE_STATIC_OVOBSERVESUBSCRIBER_H_

#include "nsIGenericFactory.h"
#include "nsIObserver.h"
#include "nsString.h"

class nsIComponentManager;
class nsIFile;
class nsIObserverService;

// aOwner is what the owner passed to Subscribe; aData may be null.
typedef nsresult (*ovObserveCallback)(void* aOwner, nsISupports* aSubject, const char* aTopic,
                                      const PRUnichar* aData);

#define OV_OBSERVE_SUBSCRIBER_MAX_CALLBACKS 32

class ovObserveSubscriber : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOBSERVER

  ovObserveSubscriber();

  // Appends aTopic with its callback and makes aOwner the owner passed to
  // every callback. The table holds 32 callbacks: one more is refused with
  // NS_ERROR_FAILURE and leaves the table as it was.
  nsresult Subscribe(const char* aTopic, void* aOwner, ovObserveCallback aCallback);

  PRUint32 CallbackCount() const { return mCallbackCount; }

  // "xpcom-startup" entry of the row.
  static nsresult RegisterSelf(nsIComponentManager* aCompMgr, nsIFile* aLocation, const char* aRegistryLocation,
                               const char* aComponentType, const nsModuleComponentInfo* aInfo);
  // The same, then the same entry in "command-line-handler".
  static nsresult RegisterSelfCommandLine(nsIComponentManager* aCompMgr, nsIFile* aLocation,
                                          const char* aRegistryLocation, const char* aComponentType,
                                          const nsModuleComponentInfo* aInfo);
  static nsresult UnregisterSelf(nsIComponentManager* aCompMgr, nsIFile* aLocation, const char* aRegistryLocation,
                                 const nsModuleComponentInfo* aInfo);
  static nsresult UnregisterSelfCommandLine(nsIComponentManager* aCompMgr, nsIFile* aLocation,
                                            const char* aRegistryLocation, const nsModuleComponentInfo* aInfo);

 protected:
  virtual ~ovObserveSubscriber();

 private:
  nsresult AddObservers(nsIObserverService* aObservers);
  nsresult RemoveObservers(nsIObserverService* aObservers);

  // Only written while the owner is constructed, read afterwards: no lock.
  nsCString mTopics[OV_OBSERVE_SUBSCRIBER_MAX_CALLBACKS];
  ovObserveCallback mCallbacks[OV_OBSERVE_SUBSCRIBER_MAX_CALLBACKS];
  PRUint32 mCallbackCount;
  void* mOwner;
};

#endif  // OV_CORE_STATIC_OVOBSERVESUBSCRIBER_H_
