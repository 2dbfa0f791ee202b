// A module for real hosts whose presence retries the test decides: it
// takes the timer service's contract ID over and holds, until the test
// fires them, the waits of the callbacks that answer what a presence
// updater answers (a packet status listener, an observer with weak
// references, and no presence listener); every other wait goes to the
// module's own timer unchanged. A schedule of minutes so runs in the
// seconds a test has, the rest of the host in real time. The test talks to
// it through the FIFO named by OV_HELD_TIMER_FIFO (one command a line) and
// reads its lines on standard output:
//   fire ID          the held wait ID is due now    -> "timer fired ID"
// and, as waits come and go:
//   "timer held ID MILLISECONDS"   such a wait was planned
//   "timer cancelled ID"           its planner cancelled it while held
// Without the variable nothing is held.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "core/static/ovObserveSubscriber.h"
#include "host/console/ovConsoleOutput.h"
#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsIGenericFactory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsIObserver.h"
#include "nsWeakReference.h"
#include "ovIXmlPacket.h"
#include "ovIPresenceService.h"
#include "ovITimer.h"

#define OV_LOG_MODULE "held_timer"

namespace {

#define HELD_TIMER_CID \
  { 0x2f8b6d31, 0x74c9, 0x4e05, { 0xa3, 0x1e, 0x5b, 0x90, 0x0c, 0x7d, 0x46, 0xe2 } }
#define HELD_TIMER_CONTROL_CID \
  { 0x93d04a7e, 0x1b52, 0x4f6c, { 0x8e, 0x27, 0xc4, 0x61, 0x3a, 0xf5, 0x09, 0xbd } }
#define HELD_TIMER_CONTROL_CONTRACTID "@ovelandi/test/held-timer-control;1"

// The interfaces a presence updater answers.
bool IsPresenceUpdater(ovITimerCallback* aCallback) {
  nsCOMPtr<ovIPacketStatusListener> status = do_QueryInterface(aCallback);
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(aCallback);
  nsCOMPtr<nsISupportsWeakReference> weak = do_QueryInterface(aCallback);
  nsCOMPtr<ovIPresenceListener> presence = do_QueryInterface(aCallback);
  return status && observer && weak && !presence;
}

nsCOMPtr<ovITimer> RealTimer() {
  static const nsCID kRealTimer = OV_TIMER_CID;
  nsCOMPtr<ovITimer> timer = do_GetService(kRealTimer);
  return timer;
}

// One held wait. Guarded by Held::mLock.
struct Entry {
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<ovITimerCallback> mCallback;
  nsCOMPtr<nsISupports> mSubject;
  std::string mName;
  nsCOMPtr<ovITimerHandle> mReal;  // once fired
  bool mCancelled = false;
};

// The held waits of the process, by id.
class Held {
 public:
  static Held& Get() {
    static Held* sHeld = new Held();  // lives to the exit: threads may still ask
    return *sHeld;
  }
  int Add(Entry aEntry) {
    std::lock_guard<std::mutex> lock(mLock);
    const int id = ++mLast;
    mEntries.emplace(id, std::move(aEntry));
    return id;
  }
  // The planner's Cancel.
  nsresult Cancel(int aId) {
    nsCOMPtr<ovITimerHandle> real;
    {
      std::lock_guard<std::mutex> lock(mLock);
      auto found = mEntries.find(aId);
      if (found == mEntries.end() || found->second.mCancelled) return NS_ERROR_NOT_AVAILABLE;
      real = found->second.mReal;
      if (!real) {
        found->second.mCancelled = true;
        found->second.mCallback = nullptr;
        found->second.mSubject = nullptr;
      }
    }
    if (real) return real->Cancel();
    ovConsoleSay("timer cancelled " + std::to_string(aId));
    return NS_OK;
  }
  // The test's "fire ID".
  std::string Fire(int aId) {
    Entry entry;
    {
      std::lock_guard<std::mutex> lock(mLock);
      auto found = mEntries.find(aId);
      if (found == mEntries.end()) return "no wait " + std::to_string(aId);
      if (found->second.mCancelled) return "wait " + std::to_string(aId) + " was cancelled";
      if (found->second.mReal) return "wait " + std::to_string(aId) + " was fired";
      entry = found->second;
    }
    nsCOMPtr<ovITimer> timer = RealTimer();
    nsCOMPtr<ovITimerHandle> real;
    nsresult rv = timer ? timer->ScheduleOnTimerWithName(0, entry.mQueue, entry.mCallback, entry.mName.c_str(),
                                                        entry.mSubject, getter_AddRefs(real))
                        : NS_ERROR_NOT_AVAILABLE;
    if (NS_FAILED(rv)) return "wait " + std::to_string(aId) + " could not be fired";
    bool cancelled;
    {
      std::lock_guard<std::mutex> lock(mLock);
      Entry& fired = mEntries[aId];
      // A Cancel between the copy and here has already been said.
      cancelled = fired.mCancelled;
      fired.mReal = real;
      fired.mCallback = nullptr;
      fired.mSubject = nullptr;
      fired.mQueue = nullptr;
    }
    if (cancelled) {
      if (real) real->Cancel();
      return "wait " + std::to_string(aId) + " was cancelled";
    }
    ovConsoleSay("timer fired " + std::to_string(aId));
    return "";
  }

 private:
  std::mutex mLock;
  int mLast = 0;
  std::map<int, Entry> mEntries;
};

class HeldHandle final : public ovITimerHandle {
 public:
  NS_DECL_ISUPPORTS
  explicit HeldHandle(int aId) : mId(aId) {}
  NS_IMETHOD Cancel() override { return Held::Get().Cancel(mId); }

 private:
  ~HeldHandle() = default;
  const int mId;
};
NS_IMPL_ISUPPORTS(HeldHandle, ovITimerHandle)

class HeldTimer final : public ovITimer {
 public:
  NS_DECL_ISUPPORTS
  HeldTimer() : mHolding(getenv("OV_HELD_TIMER_FIFO") != nullptr) {}
  NS_IMETHOD PostEventDelayed(PRUint32 aMilliseconds, nsIEventQueue* aQueue, PLEvent* aEvent,
                              ovITimerHandle** aHandle) override {
    nsCOMPtr<ovITimer> timer = RealTimer();
    NS_ENSURE_TRUE(timer, NS_ERROR_NOT_AVAILABLE);
    return timer->PostEventDelayed(aMilliseconds, aQueue, aEvent, aHandle);
  }
  NS_IMETHOD ScheduleOnTimer(PRUint32 aMilliseconds, nsIEventQueue* aQueue, ovITimerCallback* aCallback,
                             ovITimerHandle** aHandle) override {
    return ScheduleOnTimerWithName(aMilliseconds, aQueue, aCallback, nullptr, nullptr, aHandle);
  }
  NS_IMETHOD ScheduleOnTimerWithName(PRUint32 aMilliseconds, nsIEventQueue* aQueue, ovITimerCallback* aCallback,
                                     const char* aName, nsISupports* aSubject, ovITimerHandle** aHandle) override {
    nsCOMPtr<ovITimer> timer = RealTimer();
    NS_ENSURE_TRUE(timer, NS_ERROR_NOT_AVAILABLE);
    if (!mHolding || !aCallback || !IsPresenceUpdater(aCallback))
      return timer->ScheduleOnTimerWithName(aMilliseconds, aQueue, aCallback, aName, aSubject, aHandle);
    // The planner's queue, as the timer would take it on this thread.
    nsresult rv;
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    Entry entry;
    rv = queues->ResolveEventQueue(aQueue, getter_AddRefs(entry.mQueue));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(entry.mQueue, NS_ERROR_INVALID_ARG);
    entry.mCallback = aCallback;
    entry.mSubject = aSubject;
    entry.mName = aName ? aName : "";
    const int id = Held::Get().Add(std::move(entry));
    ovConsoleSay("timer held " + std::to_string(id) + " " + std::to_string(aMilliseconds));
    if (aHandle) {
      nsCOMPtr<ovITimerHandle> handle = new HeldHandle(id);
      *aHandle = handle.forget().take();
    }
    return NS_OK;
  }
  NS_IMETHOD Stop() override {
    nsCOMPtr<ovITimer> timer = RealTimer();
    return timer ? timer->Stop() : NS_OK;
  }

 private:
  ~HeldTimer() = default;
  const bool mHolding;
};
NS_IMPL_ISUPPORTS(HeldTimer, ovITimer)

// Reads the test's commands from the FIFO from "xpcom-startup" on; ends
// at "xpcom-shutdown", before the module is unloaded.
class HeldTimerControl final : public ovObserveSubscriber {
 public:
  HeldTimerControl() {
    Subscribe("xpcom-startup", this, &OnStartup);
    Subscribe("xpcom-shutdown", this, &OnShutdown);
  }

 private:
  ~HeldTimerControl() = default;

  static nsresult OnStartup(void* aSelf, nsISupports*, const char*, const PRUnichar*) {
    const char* fifo = getenv("OV_HELD_TIMER_FIFO");
    auto* self = static_cast<HeldTimerControl*>(aSelf);
    if (!fifo || self->mReader.joinable()) return NS_OK;
    self->mPath = fifo;
    self->mReader = std::thread([path = self->mPath] { Read(path); });
    return NS_OK;
  }
  static nsresult OnShutdown(void* aSelf, nsISupports*, const char*, const PRUnichar*) {
    auto* self = static_cast<HeldTimerControl*>(aSelf);
    if (!self->mReader.joinable()) return NS_OK;
    // The reader holds the FIFO open, so this open does not wait.
    int fd = open(self->mPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      const char quit[] = "quit\n";
      ssize_t ignored = write(fd, quit, sizeof quit - 1);
      (void)ignored;
      close(fd);
      self->mReader.join();
    } else {
      self->mReader.detach();
    }
    return NS_OK;
  }
  static void Read(const std::string& aPath) {
    for (;;) {
      // Opened anew after each writer: EOF when the test closed its end.
      int fd = open(aPath.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        ovConsoleSay("timer control: cannot open " + aPath);
        return;
      }
      std::string pending;
      char buffer[256];
      ssize_t got;
      while ((got = read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0) {
          if (errno == EINTR) continue;
          break;
        }
        pending.append(buffer, size_t(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
          const std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          if (line == "quit") {
            close(fd);
            return;
          }
          std::istringstream in(line);
          std::string command;
          int id = 0;
          in >> command >> id;
          const std::string failed = command == "fire" ? Held::Get().Fire(id) : "unknown command " + command;
          if (!failed.empty()) ovConsoleSay("timer control: " + failed);
        }
      }
      close(fd);
    }
  }

  std::string mPath;
  std::thread mReader;
};

NS_GENERIC_FACTORY_CONSTRUCTOR(HeldTimer)
NS_GENERIC_FACTORY_CONSTRUCTOR(HeldTimerControl)

const nsModuleComponentInfo kComponents[] = {
    // Registered after the Ovelandi module's: the contract ID is ours.
    {"Held Timer", HELD_TIMER_CID, OV_TIMER_CONTRACTID, HeldTimerConstructor, nullptr, nullptr},
    {"Held Timer Control", HELD_TIMER_CONTROL_CID, HELD_TIMER_CONTROL_CONTRACTID, HeldTimerControlConstructor,
     &ovObserveSubscriber::RegisterSelf, &ovObserveSubscriber::UnregisterSelf},
};

}  // namespace

NS_IMPL_NSGETMODULE(ovHeldTimerModule, kComponents)
