// A platform thread over NSPR, component "@mozilla.org/thread;1".
//
//   nsCOMPtr<nsIThread> t = do_CreateInstance(NS_THREAD_CONTRACTID);
//   t->Init(runnable, 65536, PR_PRIORITY_NORMAL, PR_LOCAL_THREAD, PR_JOINABLE_THREAD);
//   ...
//   t->Join();
//
// Init starts the thread at once; it runs aRunnable->Run() and holds a
// reference to the runnable until Run returns. Init fails, and no thread
// runs, when the thread cannot be created with the asked priority, scope or
// state (callers that can live with less fall back to another priority).
// A thread object can be initialised once. Join is for joinable threads and
// can be called once, from another thread.
#ifndef OV_PLATFORM_NSITHREAD_H_
#define OV_PLATFORM_NSITHREAD_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prthread.h>

#include "nsIRunnable.h"
#include "nsISupports.h"
#include "nsThreadUtils.h"

#define NS_ITHREAD_IID \
  { 0x4933a3e1, 0x207e, 0x42aa, { 0xbf, 0xc0, 0x65, 0x3a, 0x40, 0xa6, 0x9b, 0xc0 } }

#define NS_THREAD_CONTRACTID "@mozilla.org/thread;1"
#define NS_THREAD_CID \
  { 0x58ea6f3b, 0xaf07, 0x4fa8, { 0xbe, 0xff, 0x47, 0xb5, 0x57, 0xe3, 0x28, 0x0d } }

class nsIThread : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ITHREAD_IID)

  // NS_ERROR_NOT_INITIALIZED before Init; NS_ERROR_FAILURE for an
  // unjoinable thread, a second Join or a Join from the thread itself.
  NS_IMETHOD Join() = 0;
  NS_IMETHOD GetPriority(PRThreadPriority* aPriority) = 0;
  NS_IMETHOD SetPriority(PRThreadPriority aPriority) = 0;
  // Wakes the thread out of a blocking NSPR call (PR_Sleep, PR_Wait...),
  // which then fails with PR_PENDING_INTERRUPT_ERROR.
  NS_IMETHOD Interrupt() = 0;
  NS_IMETHOD GetState(PRThreadState* aState) = 0;
  NS_IMETHOD GetScope(PRThreadScope* aScope) = 0;
  // The NSPR thread; valid until the thread is joined (or, unjoinable,
  // until it ends).
  NS_IMETHOD GetPRThread(PRThread** aThread) = 0;
  // NS_ERROR_ALREADY_INITIALIZED on a second call, NS_ERROR_INVALID_ARG for
  // a null runnable or a value outside the NSPR enums, NS_ERROR_FAILURE
  // when the thread cannot be created.
  NS_IMETHOD Init(nsIRunnable* aRunnable, PRUint32 aStackSize, PRThreadPriority aPriority,
                  PRThreadScope aScope, PRThreadState aState) = 0;

  static bool IsMainThread() { return NS_IsMainThread(); }
};

#define NS_DECL_NSITHREAD                                                                       \
  NS_IMETHOD Join() override;                                                                   \
  NS_IMETHOD GetPriority(PRThreadPriority* aPriority) override;                                 \
  NS_IMETHOD SetPriority(PRThreadPriority aPriority) override;                                  \
  NS_IMETHOD Interrupt() override;                                                              \
  NS_IMETHOD GetState(PRThreadState* aState) override;                                          \
  NS_IMETHOD GetScope(PRThreadScope* aScope) override;                                          \
  NS_IMETHOD GetPRThread(PRThread** aThread) override;                                          \
  NS_IMETHOD Init(nsIRunnable* aRunnable, PRUint32 aStackSize, PRThreadPriority aPriority,      \
                  PRThreadScope aScope, PRThreadState aState) override;

#endif  // OV_PLATFORM_NSITHREAD_H_
