// The background thread pool, `@ovelandi/background-thread-pool;1`: named
// worker threads, each serving an event queue of its own. A thread is made
// on first use of its name (normal priority) or explicitly with
// CreateThread; names are compared exactly. Any thread may call.
//
// After Shutdown every operation that needs a thread fails with
// NS_ERROR_NOT_AVAILABLE; the pool does not reopen. A name whose thread
// was stopped with StopThread stays taken until Shutdown.
#ifndef OV_INCLUDE_OVIBACKGROUNDTHREADPOOL_H_
#define OV_INCLUDE_OVIBACKGROUNDTHREADPOOL_H_

#include "nsIEventQueue.h"
#include "nsISupports.h"
#include "ovIBackgroundThreadCallback.h"

#define OV_BACKGROUNDTHREADPOOL_CONTRACTID "@ovelandi/background-thread-pool;1"
#define OV_BACKGROUNDTHREADPOOL_CID \
  { 0x4a4afdda, 0xb028, 0x4484, { 0x8f, 0xd5, 0xed, 0xca, 0x0d, 0x58, 0x93, 0x22 } }

#define OV_IBACKGROUNDTHREADPOOL_IID \
  { 0x1925dfca, 0x8438, 0x4b19, { 0xbc, 0xd7, 0x30, 0x70, 0x34, 0xd1, 0x9a, 0x48 } }

// The general worker thread.
#define OV_BACKGROUND_THREAD_NAME "ovelandi.background"

class ovIBackgroundThreadPool : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBACKGROUNDTHREADPOOL_IID)

  // An asynchronous, always-posting proxy of aObject for aIID on the named
  // thread: calls return at once, results and out values are lost.
  NS_IMETHOD GetProxyForObject(nsISupports* aObject, REFNSIID aIID, const char* aThreadName, void** aResult) = 0;
  // A marker behind everything posted to the named thread so far; when the
  // thread reaches it, aCallback->OnThreadCallback(aParam, aValue) runs on
  // the calling thread, which needs an event queue.
  NS_IMETHOD PostCallback(ovIBackgroundThreadCallback* aCallback, nsISupports* aParam, PRUint32 aValue,
                          const char* aThreadName) = 0;
  // Asks the thread to stop after the events before the request; does not
  // wait. NS_ERROR_NOT_AVAILABLE for an unknown name.
  NS_IMETHOD StopThread(const char* aThreadName) = 0;
  // A new thread with a PRThreadPriority (0 low .. 3 urgent); aWatch asks
  // for watchdog check-ins. NS_ERROR_ALREADY_INITIALIZED for a name in use.
  NS_IMETHOD CreateThread(const char* aThreadName, PRUint32 aPriority, PRBool aWatch, nsIEventQueue** aResult) = 0;
  // The named thread's queue; NS_ERROR_NOT_AVAILABLE once it has ended.
  NS_IMETHOD GetEventQueue(const char* aThreadName, nsIEventQueue** aResult) = 0;
  // After each event the named thread stays awake up to aMicroseconds
  // (yielding) for the next one before it sleeps; 0, the default, sleeps at
  // once. For threads whose callers wait on them; NS_ERROR_NOT_AVAILABLE
  // for an unknown name.
  NS_IMETHOD SetStayAwake(const char* aThreadName, PRUint32 aMicroseconds) = 0;
  // Stops and joins every thread; refuses all work from now on.
  NS_IMETHOD Shutdown() = 0;
};

#define OV_DECL_OVIBACKGROUNDTHREADPOOL                                                                     \
  NS_IMETHOD GetProxyForObject(nsISupports* aObject, REFNSIID aIID, const char* aThreadName,                \
                               void** aResult) override;                                                    \
  NS_IMETHOD PostCallback(ovIBackgroundThreadCallback* aCallback, nsISupports* aParam, PRUint32 aValue,     \
                          const char* aThreadName) override;                                                \
  NS_IMETHOD StopThread(const char* aThreadName) override;                                                  \
  NS_IMETHOD CreateThread(const char* aThreadName, PRUint32 aPriority, PRBool aWatch,                       \
                          nsIEventQueue** aResult) override;                                                \
  NS_IMETHOD GetEventQueue(const char* aThreadName, nsIEventQueue** aResult) override;                      \
  NS_IMETHOD SetStayAwake(const char* aThreadName, PRUint32 aMicroseconds) override;                        \
  NS_IMETHOD Shutdown() override;

#endif  // OV_INCLUDE_OVIBACKGROUNDTHREADPOOL_H_
