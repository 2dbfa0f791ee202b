// The watchdog: when a stuck event is reported and how often, threads that
// only wait, the preference, the slot limit, the thread's life, and the
// pool's watched threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SchedTestSupport.h"
#include "core/src/ovIntervalClock.h"
#include "core/src/ovWatchDog.h"
#include "nsComponentManagerUtils.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "ovIBackgroundThreadPool.h"

using namespace std::chrono_literals;

namespace {

struct Question {
  std::string title;
  std::string text;
};
// Guards the list because in the pool test the watchdog's own thread adds questions while the test
// thread takes them.
std::mutex gQuestionsMutex;
std::vector<Question> gQuestions;

// Takes the place of the question to the user, so a report is recorded and the run goes on without
// waiting for an answer.
void RecordQuestion(const nsAString& aTitle, const nsAString& aText) {
  std::lock_guard<std::mutex> lock(gQuestionsMutex);
  gQuestions.push_back({NS_ConvertUTF16toUTF8(aTitle).get(), NS_ConvertUTF16toUTF8(aText).get()});
}

// Swapping under the lock empties the shared list in the same step, so a question is seen by one
// caller and none is lost between reading and clearing.
std::vector<Question> TakeQuestions() {
  std::lock_guard<std::mutex> lock(gQuestionsMutex);
  std::vector<Question> taken;
  taken.swap(gQuestions);
  return taken;
}

nsCOMPtr<nsIPrefBranch> Prefs() {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  EXPECT_TRUE(prefs);
  return prefs;
}

// Gives each test a watchdog of its own, apart from the shared one behind ovWatchDog::Get(), so
// slots and running state start fresh. The question list and the preference are shared, however,
// and are reset here.
class WatchDog : public ::testing::Test {
 protected:
  void SetUp() override {
    TakeQuestions();
    Prefs()->ClearUserPref(ovWatchDog::kCheckIntervalPref);
    mDog = new ovWatchDog();
    mDog->SetQuestion(&RecordQuestion);
    // The tests scan themselves: the thread stays quiet.
    mDog->SetScanPeriod(3600000);
  }
  void TearDown() override {
    Prefs()->ClearUserPref(ovWatchDog::kCheckIntervalPref);
    // The check-ins are locals of the test bodies, so they are already gone when the fixture drops
    // its reference.
    mDog = nullptr;
  }
  nsRefPtr<ovWatchDog> mDog;
};

struct ScanCase {
  const char* label;
  // An event that ends at the very second of a scan is ended before that scan runs.
  PRUint32 eventLength;             // ms the event runs; the scans cover 0..40 s
  std::vector<PRUint32> reportsAt;  // seconds whose scan reports the thread
};

class WatchDogScans : public WatchDog, public ::testing::WithParamInterface<ScanCase> {};

// Scans once a (fake) second, as the watchdog's thread does: the first
// report comes once the default 10 s have passed, each further one after
// another quarter of that, until the event ends.
TEST_P(WatchDogScans, ReportAStuckEventRepeatedly) {
  const ScanCase& c = GetParam();
  // 4096 ticks below the 32-bit limit. The elapsed time must therefore be an unsigned difference,
  // which stays right across the wrap; comparing the raw clock values would make a later time look
  // earlier.
  const PRIntervalTime start = 0xFFFFF000u;  // the clock wraps during the event
  ovtest::ManualClock clock(start);
  std::unique_ptr<ovWatchDogCheckIn> checkIn = mDog->Register("stuck.thread");
  ASSERT_TRUE(checkIn);
  EXPECT_EQ(mDog->CheckInterval(), ovWatchDog::kDefaultCheckInterval);
  checkIn->Begin();
  std::vector<PRUint32> reportedAt;
  bool ended = false;
  for (PRUint32 second = 0; second <= 40; ++second) {
    PRIntervalTime now = start + ovIntervalClock::FromMilliseconds(second * 1000);
    ovtest::ManualClock::Set(now);
    // Comes before the scan, so an event of 10000 ms is already over when second 10 is scanned and
    // is not reported.
    if (!ended && second * 1000 >= c.eventLength) {
      checkIn->End();
      ended = true;
    }
    // Scan returns how many threads it reported. With a single check-in, nonzero means this one.
    if (mDog->Scan()) reportedAt.push_back(second);
  }
  EXPECT_EQ(reportedAt, c.reportsAt);
  std::vector<Question> questions = TakeQuestions();
  // One question per report, so a scan that reported silently or asked twice is caught even if the
  // seconds match.
  ASSERT_EQ(questions.size(), c.reportsAt.size());
  for (const Question& q : questions) {
    EXPECT_EQ(q.title, "Ovelandi: Deadlock detected");
    EXPECT_EQ(q.text, "Thread stuck.thread seems to be deadlocked.\nDo you want to force crash of the application?");
  }
}

// Reports fall due at 10 s and then every 2.5 s, counted from the start of the event, and a scan
// must be past the mark: 10 gives 11, 12.5 gives 13, 15 gives 16. Counting from the previous
// report would give 14 after 11. The last scan, at 40, is not past the 40 s mark, so the endless
// event stops at 38.
INSTANTIATE_TEST_SUITE_P(Events, WatchDogScans,
                         ::testing::Values(ScanCase{"TwentyFiveSeconds", 25000, {11, 13, 16, 18, 21, 23}},
                                           ScanCase{"JustTheInterval", 10000, {}},
                                           ScanCase{"EndsAfterTheFirstReport", 12000, {11}},
                                           ScanCase{"NeverEnds", 100000, {11, 13, 16, 18, 21, 23, 26, 28, 31, 33, 36, 38}}),
                         [](const auto& aInfo) { return std::string(aInfo.param.label); });

// The thread finishes one event and then waits for two hours of fake time. Time counts against a
// thread between Begin and End, not while it is idle.
TEST_F(WatchDog, WaitingThreadIsNeverReported) {
  ovtest::ManualClock clock(1000);
  std::unique_ptr<ovWatchDogCheckIn> checkIn = mDog->Register("idle.thread");
  checkIn->Begin();
  checkIn->End();
  for (PRUint32 minute = 1; minute <= 120; ++minute) {
    ovtest::ManualClock::Set(1000 + ovIntervalClock::FromMilliseconds(minute * 60000));
    EXPECT_EQ(mDog->Scan(), 0u);
  }
  EXPECT_TRUE(TakeQuestions().empty());
}

TEST_F(WatchDog, ReportsNameTheThreadAndLogAWarning) {
  ovtest::ManualClock clock(5000);
  std::unique_ptr<ovWatchDogCheckIn> named = mDog->Register("watch.named");
  std::unique_ptr<ovWatchDogCheckIn> nameless = mDog->Register(nullptr);
  std::unique_ptr<ovWatchDogCheckIn> idle = mDog->Register("watch.idle");
  named->Begin();
  nameless->Begin();
  // One millisecond past the default interval, as exactly 10000 ms would not yet be reported. The
  // idle thread never called Begin, so two reports are expected and not three.
  ovtest::ManualClock::Set(5000 + ovIntervalClock::FromMilliseconds(10001));
  EXPECT_EQ(mDog->Scan(), 2u);
  std::vector<Question> questions = TakeQuestions();
  ASSERT_EQ(questions.size(), 2u);
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with this name.
  EXPECT_EQ(questions[0].text.rfind("Thread watch.named seems", 0), 0u);
  EXPECT_EQ(questions[1].text.rfind("Thread nameless seems", 0), 0u);
  // The log names the interval that was exceeded, 10000 ms, and not the 10001 ms that have passed.
  auto lines = ovtest::LoggedLines("watch_dog", "Thread watch.named is handling event for more than 10000 ms, "
                                                "possible deadlock !!!");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].prefix, "@WARN: ");
  EXPECT_EQ(lines[0].severity, 'S');
}

// A changed preference is read again and used from the next scan on.
TEST_F(WatchDog, CheckIntervalFollowsThePreference) {
  ovtest::ManualClock clock(100);
  // Set before Register, whose watchdog start is expected to pick the value up at once.
  Prefs()->SetIntPref(ovWatchDog::kCheckIntervalPref, 4000);
  std::unique_ptr<ovWatchDogCheckIn> checkIn = mDog->Register("pref.thread");
  EXPECT_EQ(mDog->CheckInterval(), 4000u);
  EXPECT_FALSE(ovtest::LoggedLines("watch_dog", "WatchDog check interval was set to 4000 ms from user preferences")
                   .empty());
  checkIn->Begin();
  ovtest::ManualClock::Set(100 + ovIntervalClock::FromMilliseconds(3000));
  EXPECT_EQ(mDog->Scan(), 0u);
  // The clock stays where it is: 3000 ms are within the old 4000 but past the new 2000, so the
  // next scan reports the very event that the last one let pass.
  ASSERT_EQ(Prefs()->SetIntPref(ovWatchDog::kCheckIntervalPref, 2000), NS_OK);
  EXPECT_EQ(mDog->CheckInterval(), 2000u);
  EXPECT_EQ(mDog->Scan(), 1u);
  // Values below 1 mean the default.
  ASSERT_EQ(Prefs()->SetIntPref(ovWatchDog::kCheckIntervalPref, -5), NS_OK);
  EXPECT_EQ(mDog->CheckInterval(), ovWatchDog::kDefaultCheckInterval);
  // Releasing the only check-in stops the watchdog, and the later change to 3000 then leaves the
  // interval as it was.
  checkIn.reset();
  // Not observed any more once the watchdog stopped.
  ASSERT_EQ(Prefs()->SetIntPref(ovWatchDog::kCheckIntervalPref, 3000), NS_OK);
  EXPECT_EQ(mDog->CheckInterval(), ovWatchDog::kDefaultCheckInterval);
}

// The limit is on registrations over the watchdog's life, not on threads alive at once, so code
// that keeps creating watched threads will run out. Register then returns null, which callers must
// expect.
TEST_F(WatchDog, HundredSlotsForTheLifeOfTheProcess) {
  std::vector<std::unique_ptr<ovWatchDogCheckIn>> checkIns;
  for (PRUint32 i = 0; i < ovWatchDog::kSlotCount; ++i) {
    checkIns.push_back(mDog->Register(("slot." + std::to_string(i)).c_str()));
    ASSERT_TRUE(checkIns.back()) << i;
    EXPECT_EQ(checkIns.back()->Slot(), i);
  }
  EXPECT_FALSE(mDog->Register("one.too.many"));
  // Slots are never reused, even once given back.
  checkIns.pop_back();
  // Gives back the first slot after the last one, so neither end of the table is handed out again.
  checkIns.erase(checkIns.begin());
  EXPECT_FALSE(mDog->Register("still.too.many"));
}

// The first check-in starts the thread and the release of the last one stops it; a later check-in
// starts it again, so stopping is not final.
TEST_F(WatchDog, ThreadRunsWhileCheckInsExist) {
  EXPECT_FALSE(mDog->IsRunning());
  auto first = mDog->Register("life.one");
  EXPECT_TRUE(mDog->IsRunning());
  auto second = mDog->Register("life.two");
  first.reset();
  EXPECT_TRUE(mDog->IsRunning());
  second.reset();
  EXPECT_FALSE(mDog->IsRunning());
  auto third = mDog->Register("life.three");
  EXPECT_TRUE(mDog->IsRunning());
  third.reset();
  EXPECT_FALSE(mDog->IsRunning());
}

// End to end: the watchdog's own thread reports a pool thread stuck in an
// event, and never one that was not asked to be watched.
TEST(WatchDogWithPool, ReportsAStuckWatchedPoolThread) {
  TakeQuestions();
  // This is the process-wide watchdog that the pool uses, so its question, enabled state and
  // preference are put back at the end.
  ovWatchDog::Get()->SetQuestion(&RecordQuestion);
  // Comes before the pool creates its threads, so that the watched one can check in.
  ovWatchDog::SetEnabled(true);
  Prefs()->SetIntPref(ovWatchDog::kCheckIntervalPref, 200);
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_CreateInstance(OV_BACKGROUNDTHREADPOOL_CONTRACTID);
  ASSERT_TRUE(pool);
  nsCOMPtr<nsIEventQueue> watched, unwatched;
  ASSERT_EQ(pool->CreateThread("pool.watched", 1, PR_TRUE, getter_AddRefs(watched)), NS_OK);
  ASSERT_EQ(pool->CreateThread("pool.unwatched", 1, PR_FALSE, getter_AddRefs(unwatched)), NS_OK);
  // Polled, since the check-in may take a moment after CreateThread has returned.
  EXPECT_TRUE(ovtest::WaitFor([] { return ovWatchDog::Get()->IsRunning(); }));
  EXPECT_EQ(ovWatchDog::Get()->CheckInterval(), 200u);
  std::atomic<int> done{0};
  for (nsIEventQueue* queue : {watched.get(), unwatched.get()})
    ASSERT_EQ(ovtest::PostTo(queue,
                             [&] {
                               // Eight times the 200 ms interval, which leaves the watchdog's real
                               // thread ample time to notice. The unwatched thread sleeps just as
                               // long, so its absence from the reports is not down to a shorter
                               // event.
                               std::this_thread::sleep_for(1600ms);
                               done++;
                             }),
              NS_OK);
  // The posted events refer to the local counter, so the test has to wait for both before going
  // on.
  ASSERT_TRUE(ovtest::WaitFor([&] { return done == 2; }));
  std::vector<Question> questions = TakeQuestions();
  ASSERT_FALSE(questions.empty());
  // Real time decides how many reports arrive, so the test asks for at least one and checks that
  // all of them name the watched thread.
  for (const Question& q : questions) EXPECT_EQ(q.text.rfind("Thread pool.watched seems", 0), 0u) << q.text;
  // Short events are not reported.
  ASSERT_EQ(ovtest::PostTo(watched, [&] { done++; }), NS_OK);
  ASSERT_TRUE(ovtest::WaitFor([&] { return done == 3; }));
  // Six intervals of real time, so that a late report of the finished events would have come by
  // now.
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(TakeQuestions().empty());
  EXPECT_EQ(pool->Shutdown(), NS_OK);
  // The watched thread's check-in went with it.
  EXPECT_TRUE(ovtest::WaitFor([] { return !ovWatchDog::Get()->IsRunning(); }));
  // Done after the pool has shut down and the watchdog has stopped, so no thread is still using
  // these settings.
  ovWatchDog::SetEnabled(false);
  ovWatchDog::Get()->SetQuestion(nullptr);
  Prefs()->ClearUserPref(ovWatchDog::kCheckIntervalPref);
}

}  // namespace
