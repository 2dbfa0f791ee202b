// Topic broadcast. Observers are held strongly, or weakly when ownsWeak is
// true and the observer supports weak references (a dead weak observer is
// skipped and dropped). Each topic keeps registration order; a notification
// runs over a snapshot, so observers may add or remove observers (themselves
// included) while being notified. No lock is held while an observer runs.
#ifndef OV_PLATFORM_NSIOBSERVERSERVICE_H_
#define OV_PLATFORM_NSIOBSERVERSERVICE_H_

#include "nsISupports.h"

class nsIObserver;
class nsISimpleEnumerator;

#define NS_IOBSERVERSERVICE_IID \
  { 0xd07f5192, 0xe3d1, 0x11d2, { 0x8a, 0xcd, 0x00, 0x10, 0x5a, 0x1b, 0x88, 0x60 } }

#define NS_OBSERVERSERVICE_CONTRACTID "@mozilla.org/observer-service;1"
#define NS_OBSERVERSERVICE_CID \
  { 0x68c12cf0, 0xfea6, 0x49fd, { 0xa1, 0x54, 0x10, 0xda, 0x2c, 0xc5, 0x90, 0x82 } }

class nsIObserverService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IOBSERVERSERVICE_IID)

  // Adding the same observer twice to one topic keeps one entry.
  NS_IMETHOD AddObserver(nsIObserver* aObserver, const char* aTopic, PRBool aOwnsWeak) = 0;
  // NS_ERROR_FAILURE when the observer is not registered for the topic.
  NS_IMETHOD RemoveObserver(nsIObserver* aObserver, const char* aTopic) = 0;
  // Observers' failures are not returned; the notification goes on.
  NS_IMETHOD NotifyObservers(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) = 0;
  // Live observers of a topic (nsIObserver elements), a snapshot.
  NS_IMETHOD EnumerateObservers(const char* aTopic, nsISimpleEnumerator** aResult) = 0;
};

#define NS_DECL_NSIOBSERVERSERVICE                                                                 \
  NS_IMETHOD AddObserver(nsIObserver* aObserver, const char* aTopic, PRBool aOwnsWeak) override;   \
  NS_IMETHOD RemoveObserver(nsIObserver* aObserver, const char* aTopic) override;                  \
  NS_IMETHOD NotifyObservers(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) override; \
  NS_IMETHOD EnumerateObservers(const char* aTopic, nsISimpleEnumerator** aResult) override;

// Tracing: the hook is told of every NotifyObservers before the observers
// run, with the nesting depth of notifications on the calling thread (1 for
// an outermost one). Returns the previous hook; null removes it.
typedef void (*nsObserverTraceHook)(const char* aTopic, const PRUnichar* aData, PRUint32 aDepth);
nsObserverTraceHook NS_SetObserverTraceHook(nsObserverTraceHook aHook);

#endif  // OV_PLATFORM_NSIOBSERVERSERVICE_H_
