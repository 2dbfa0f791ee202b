// The registrar over scripted plug-ins, with the real background thread
// pool running the appends.
#include <gtest/gtest.h>

#include <iterator>

#include "LoggingComponents.h"
#include "ProtocolTestSupport.h"
#include "ResourceTestSupport.h"
#include "RuntimeTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovSchedulingConstructors.h"
#include "module/ovModuleFactory.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "protocol/src/ovDataProtocolRegistrar.h"
#include "protocol/src/ovProtocolDataAppender.h"
#include "nsEnumeratorUtils.h"
#include "ovIBackgroundProcessProgressSink.h"
#include "ovIProtocolDataAppender.h"

namespace {

using prototest::InstanceNames;
using prototest::RecordingListener;
using prototest::ScriptedPlugin;

// The real components these tests run. Plug-ins, resources and listeners are doubles, and the
// appender tests put their own registrar in the service's place.
const xmltest::ModuleRow kRows[] = {
    {28, ovBackgroundThreadPoolConstructor},
    {29, ovBackgroundProcessRunnerConstructor},
    {121, ovModuleConstruct<ovProtocolDataAppender, false>},
    {122, ovModuleConstruct<ovDataProtocolRegistrar, false>},
};

// Initialised before main starts the tests, which is when gtest has to learn of the environment.
// gtest owns and deletes the object; the pointer is kept so that tests can reach its log.
ovtest::RuntimeEnvironment* const gEnvironment =
    static_cast<ovtest::RuntimeEnvironment*>(::testing::AddGlobalTestEnvironment(new ovtest::RuntimeEnvironment([] {
      ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
      ASSERT_EQ(xmltest::RegisterModuleRows(kRows, std::size(kRows)), NS_OK);
    })));

class DataProtocolRegistrarTest : public ::testing::Test {
 protected:
  // Table-driven tests also call this by hand, once per case, to start from an empty registrar.
  void SetUp() override {
    nsresult rv;
    // A new registrar per test: the service would keep plug-ins across tests.
    mRegistrar = do_CreateInstance(OV_DATAPROTOCOLREGISTRAR_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    mResource = new restest::FakeResource("resource-1", nullptr);
  }

  // Registers at once, so the order of the Add calls is the registration order. The raw pointer
  // stays valid as long as mPlugins holds the plug-in; the scripted fields can still be changed
  // through it.
  ScriptedPlugin* Add(const std::string& aName, PRInt32 aAvailability) {
    nsCOMPtr<ScriptedPlugin> plugin = new ScriptedPlugin(aName);
    plugin->mAvailability = aAvailability;
    EXPECT_EQ(mRegistrar->RegisterPlugin(plugin), NS_OK);
    mPlugins.push_back(plugin);
    return plugin;
  }

  std::vector<std::string> Regular() {
    nsCOMPtr<nsISimpleEnumerator> found;
    EXPECT_EQ(mRegistrar->GetProtocolInstances(mResource, getter_AddRefs(found)), NS_OK);
    // The placeholder keeps a null enumerator from passing for an empty one in cases that expect
    // no names.
    return found ? InstanceNames(found) : std::vector<std::string>{"<no enumerator>"};
  }
  std::vector<std::string> Fallback() {
    nsCOMPtr<nsISimpleEnumerator> found;
    EXPECT_EQ(mRegistrar->GetFallbackProtocolInstances(mResource, getter_AddRefs(found)), NS_OK);
    return found ? InstanceNames(found) : std::vector<std::string>{"<no enumerator>"};
  }

  nsCOMPtr<ovIDataProtocolRegistrar> mRegistrar;
  nsCOMPtr<ovIResource> mResource;
  // Kept in registration order, so an index here matches the index in a case's expected runs.
  std::vector<nsCOMPtr<ScriptedPlugin>> mPlugins;
};

// Availabilities in registration order, and the instances each question
// yields.
struct AvailabilityCase {
  const char* mName;
  std::vector<PRInt32> mAvailability;
  std::vector<std::string> mRegular;
  std::vector<std::string> mFallback;
};

// Each plug-in is named after its position, p0 onwards. For {100, 1, 2, 100} the regular question
// yields p2, because a 2 shuts out the 1, and the fallback question yields p0 and p3.
TEST_F(DataProtocolRegistrarTest, AvailabilityChoosesTheInstances) {
  const AvailabilityCase kCases[] = {
      {"nothing registered", {}, {}, {}},
      {"1, 2, 1: only the preferred", {1, 2, 1}, {"p1"}, {}},
      {"two preferred keep their order", {2, 1, 2}, {"p0", "p2"}, {}},
      {"only usable ones", {1, 0, 1}, {"p0", "p2"}, {}},
      {"100 is never regular, 1 and 2 never fallback", {100, 1, 2, 100}, {"p2"}, {"p0", "p3"}},
      {"only fallback", {100}, {}, {"p0"}},
      {"other values count as 0", {3, -1, 99, 101, 1}, {"p4"}, {}},
  };
  for (const AvailabilityCase& c : kCases) {
    SCOPED_TRACE(c.mName);
    // gtest has already run SetUp once for the whole test; this call replaces the registrar, so
    // plug-ins of the previous case cannot leak into this one.
    SetUp();
    mPlugins.clear();
    for (size_t i = 0; i < c.mAvailability.size(); ++i) Add("p" + std::to_string(i), c.mAvailability[i]);
    EXPECT_EQ(Regular(), c.mRegular);
    EXPECT_EQ(Fallback(), c.mFallback);
  }
}

TEST_F(DataProtocolRegistrarTest, FailingPluginsAreSkipped) {
  ScriptedPlugin* broken = Add("broken", OV_AVAILABILITY_PREFERRED);
  broken->mAvailabilityResult = NS_ERROR_FAILURE;
  ScriptedPlugin* unmaking = Add("unmaking", OV_AVAILABILITY_PREFERRED);
  // Regular also expects NS_OK from the call itself, so one failed creation must not fail the
  // whole question.
  unmaking->mCreateResult = NS_ERROR_OUT_OF_MEMORY;
  Add("good", OV_AVAILABILITY_PREFERRED);
  Add("usable", OV_AVAILABILITY_USABLE);
  // The failing availability does not count as a 2; the failed creation
  // contributes nothing, and the usable plug-in still loses to the 2s.
  EXPECT_EQ(Regular(), std::vector<std::string>{"good"});
}

TEST_F(DataProtocolRegistrarTest, HasProtocolInformationAsksUntilOneSays) {
  // Starts true so that the false below must have been written by the registrar.
  PRBool has = PR_TRUE;
  ASSERT_EQ(mRegistrar->HasProtocolInformation(mResource, &has), NS_OK);
  EXPECT_FALSE(has);

  ScriptedPlugin* failing = Add("failing", OV_AVAILABILITY_USABLE);
  // Says yes and fails in the same call; a registrar that looked at the value alone would answer
  // true.
  failing->mHasInfo = PR_TRUE;
  failing->mHasInfoResult = NS_ERROR_FAILURE;
  Add("without", OV_AVAILABILITY_USABLE);
  ASSERT_EQ(mRegistrar->HasProtocolInformation(mResource, &has), NS_OK);
  EXPECT_FALSE(has) << "a failing plug-in's answer does not count";

  // Registered last, so the answer is found only if the registrar goes on past a failure and a no.
  Add("with", OV_AVAILABILITY_USABLE)->mHasInfo = PR_TRUE;
  ASSERT_EQ(mRegistrar->HasProtocolInformation(mResource, &has), NS_OK);
  EXPECT_TRUE(has);
}

TEST_F(DataProtocolRegistrarTest, RemoveStopsAtTheFirstFailure) {
  ScriptedPlugin* first = Add("first", 1);
  ScriptedPlugin* second = Add("second", 1);
  ScriptedPlugin* third = Add("third", 1);
  EXPECT_EQ(mRegistrar->RemoveProtocolInformation(mResource), NS_OK);
  EXPECT_EQ(first->mRemoves + second->mRemoves + third->mRemoves, 3);

  // In the second round the first plug-in reaches 2 removals, the second also 2 because it counts
  // before failing, and the third stays at the 1 from the first round.
  second->mRemoveResult = NS_ERROR_FILE_ACCESS_DENIED;
  EXPECT_EQ(mRegistrar->RemoveProtocolInformation(mResource), NS_ERROR_FILE_ACCESS_DENIED);
  EXPECT_EQ(first->mRemoves, 2);
  EXPECT_EQ(second->mRemoves, 2);
  EXPECT_EQ(third->mRemoves, 1) << "the plug-in after the failure ran";
}

TEST_F(DataProtocolRegistrarTest, AppendWithoutPluginsCompletesBeforeReturning) {
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  ASSERT_EQ(mRegistrar->appendProtocolInformation(mResource, listener), NS_OK);
  std::vector<RecordingListener::Call> calls = listener->Calls();
  // There is no waiting before this check: with no plug-in to run, the completion has to arrive
  // inside the call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].mStatus, NS_OK);
  EXPECT_EQ(calls[0].mOperation, OV_DATAPROTOCOLREGISTRAR_APPEND_OPERATION);
  // Querying for nsISupports yields the object's identity pointer, which is what makes two
  // interface pointers comparable.
  EXPECT_EQ(calls[0].mSubject, nsCOMPtr<nsISupports>(do_QueryInterface(mResource)));
  EXPECT_EQ(calls[0].mData, nullptr);
}

TEST_F(DataProtocolRegistrarTest, AppendRefusesNullArguments) {
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  EXPECT_EQ(mRegistrar->appendProtocolInformation(nullptr, listener), NS_ERROR_INVALID_POINTER);
  EXPECT_EQ(mRegistrar->appendProtocolInformation(mResource, nullptr), NS_ERROR_INVALID_POINTER);
  // A refused call reports through its return value alone; telling the listener as well would
  // signal the end twice.
  EXPECT_EQ(listener->Count(), 0u);
}

// The plug-ins' append results in order, which of them run and what the
// listener gets.
struct AppendCase {
  const char* mName;
  std::vector<nsresult> mResults;
  // One entry per plug-in, at the same index as its result: 1 if it must run, 0 if an earlier
  // failure must keep it from running.
  std::vector<int> mRuns;
  nsresult mFinal;
};

// When p1 of three fails with NS_ERROR_FILE_NOT_FOUND, p0 and p1 have one append each, p2 has
// none, and the listener gets p1's code once.
TEST_F(DataProtocolRegistrarTest, AppendRunsOnePluginAfterAnother) {
  const AppendCase kCases[] = {
      {"all succeed", {NS_OK, NS_OK, NS_OK}, {1, 1, 1}, NS_OK},
      {"the second of three fails", {NS_OK, NS_ERROR_FILE_NOT_FOUND, NS_OK}, {1, 1, 0}, NS_ERROR_FILE_NOT_FOUND},
      {"the first fails", {NS_ERROR_ABORT, NS_OK}, {1, 0}, NS_ERROR_ABORT},
      {"the last fails", {NS_OK, NS_ERROR_FAILURE}, {1, 1}, NS_ERROR_FAILURE},
  };
  for (const AppendCase& c : kCases) {
    SCOPED_TRACE(c.mName);
    SetUp();
    mPlugins.clear();
    for (size_t i = 0; i < c.mResults.size(); ++i) Add("p" + std::to_string(i), 1)->mAppendResult = c.mResults[i];
    nsCOMPtr<RecordingListener> listener = new RecordingListener();
    ASSERT_EQ(mRegistrar->appendProtocolInformation(mResource, listener), NS_OK);
    // The appends run on the pool's thread, so the result comes after the call has returned. The
    // 60 seconds are a limit for a slow machine, not a delay.
    ASSERT_TRUE(ovtest::WaitFor([&] { return listener->Count() > 0; }, std::chrono::seconds(60)));
    std::vector<RecordingListener::Call> calls = listener->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mStatus, c.mFinal);
    EXPECT_EQ(calls[0].mOperation, OV_DATAPROTOCOLREGISTRAR_APPEND_OPERATION);
    for (size_t i = 0; i < mPlugins.size(); ++i) {
      EXPECT_EQ(mPlugins[i]->mAppends.load(), c.mRuns[i]) << "plug-in " << i;
      // A plug-in that was not run passes too, since its flag starts true.
      EXPECT_TRUE(mPlugins[i]->mAppendOnBackground) << "plug-in " << i << " ran off the background thread";
    }
  }
}

TEST_F(DataProtocolRegistrarTest, PluginRegisteredDuringAJobIsNotRunByIt) {
  ScriptedPlugin* first = Add("first", 1);
  nsCOMPtr<ScriptedPlugin> late = new ScriptedPlugin("late");
  nsCOMPtr<ovIDataProtocolRegistrar> registrar = mRegistrar;
  // Runs on the pool's thread in the middle of the job. The captured smart pointers keep the
  // registrar and the late plug-in alive for as long as the hook is set.
  first->mDuringAppend = [registrar, late] { registrar->RegisterPlugin(late); };
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  ASSERT_EQ(mRegistrar->appendProtocolInformation(mResource, listener), NS_OK);
  ASSERT_TRUE(ovtest::WaitFor([&] { return listener->Count() > 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(listener->Calls()[0].mStatus, NS_OK);
  // The job finished with NS_OK without running the newcomer, so it must work from the plug-ins
  // known when it began.
  EXPECT_EQ(late->mAppends.load(), 0);
  // The next job runs it.
  nsCOMPtr<RecordingListener> next = new RecordingListener();
  // Without this the next job would register the late plug-in again. The hook runs before its
  // plug-in completes, so it is no longer in use once the listener has been told.
  first->mDuringAppend = nullptr;
  ASSERT_EQ(mRegistrar->appendProtocolInformation(mResource, next), NS_OK);
  ASSERT_TRUE(ovtest::WaitFor([&] { return next->Count() > 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(late->mAppends.load(), 1);
}

TEST_F(DataProtocolRegistrarTest, PluginReportingTwiceCompletesTheJobOnce) {
  // The first plug-in reports twice: the second report must not run the
  // second plug-in again nor call the listener twice.
  ScriptedPlugin* twice = Add("twice", 1);
  twice->mCompletions = 2;
  ScriptedPlugin* next = Add("next", 1);
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  ASSERT_EQ(mRegistrar->appendProtocolInformation(mResource, listener), NS_OK);
  ASSERT_TRUE(ovtest::WaitFor([&] { return listener->Count() > 0; }, std::chrono::seconds(60)));
  // Whatever the second report set off has run once the pool's thread
  // has gone past it: a third job behind it on the same thread.
  nsCOMPtr<RecordingListener> marker = new RecordingListener();
  // The marker job is an ordinary one. The second plug-in then runs once in each of the two jobs,
  // which makes the 2 expected below; a repeat caused by the double report would make it more.
  twice->mCompletions = 1;
  ASSERT_EQ(mRegistrar->appendProtocolInformation(mResource, marker), NS_OK);
  ASSERT_TRUE(ovtest::WaitFor([&] { return marker->Count() > 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(listener->Count(), 1u);
  EXPECT_EQ(listener->Calls()[0].mStatus, NS_OK);
  EXPECT_EQ(next->mAppends.load(), 2) << "once per job";
}

TEST_F(DataProtocolRegistrarTest, AppendLogsItsEnd) {
  Add("only", 1)->mAppendResult = NS_ERROR_FILE_NOT_FOUND;
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  ASSERT_EQ(mRegistrar->appendProtocolInformation(mResource, listener), NS_OK);
  ASSERT_TRUE(ovtest::WaitFor([&] { return listener->Count() > 0; }, std::chrono::seconds(60)));
  // Log lines must be written out before the log is searched. The code looked for, 0x80520012, is
  // the numeric value of NS_ERROR_FILE_NOT_FOUND.
  ovtest::FlushLoggingService();
  ASSERT_NE(gEnvironment->Log(), nullptr);
  EXPECT_FALSE(ovtest::FindLogged(gEnvironment->Log(), "hashing",
                                  "Data protocol appending finished with result 0x80520012")
                   .empty());
}

// ---- the protocol data appender over the registrar ----

class RecordingSink final : public ovIBackgroundProcessProgressSink {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnBegin(nsISupports*, PRInt64) override { return NS_OK; }
  // Item and count are added under one lock, so equal indexes in the two lists belong to the same
  // report.
  NS_IMETHOD OnProgress(nsISupports*, nsISupports* aItem, PRInt64 aCurrent, PRInt64) override {
    std::lock_guard<std::mutex> lock(mLock);
    mItems.emplace_back(aItem);
    mCounts.push_back(aCurrent);
    return NS_OK;
  }
  NS_IMETHOD OnFinish(nsISupports*, nsISupports*, nsresult aCondition) override {
    std::lock_guard<std::mutex> lock(mLock);
    // Condition and flag change under the same lock that Finished takes. Once it returns true, the
    // test's thread sees the final condition and all progress recorded before it.
    mCondition = aCondition;
    mFinished = true;
    return NS_OK;
  }
  bool Finished() {
    std::lock_guard<std::mutex> lock(mLock);
    return mFinished;
  }
  std::mutex mLock;
  std::vector<nsCOMPtr<nsISupports>> mItems;
  std::vector<PRInt64> mCounts;
  // Starts as a failure so that a run that does not finish cannot be mistaken for a successful
  // one.
  nsresult mCondition = NS_ERROR_UNEXPECTED;
  bool mFinished = false;

 private:
  ~RecordingSink() = default;
};
// The count has to be thread-safe because the appender may hold and release the sink on the
// background thread while the test holds it too.
NS_IMPL_THREADSAFE_ISUPPORTS1(RecordingSink, ovIBackgroundProcessProgressSink)

class ProtocolDataAppenderTest : public DataProtocolRegistrarTest {
 protected:
  void SetUp() override {
    // Must come first, as it creates the registrar that is registered below. Plug-ins added by a
    // test therefore reach the appender.
    DataProtocolRegistrarTest::SetUp();
    // The appender finds the registrar as the service: this case's one.
    ASSERT_EQ(restest::RegisterDouble(OV_DATAPROTOCOLREGISTRAR_CONTRACTID, mRegistrar), NS_OK);
  }

  // Runs the appender over aCount resources to its end.
  nsCOMPtr<RecordingSink> RunOver(size_t aCount) {
    std::vector<nsCOMPtr<nsISupports>> items;
    for (size_t i = 0; i < aCount; ++i) {
      nsCOMPtr<ovIResource> resource = new restest::FakeResource(("item-" + std::to_string(i)).c_str(), nullptr);
      // The array itself is moved into the enumerator, so the fixture keeps the resources for
      // comparing them with the reported items.
      mItems.push_back(resource);
      items.emplace_back(resource);
    }
    nsCOMPtr<nsISimpleEnumerator> enumerator;
    EXPECT_EQ(NS_NewArrayEnumerator(getter_AddRefs(enumerator), std::move(items)), NS_OK);
    nsresult rv;
    nsCOMPtr<ovIProtocolDataAppender> appender = do_CreateInstance(OV_PROTOCOLDATAAPPENDER_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    nsCOMPtr<RecordingSink> sink = new RecordingSink();
    // An EXPECT does not stop the function, so a missing appender is caught here before it is
    // used. The sink returned is unfinished, which is why the tests assert Finished first.
    if (!appender) return sink;
    // Run hands over the list and Start begins the work, so starting without a list must be
    // refused, and the refusal must not spoil the proper start that follows.
    EXPECT_EQ(appender->Start(OV_BACKGROUND_THREAD_EVENTQ), NS_ERROR_NOT_INITIALIZED) << "before Run";
    EXPECT_EQ(appender->Run(enumerator), NS_OK);
    // Added before Start: an empty list may finish at once, and a sink added later could miss it.
    EXPECT_EQ(appender->AddProgressSink(sink), NS_OK);
    EXPECT_EQ(appender->Start(OV_BACKGROUND_THREAD_EVENTQ), NS_OK);
    EXPECT_TRUE(ovtest::WaitFor([&] { return sink->Finished(); }, std::chrono::seconds(60)));
    return sink;
  }

  std::vector<nsCOMPtr<ovIResource>> mItems;
};

TEST_F(ProtocolDataAppenderTest, AnEmptyListFinishesAtOnceWithNothingCounted) {
  nsCOMPtr<RecordingSink> sink = RunOver(0);
  ASSERT_TRUE(sink->Finished());
  EXPECT_EQ(sink->mCondition, NS_OK);
  // An empty run reports its finish but no progress, since progress stands for a completed
  // resource.
  EXPECT_TRUE(sink->mCounts.empty());
  ovtest::FlushLoggingService();
  EXPECT_FALSE(ovtest::FindLogged(gEnvironment->Log(), "hashing",
                                  "Protocol information add completed with result 0x00000000 for 0 resource(s)")
                   .empty());
}

TEST_F(ProtocolDataAppenderTest, WithoutPluginsEveryResourceCounts) {
  // The registrar completes each resource before its append returns.
  nsCOMPtr<RecordingSink> sink = RunOver(3);
  ASSERT_TRUE(sink->Finished());
  EXPECT_EQ(sink->mCondition, NS_OK);
  // The count includes the resource just completed, so it runs from 1 to 3 and not from 0.
  // Completions arriving inside the append call must neither skip nor repeat one.
  EXPECT_EQ(sink->mCounts, (std::vector<PRInt64>{1, 2, 3}));
  ASSERT_EQ(sink->mItems.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sink->mItems[i], nsCOMPtr<nsISupports>(do_QueryInterface(mItems[i])));
}

TEST_F(ProtocolDataAppenderTest, AFailureOnTheSecondResourceEndsTheRun) {
  ScriptedPlugin* plugin = Add("hashing", 1);
  // Fails on its second call: the second resource.
  std::atomic<int> calls{0};
  // The counter is captured by reference. That holds because RunOver waits for the end of the run
  // before this function can leave.
  plugin->mDuringAppend = [plugin, &calls] {
    // The plug-in reads its result after the hook returns, so the change already applies to the
    // second call and not first to the third.
    if (++calls == 2) plugin->mAppendResult = NS_ERROR_FILE_ACCESS_DENIED;
  };
  nsCOMPtr<RecordingSink> sink = RunOver(3);
  ASSERT_TRUE(sink->Finished());
  EXPECT_EQ(sink->mCondition, NS_ERROR_FILE_ACCESS_DENIED);
  // Only the first resource is counted. The failing one ends the run through the final condition
  // and gets no progress report of its own.
  EXPECT_EQ(sink->mCounts, std::vector<PRInt64>{1});
  EXPECT_EQ(plugin->mAppends.load(), 2) << "the third resource was processed";
}

}  // namespace
