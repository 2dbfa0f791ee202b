// The thread an object that is not thread-safe belongs to, checked in
// debug builds only: Assert aborts with a message naming the method and
// both threads when it runs anywhere else. In release builds (NDEBUG) it
// holds nothing and every call is empty, so nothing may depend on it: an
// object that routes calls by thread keeps its own record of the thread.
//
//   class nsFoo {
//     void Step() { mOwningThread.Assert("nsFoo::Step"); ... }
//     nsOwningThread mOwningThread;  // the constructing thread
//   };
//
// The owner is the constructing thread or the one given; one made Unbound has none (Assert
// passes anywhere) until a thread calls Bind, which makes that thread the
// owner (for objects that start working where a method was first called,
// e.g. AsyncRead). The owner outlives the object's use. Only the owner,
// or the thread taking it over, calls these: no lock is taken.
#ifndef OV_PLATFORM_NSOWNINGTHREAD_H_
#define OV_PLATFORM_NSOWNINGTHREAD_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prthread.h>

#ifndef NDEBUG
#include <cstdio>
#include <cstdlib>
#endif

class nsOwningThread {
 public:
#ifndef NDEBUG
  nsOwningThread() : mThread(PR_GetCurrentThread()) {}
  struct Unbound {};
  explicit nsOwningThread(Unbound) : mThread(nullptr) {}
  explicit nsOwningThread(PRThread* aOwner) : mThread(aOwner) {}

  void Bind() { mThread = PR_GetCurrentThread(); }
  void Assert(const char* aWhat) const {
    PRThread* current = PR_GetCurrentThread();
    if (!mThread || current == mThread) return;
    fprintf(stderr, "%s called on thread '%s' (%p), but the object belongs to thread '%s' (%p)\n", aWhat,
            NameOf(current), static_cast<void*>(current), NameOf(mThread), static_cast<void*>(mThread));
    fflush(stderr);
    abort();
  }

 private:
  static const char* NameOf(PRThread* aThread) {
    const char* name = PR_GetThreadName(aThread);
    return name ? name : "unnamed";
  }
  PRThread* mThread;
#else
  nsOwningThread() = default;
  struct Unbound {};
  explicit nsOwningThread(Unbound) {}
  explicit nsOwningThread(PRThread*) {}

  void Bind() {}
  void Assert(const char*) const {}
#endif
};

#endif  // OV_PLATFORM_NSOWNINGTHREAD_H_
