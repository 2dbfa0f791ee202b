/*
 * Keeps one time stamp per watched thread and reports the threads whose stamp has grown too old. A
 * check-in writes its slot's stamp when an event begins and zeroes it when the event ends. The
 * background thread, started by the first registration and joined when the last check-in goes,
 * waits in RunLoop and calls Scan between waits. mMonitor guards the stamps, names, settings and
 * running flag, and is released before a question or a join. mLifecycle spans a whole start or
 * stop, so it is taken first and mMonitor inside it.
 */
#include "ovWatchDog.h"

#include <cstdio>
#include <new>
#include <vector>

#include "core/src/ovLocks.h"
#include "core/src/ovSanitizers.h"
#include "core/static/ovPromptUtils.h"
#include "nsComponentManagerUtils.h"
#include "nsIPrefBranch2.h"
#include "nsIPrefService.h"
#include "nsIRunnable.h"
#include "nsServiceManagerUtils.h"
#include "ovIntervalClock.h"
#include "ovLog.h"

#define OV_LOG_MODULE "watch_dog"

namespace {

// A sanitizer's redzones around the log line's buffer do not fit in 16 KiB.
#if defined(OV_ADDRESS_SANITIZER) || defined(OV_THREAD_SANITIZER)
constexpr PRUint32 kThreadStackSize = 65536;
#else
constexpr PRUint32 kThreadStackSize = 16384;
#endif

// 0 marks "not inside an event", so a stamp taken at tick 0 is moved by one.
PRIntervalTime NonZero(PRIntervalTime aTicks) { return aTicks ? aTicks : 1; }

// The user's answer changes nothing here; the prompt utilities log it.
void AskTheUser(const nsAString& aTitle, const nsAString& aText) { ovPromptUtils::ShowAlert(aTitle, aText, PR_TRUE); }

}  // namespace

std::atomic<bool> ovWatchDog::sEnabled{false};

// The thread's runnable. It points at the watchdog without a reference:
// the watchdog joins the thread before it can go away.
class ovWatchDog::Body final : public nsIRunnable {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIRUNNABLE
  explicit Body(ovWatchDog* aWatchDog) : mWatchDog(aWatchDog) {}

 private:
  ~Body() = default;
  ovWatchDog* mWatchDog;
};

NS_IMPL_ISUPPORTS(ovWatchDog::Body, nsIRunnable)

NS_IMETHODIMP ovWatchDog::Body::Run() {
  OV_LogNameThread("ovelandi.watchdog");
  mWatchDog->RunLoop();
  return NS_OK;
}

// ---------------------------------------------------------------------------

ovWatchDogCheckIn::ovWatchDogCheckIn(ovWatchDog* aWatchDog, PRUint32 aSlot) : mWatchDog(aWatchDog), mSlot(aSlot) {}

// For the last check-in this also stops the thread, so it can block until a scan in progress,
// including its question, has ended.
ovWatchDogCheckIn::~ovWatchDogCheckIn() { mWatchDog->Unregister(this); }

void ovWatchDogCheckIn::Begin() { mWatchDog->Stamp(mSlot, true); }

void ovWatchDogCheckIn::End() { mWatchDog->Stamp(mSlot, false); }

// ---------------------------------------------------------------------------

NS_IMPL_ISUPPORTS(ovWatchDog, nsIObserver)

ovWatchDog::ovWatchDog() : mQuestion(&AskTheUser) {}

// A check-in holds a reference to the watchdog, so none is left here and the last Unregister has
// normally joined the thread already; the steps below then find nothing to stop.
ovWatchDog::~ovWatchDog() {
  nsCOMPtr<nsIThread> thread;
  {
    ovMutexLock lock(mMonitor);
    mRunning = false;
    thread.swap(mWatchDogThread);
  }
  mWake.notify_all();
  if (thread) thread->Join();
}

ovWatchDog* ovWatchDog::Get() {
  // Lives until the library goes; by then no thread is watched.
  static const nsRefPtr<ovWatchDog> sWatchDog = new ovWatchDog();
  return sWatchDog.get();
}

std::unique_ptr<ovWatchDogCheckIn> ovWatchDog::Register(const char* aName) {
  // Held until Start has returned, so a concurrent Unregister cannot stop a thread that is still
  // being set up.
  ovMutexLock life(mLifecycle);
  PRUint32 slot = 0;
  bool first = false;
  {
    ovMutexLock lock(mMonitor);
    // A refused registration returns before the count rises, so it neither starts the thread nor
    // needs an Unregister.
    if (mSlotsUsed >= kSlotCount) return nullptr;
    first = mRegistrations++ == 0;
    slot = mSlotsUsed++;
    mStamps[slot] = 0;
    mNames[slot] = aName ? aName : "nameless";
  }
  if (first) Start();
  // The check-in's constructor is private and open to this class as a friend; std::make_unique
  // could not call it.
  return std::unique_ptr<ovWatchDogCheckIn>(new ovWatchDogCheckIn(this, slot));
}

void ovWatchDog::Unregister(ovWatchDogCheckIn* aCheckIn) {
  ovMutexLock life(mLifecycle);
  nsCOMPtr<nsIThread> thread;
  {
    ovMutexLock lock(mMonitor);
    mStamps[aCheckIn->mSlot] = 0;
    // While other check-ins remain, clearing the stamp is enough; going from 1 to 0 falls through
    // and stops the thread.
    if (mRegistrations == 0 || --mRegistrations > 0) return;
    mRunning = false;
    // Taken out under the lock but joined after it: the loop needs mMonitor to see that mRunning
    // is false, so joining with it held would deadlock.
    thread.swap(mWatchDogThread);
  }
  mWake.notify_all();
  if (thread) thread->Join();
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPrefBranch2> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = prefs->RemoveObserver(kCheckIntervalPref, this);
  if (NS_FAILED(rv))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Unable to remove preferences observer, failed with 0x%08x", rv);
}

void ovWatchDog::Start() {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPrefBranch2> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  // PR_FALSE asks for a strong reference, which Unregister gives back with RemoveObserver. A
  // failure is only logged: the watch then works without following later changes of the
  // preference.
  if (NS_SUCCEEDED(rv)) rv = prefs->AddObserver(kCheckIntervalPref, this, PR_FALSE);
  if (NS_FAILED(rv)) OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Unable to observe preferences, failed with 0x%08x", rv);

  PRUint32 interval = ReadCheckIntervalPref();
  if (interval) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "WatchDog check interval was set to %u ms from user preferences", interval);
  } else {
    interval = kDefaultCheckInterval;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "WatchDog check interval was set to %u ms", interval);
  }

  nsRefPtr<Body> body = new (std::nothrow) Body(this);
  nsCOMPtr<nsIThread> thread = do_CreateInstance(NS_THREAD_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv) && !body) rv = NS_ERROR_OUT_OF_MEMORY;
  {
    ovMutexLock lock(mMonitor);
    mCheckInterval = interval;
    // Set before Init starts the thread, because a RunLoop that found it false would return at
    // once.
    mRunning = NS_SUCCEEDED(rv);
  }
  if (NS_SUCCEEDED(rv)) rv = thread->Init(body, kThreadStackSize, PR_PRIORITY_HIGH, PR_LOCAL_THREAD, PR_JOINABLE_THREAD);
  ovMutexLock lock(mMonitor);
  if (NS_FAILED(rv)) {
    mRunning = false;
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Unable to start the watchdog thread, failed with 0x%08x", rv);
    return;
  }
  mWatchDogThread = thread;
}

PRUint32 ovWatchDog::ReadCheckIntervalPref() {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return 0;
  PRInt32 value = 0;
  if (NS_FAILED(prefs->GetIntPref(kCheckIntervalPref, &value)) || value < 1) return 0;
  return PRUint32(value);
}

NS_IMETHODIMP ovWatchDog::Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) {
  if (!aTopic || std::string_view(aTopic) != NS_PREFBRANCH_PREFCHANGE_TOPIC_ID) return NS_OK;
  PRUint32 interval = ReadCheckIntervalPref();
  ovMutexLock lock(mMonitor);
  // No wake-up is needed, since Scan reads the interval afresh on each pass.
  mCheckInterval = interval ? interval : kDefaultCheckInterval;
  return NS_OK;
}

void ovWatchDog::Stamp(PRUint32 aSlot, bool aBegin) {
  ovMutexLock lock(mMonitor);
  mStamps[aSlot] = aBegin ? NonZero(ovIntervalClock::Now()) : 0;
}

PRUint32 ovWatchDog::Scan() {
  std::vector<std::string> stuck;
  PRUint32 interval = 0;
  Question question = nullptr;
  {
    ovMutexLock lock(mMonitor);
    interval = mCheckInterval;
    question = mQuestion;
    PRIntervalTime limit = ovIntervalClock::FromMilliseconds(interval);
    PRIntervalTime now = ovIntervalClock::Now();
    for (PRUint32 i = 0; i < mSlotsUsed; ++i) {
      // A zero stamp means idle. The difference is unsigned, so it survives a wrap of the tick
      // counter: stamp 0xFFFFFFF0 and now 0x10 give 0x20 ticks. With an interval of 10000 ms the
      // first report comes once an event is older than 10000 ms; its stamp then moves on by 2500
      // ms, so the next comes past 12500 ms.
      if (!mStamps[i] || PRIntervalTime(now - mStamps[i]) <= limit) continue;
      stuck.push_back(mNames[i]);
      // Reported again after each further quarter of the interval.
      mStamps[i] = NonZero(mStamps[i] + limit / 4);
    }
  }
  // The log line, the bell and the question come after the monitor, so a
  // watched thread that ends its event meanwhile is never held up.
  for (const std::string& name : stuck) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Thread %s is handling event for more than %d ms, possible deadlock !!!",
                   name.c_str(), int(interval));
    std::fputc(7, stdout);
    std::fflush(stdout);
    if (question) {
      nsString text(u"Thread ");
      AppendUTF8toUTF16(nsCString(name), text);
      text.Append(u" seems to be deadlocked.\nDo you want to force crash of the application?");
      question(NS_LITERAL_STRING("Ovelandi: Deadlock detected"), text);
    }
  }
  return PRUint32(stuck.size());
}

void ovWatchDog::RunLoop() {
  // Waits first: nothing registered with it can be late yet.
  ovMutexLock lock(mMonitor);
  while (mRunning) {
    // The wait releases mMonitor and takes it back before returning. An early wake-up merely
    // brings the scan forward; the second test of mRunning keeps a stop from being followed by
    // another scan.
    mWake.wait_for(mMonitor, std::chrono::milliseconds(mScanPeriod));
    if (!mRunning) break;
    // Scan locks mMonitor itself and may stay in a question for long, so the loop lets go of it
    // here.
    lock.Unlock();
    Scan();
    lock.Lock();
  }
}

void ovWatchDog::SetScanPeriod(PRUint32 aMilliseconds) {
  {
    ovMutexLock lock(mMonitor);
    mScanPeriod = aMilliseconds ? aMilliseconds : kScanPeriod;
  }
  // Ends the current wait, so the new period counts from now instead of after the old one has run
  // out.
  mWake.notify_all();
}

void ovWatchDog::SetQuestion(Question aQuestion) {
  ovMutexLock lock(mMonitor);
  mQuestion = aQuestion;
}

PRUint32 ovWatchDog::CheckInterval() {
  ovMutexLock lock(mMonitor);
  return mCheckInterval;
}

bool ovWatchDog::IsRunning() {
  ovMutexLock lock(mMonitor);
  return mRunning;
}
