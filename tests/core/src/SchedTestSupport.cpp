/*
 * Sets up a live platform for the scheduling tests and lets them observe it. A global gtest
 * environment registers the components and opens the log directory kept in gLogDir. The log
 * queries meet in LoggedLinesHolding, which flushes the logging service before reading the files.
 * Counted events record their handling and destruction in the caller's EventCounts. The two clocks
 * replace the one source of ovIntervalClock and keep their values in statics, so just one clock
 * object should live at a time.
 */
#include "SchedTestSupport.h"

#include "LoggingComponents.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/src/ovIntervalClock.h"
#include "core/src/ovLoggingService.h"
#include "core/src/ovSchedulingConstructors.h"
#include "nsIComponentRegistrar.h"
#include "nsIGenericFactory.h"
#include "nsXPCOM.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovIBackgroundThreadPool.h"
#include "ovILoggingService.h"
#include "ovITimer.h"
#include "ovLog.h"

namespace ovtest {

namespace {

const nsModuleComponentInfo kRows[] = {
    {"Timer", OV_TIMER_CID, OV_TIMER_CONTRACTID, ovTimerConstructor},
    {"Background Thread Pool", OV_BACKGROUNDTHREADPOOL_CID, OV_BACKGROUNDTHREADPOOL_CONTRACTID,
     ovBackgroundThreadPoolConstructor},
    {"Background Process Runner", OV_BACKGROUNDPROCESSRUNNER_CID, OV_BACKGROUNDPROCESSRUNNER_CONTRACTID,
     ovBackgroundProcessRunnerConstructor},
};

LogDir* gLogDir = nullptr;

// mEvent comes first because the callbacks cast the PLEvent pointer back to this struct. mCounts
// is borrowed and must outlive the event, as Destroy still writes to it.
struct CountedEvent {
  PLEvent mEvent;
  EventCounts* mCounts;
  int mTag;
  static void* Handle(PLEvent* aEvent) {
    auto* self = reinterpret_cast<CountedEvent*>(aEvent);
    {
      std::lock_guard<std::mutex> lock(self->mCounts->mutex);
      self->mCounts->threads.push_back(PR_GetCurrentThread());
      self->mCounts->order.push_back(self->mTag);
    }
    // Raised after the vectors are filled, so a test that has waited for handled to reach 3 finds
    // the entries of those three events in place.
    self->mCounts->handled++;
    return nullptr;
  }
  static void Destroy(PLEvent* aEvent) {
    auto* self = reinterpret_cast<CountedEvent*>(aEvent);
    self->mCounts->destroyed++;
    delete self;
  }
};

}  // namespace

void SchedEnvironment::SetUp() {
  ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
  ASSERT_EQ(QueueService()->CreateThreadEventQueue(), NS_OK);
  ASSERT_EQ(RegisterLoggingComponents(), NS_OK);
  ASSERT_NO_FATAL_FAILURE(RegisterRows(kRows));
  ASSERT_NO_FATAL_FAILURE(OpenTestLog(gLogDir));
  OV_LogNameThread("UI");
}

void SchedEnvironment::TearDown() {
  // The log stays open during shutdown, so lines logged by services on their way down can still be
  // written.
  NS_ShutdownXPCOM(nullptr);
  OV_LogClose();
  // OV_KEEP_LOG=1 keeps the log for a look after the run.
  if (const char* keep = std::getenv("OV_KEEP_LOG"); keep && *keep == '1') {
    std::fprintf(stderr, "log kept in %s\n", gLogDir->Path().c_str());
    std::string kept = gLogDir->Path() + ".kept";
    std::filesystem::rename(gLogDir->Path(), kept);
  }
  delete gLogDir;
  gLogDir = nullptr;
}

std::vector<LogLine> LoggedLines() { return LoggedLinesHolding({}); }

std::vector<LogLine> LoggedLinesHolding(const std::string& aNeedle) {
  std::vector<LogLine> lines;
  if (!gLogDir) return lines;
  // Lines wait in the service's buffer for a moment: write them out first.
  nsCOMPtr<ovILoggingService> service = do_GetService(OV_LOGGINGSERVICE_CONTRACTID);
  void* impl = nullptr;
  if (service && NS_SUCCEEDED(service->QueryInterface(ovLoggingService::kImplIID, &impl)) && impl) {
    auto* logging = static_cast<ovILoggingService*>(impl);
    static_cast<ovLoggingService*>(logging)->Flush();
    logging->Release();
  }
  for (const std::string& name : gLogDir->Names()) {
    std::vector<LogLine> more = LogLines(gLogDir->Read(name), aNeedle);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}

std::vector<LogLine> LoggedLines(const std::string& aModule, const std::string& aNeedle) {
  std::vector<LogLine> found;
  // The needle must be in the text itself, not just elsewhere in the line. An empty needle matches
  // any text and so selects by module alone.
  for (LogLine& line : LoggedLinesHolding(aNeedle))
    if (line.module == aModule && line.text.find(aNeedle) != std::string::npos) found.push_back(line);
  return found;
}

bool PumpMainUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
  nsCOMPtr<nsIEventQueue> queue;
  // Looks up the calling thread's queue, so the main queue is served only when this is called on
  // the main thread.
  QueueService()->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  return PumpQueueUntil(queue, aDone, aTimeout);
}

// Don't call this from the thread that serves aQueue: the work could not start while the wait
// blocks that thread, and the step would fail at the timeout.
void RunOn(nsIEventQueue* aQueue, std::function<void()> aWork) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  ASSERT_EQ(PostTo(aQueue,
                   [aWork, done] {
                     aWork();
                     done->store(true);
                   }),
            NS_OK);
  ASSERT_TRUE(WaitFor([&] { return done->load(); }));
}

// The caller owns the event until a queue accepts it. One that is never posted needs
// PL_DestroyEvent, which also raises the destroyed count.
PLEvent* MakeCountedEvent(EventCounts* aCounts, int aTag) {
  auto* event = new CountedEvent();
  event->mCounts = aCounts;
  event->mTag = aTag;
  PL_InitEvent(&event->mEvent, nullptr, &CountedEvent::Handle, &CountedEvent::Destroy);
  return &event->mEvent;
}

std::atomic<PRIntervalTime> ShiftedClock::sOffset{0};

ShiftedClock::ShiftedClock() {
  // Cleared before the source is installed, so an offset left by an earlier test is not seen.
  sOffset.store(0);
  ovIntervalClock::SetSource(&ShiftedClock::Now);
}
ShiftedClock::~ShiftedClock() { ovIntervalClock::SetSource(nullptr); }
// PRIntervalTime is unsigned and 32 bits wide, so the sum wraps. A real reading of 10 with an
// offset of 0xFFFFFFF0 gives 0xFFFFFFFA, six ticks before zero, which lets a test cross the wrap
// at will.
PRIntervalTime ShiftedClock::Now() { return PR_IntervalNow() + sOffset.load(); }

std::atomic<PRIntervalTime> ManualClock::sNow{0};

ManualClock::ManualClock(PRIntervalTime aStart) {
  // Stored first, so the first reading through the new source is already aStart.
  sNow.store(aStart);
  ovIntervalClock::SetSource(&ManualClock::Now);
}
ManualClock::~ManualClock() { ovIntervalClock::SetSource(nullptr); }

namespace {
// gtest takes ownership of the environment. Adding it during static initialization puts it in
// place before main runs the tests.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new SchedEnvironment());
}

}  // namespace ovtest
