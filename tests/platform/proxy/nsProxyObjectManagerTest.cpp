/*
 * Drives XPCOM proxies from many threads and checks where, when and with which arguments the real
 * object's methods run. A global environment starts XPCOM and gives the main thread a queue; the
 * fixture then clears the captured log and fetches that queue before each test. A test obtains a
 * proxy through the GetProxy helpers, calls it, and reads what the target object recorded on the
 * thread it ran on. Targets record a call before their method returns, so tests that need the
 * queued event gone as well run an empty event on the target thread first.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueueService.h"
#include "nsIFactory.h"
#include "nsIObserver.h"
#include "nsIProxyObjectManager.h"
#include "nsIRequest.h"
#include "nsIRunnable.h"
#include "nsIStreamListener.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIProxyTestTarget.h"
#include "../threads/QueueThread.h"

// The first list declares the parameters, the second repeats their names in the same order for
// forwarding. Positions matter to the tests: refusal messages count arguments from 1, so aText of
// Compute is argument 5.
NS_PROXY_INTERFACE(ovIProxyTestTarget)
  NS_PROXY_METHOD(Record, (const char* aText, const PRUnichar* aWide, const nsACString& aUtf8, const nsAString& aUtf16, PRUint32 aValue, nsISupports* aRef), (aText, aWide, aUtf8, aUtf16, aValue, aRef))
  NS_PROXY_METHOD(Compute, (PRInt32 aA, PRInt32 aB, nsresult aResult, PRInt32* aSum, nsACString& aText), (aA, aB, aResult, aSum, aText))
  NS_PROXY_METHOD(Fail, (nsresult aResult), (aResult))
  NS_PROXY_METHOD(Consume, (const PRUint8* aData, PRUint32 aLength), (aData, aLength))
  NS_PROXY_METHOD(Fill, (PRUint8* aBuffer, PRUint32 aLength), (aBuffer, aLength))
  NS_PROXY_METHOD(CallThrough, (PRUint32 aDepth, PRUint32* aReached), (aDepth, aReached))
NS_PROXY_INTERFACE_END

namespace {

// Bounds WaitForCalls, so a call that never arrives ends in a failed assertion rather than a hung
// run.
constexpr auto kDeadline = std::chrono::seconds(20);

// Owns copies of the strings, so an entry stays valid after the sink has returned and its
// arguments are gone.
struct LogLine {
  PRUint32 mType;
  std::string mModule;
  std::string mText;
};
// Guards gLog, since a message may be logged on one thread while a test clears or counts on
// another.
std::mutex gLogMutex;
std::vector<LogLine> gLog;

// Null module or text is stored as an empty string, because building a std::string from a null
// pointer is undefined.
void CaptureLog(PRUint32 aType, const char* aModule, const char*, PRInt32, const void*, PRUint32,
                const char* aText) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLog.push_back({aType, aModule ? aModule : "", aText ? aText : ""});
}
void ClearLog() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLog.clear();
}
// The proxy module's error lines containing aNeedle.
size_t CountErrors(const std::string& aNeedle) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  size_t n = 0;
  // Type, module and text must match together. The text matches by substring, so a test may pass
  // just an interface ID or the middle of a message; an empty needle would count every error of
  // the module.
  for (const LogLine& line : gLog)
    if (line.mType == 2 && line.mModule == "proxy" && line.mText.find(aNeedle) != std::string::npos) ++n;
  return n;
}

// Looked up afresh on every call, so no reference to the service is kept here past
// NS_ShutdownXPCOM.
nsCOMPtr<nsIEventQueueService> QueueService() {
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  return service;
}

// The main thread is the UI thread, with a queue of its own.
class PlatformEnvironment : public ::testing::Environment {
 public:
  // The sink goes in first so that messages logged during startup are captured too. The queue
  // service can be fetched only once XPCOM is up, and the fixture relies on the queue created
  // here.
  void SetUp() override {
    NS_SetLogSink(&CaptureLog);
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    ASSERT_EQ(QueueService()->CreateThreadEventQueue(), NS_OK);
  }
  // Undoes SetUp in reverse: the queue goes while its service can still be fetched, and the sink
  // stays until shutdown has finished logging.
  void TearDown() override {
    QueueService()->DestroyThreadEventQueue();
    NS_ShutdownXPCOM(nullptr);
    NS_SetLogSink(nullptr);
  }
};
// Registered during static initialisation, before the tests start. GoogleTest takes ownership of
// the environment, so nothing here deletes it, and the pointer exists just to make the
// registration run.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new PlatformEnvironment());

// Ignores the service's result: a failure shows as a null queue, which the fixture's SetUp asserts
// against.
nsCOMPtr<nsIEventQueue> CurrentQueue() {
  nsCOMPtr<nsIEventQueue> queue;
  QueueService()->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  return queue;
}


using ovtest::PostTo;

// Non-monitored queues, as the proxies' callers make them.
struct QueueThread : ovtest::QueueThread {
  QueueThread() : ovtest::QueueThread(false) {}
};

// Holds a thread in one event until opened.
class Gate {
 public:
  // The predicate tests mOpen under the lock, so opening before the wait begins is not lost and a
  // spurious wakeup does not let the thread through. The gate stays open once opened.
  void Wait() {
    std::unique_lock<std::mutex> lock(mMutex);
    mCond.wait(lock, [this] { return mOpen; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mMutex);
    mOpen = true;
    mCond.notify_all();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCond;
  bool mOpen = false;
};

// Tells where it died.
class Tracked final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS
  std::atomic<bool> mAlive{true};
  // Set by the test and not owned. The atomic has to outlive this object, since the destructor
  // writes to it.
  std::atomic<PRThread*>* mDiedOn = nullptr;

 private:
  // Private, so that the object can end only through Release. The thread stored is therefore the
  // one that dropped the last reference.
  ~Tracked() {
    if (mDiedOn) mDiedOn->store(PR_GetCurrentThread());
  }
};
NS_IMPL_ISUPPORTS(Tracked, nsISupports)

struct Call {
  std::string mMethod;
  // Filled in by Begin on the thread executing the method, which is how tests tell a forwarded
  // call from a direct one.
  PRThread* mThread;
  std::string mText;
  // Kept apart from mText because a std::string cannot tell a null pointer from an empty string;
  // mWideNull does the same for mWide.
  bool mTextNull = false;
  std::u16string mWide;
  bool mWideNull = false;
  std::string mUtf8;
  std::u16string mUtf16;
  PRUint32 mValue = 0;
  // Observe sets it for a non-null subject. Record goes further and copies the argument's mAlive,
  // so there the referenced object really is touched.
  bool mRefGiven = false;
};

// Each interface method builds a Call with Begin, fills in what it got and stores it with End.
// Several bases derive from nsISupports, so a pointer to this class does not convert to
// nsISupports implicitly; ToSupports picks one path for it.
class TestTarget final : public ovIProxyTestTarget,
                         public nsIObserver,
                         public nsIRunnable,
                         public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS

  explicit TestTarget(std::atomic<PRThread*>* aDiedOn = nullptr) : mDiedOn(aDiedOn) {}

  // Copies the strings at the time the call runs, not when it was made, so a queued call that had
  // kept the caller's pointers would be recorded with whatever is there by then.
  NS_IMETHOD Record(const char* aText, const PRUnichar* aWide, const nsACString& aUtf8,
                    const nsAString& aUtf16, PRUint32 aValue, nsISupports* aRef) override {
    Call call = Begin("Record");
    call.mTextNull = !aText;
    if (aText) call.mText = aText;
    call.mWideNull = !aWide;
    if (aWide) call.mWide = aWide;
    call.mUtf8 = std::string(aUtf8.View());
    call.mUtf16 = std::u16string(aUtf16.View());
    call.mValue = aValue;
    call.mRefGiven = aRef != nullptr;
    // A non-null aRef must be a Tracked, as the cast is unchecked. Reading mAlive also needs the
    // object to exist still, which is why a queued call has to hold its own reference.
    if (aRef) call.mRefGiven = static_cast<Tracked*>(aRef)->mAlive.load();
    End(std::move(call));
    return NS_OK;
  }
  // Writes its out values whatever aResult is. The failure cases count on this: a call returning
  // NS_ERROR_FILE_NOT_FOUND must still deliver 20 + 22 = 42 and "sum=42" to the caller.
  NS_IMETHOD Compute(PRInt32 aA, PRInt32 aB, nsresult aResult, PRInt32* aSum, nsACString& aText) override {
    End(Begin("Compute"));
    if (aSum) *aSum = aA + aB;
    aText.AssignLiteral("sum=");
    aText.AppendInt(aA + aB);
    return aResult;
  }
  NS_IMETHOD Fail(nsresult aResult) override {
    End(Begin("Fail"));
    return aResult;
  }
  // Records just the length and never reads aData, so a null buffer is fine.
  NS_IMETHOD Consume(const PRUint8* aData, PRUint32 aLength) override {
    Call call = Begin("Consume");
    call.mValue = aLength;
    End(std::move(call));
    return NS_OK;
  }
  // A null buffer skips the write. Many tests use Fill(nullptr, 0) as a call without usable out
  // arguments, which an asynchronous proxy accepts.
  NS_IMETHOD Fill(PRUint8* aBuffer, PRUint32 aLength) override {
    End(Begin("Fill"));
    if (aBuffer) memset(aBuffer, 0x5a, aLength);
    return NS_OK;
  }
  // Recurses through mNext until the depth is 0 and counts the hops on the way back: depth 0
  // yields 0, depth 3 yields 3. mNext must be set for a depth above 0, and aReached must not be
  // null.
  NS_IMETHOD CallThrough(PRUint32 aDepth, PRUint32* aReached) override {
    Call call = Begin("CallThrough");
    call.mValue = aDepth;
    // Recorded before the nested call, so entries stand in the order of entry. End also lets go of
    // mMutex by then; were it held across the nested call, a chain coming back to this object
    // would block on it.
    End(std::move(call));
    if (aDepth == 0) {
      *aReached = 0;
      return NS_OK;
    }
    PRUint32 below = 0;
    nsresult rv = mNext->CallThrough(aDepth - 1, &below);
    *aReached = below + 1;
    return rv;
  }
  NS_IMETHOD Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) override {
    Call call = Begin("Observe");
    // Unlike Record, a null topic is folded into an empty one and mTextNull stays false, so tests
    // cannot tell the two apart here.
    call.mText = aTopic ? aTopic : "";
    call.mWideNull = !aData;
    if (aData) call.mWide = aData;
    call.mRefGiven = aSubject != nullptr;
    End(std::move(call));
    return NS_OK;
  }
  NS_IMETHOD Run() override {
    End(Begin("Run"));
    return NS_OK;
  }
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override {
    End(Begin("OnStartRequest"));
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult aStatusCode) override {
    Call call = Begin("OnStopRequest");
    // The status travels in mValue as a plain unsigned number, to be compared with the nsresult
    // constant.
    call.mValue = aStatusCode;
    End(std::move(call));
    return NS_OK;
  }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream*, PRUint32 aOffset,
                             PRUint32 aCount) override {
    Call call = Begin("OnDataAvailable");
    // One field covers both arguments: offset 10 and count 5 are recorded as 15.
    call.mValue = aOffset + aCount;
    End(std::move(call));
    return NS_OK;
  }

  // Takes a strong reference, so two targets holding proxies to each other must be cut apart with
  // SetNext(nullptr). mNext is not guarded by mMutex: change it only while no CallThrough runs on
  // this object.
  void SetNext(ovIProxyTestTarget* aNext) { mNext = aNext; }

  // Returns false once kDeadline has passed. A true result means that End has stored the calls,
  // not that the methods have returned or their events are destroyed; tests needing that run an
  // empty event on the target afterwards.
  bool WaitForCalls(size_t aCount) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mCond.wait_for(lock, kDeadline, [&] { return mCalls.size() >= aCount; });
  }
  // Hands out a copy, so a test can go through the calls without the lock while more arrive.
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
  }
  std::vector<std::string> Methods() {
    std::vector<std::string> names;
    // The range-for keeps the temporary copy from Calls() alive for the whole loop, and the lock
    // is already free while the names are gathered.
    for (const Call& call : Calls()) names.push_back(call.mMethod);
    return names;
  }

 private:
  ~TestTarget() {
    if (mDiedOn) mDiedOn->store(PR_GetCurrentThread());
  }
  // Needs no lock, since the Call is local to the running method until End stores it.
  Call Begin(const char* aMethod) {
    Call call;
    call.mMethod = aMethod;
    call.mThread = PR_GetCurrentThread();
    return call;
  }
  // Stores under the lock and then wakes the waiters, whose predicate reads the size of mCalls
  // under the same lock.
  void End(Call&& aCall) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.push_back(std::move(aCall));
    mCond.notify_all();
  }

  std::mutex mMutex;
  std::condition_variable mCond;
  std::vector<Call> mCalls;
  nsCOMPtr<ovIProxyTestTarget> mNext;
  // Null when the test does not ask where the object died. Otherwise the atomic must outlive the
  // object, which may be destroyed on the target thread.
  std::atomic<PRThread*>* mDiedOn;
};
// nsIRequestObserver is reached through nsIStreamListener and has to be listed by itself for
// QueryInterface to answer it.
NS_IMPL_ISUPPORTS(TestTarget, ovIProxyTestTarget, nsIObserver, nsIRunnable, nsIStreamListener,
                  nsIRequestObserver)

nsISupports* ToSupports(TestTarget* aObject) { return static_cast<ovIProxyTestTarget*>(aObject); }
// Chosen for pointers that convert to nsISupports along a single path, such as CountingTarget or
// an nsIObserver pointer; an exact TestTarget pointer takes the other overload.
nsISupports* ToSupports(nsISupports* aObject) { return aObject; }

// T is deduced from aProxy and supplies the interface ID, so the ID asked for and the type of the
// smart pointer cannot drift apart.
template <class T, class O>
nsresult GetProxy(nsIEventQueue* aQueue, O* aObject, PRInt32 aFlags, nsCOMPtr<T>& aProxy) {
  return NS_GetProxyForObject(aQueue, NS_GET_IID(T), ToSupports(aObject), aFlags, getter_AddRefs(aProxy));
}
// Needed because template deduction does not look through the conversion from nsRefPtr to a raw
// pointer.
template <class T, class O>
nsresult GetProxy(nsIEventQueue* aQueue, const nsRefPtr<O>& aObject, PRInt32 aFlags, nsCOMPtr<T>& aProxy) {
  return GetProxy(aQueue, aObject.get(), aFlags, aProxy);
}

// AddRef followed by Release leaves the count as it was, and Release reports it. The caller must
// hold a reference, or the Release would destroy the object. Other threads can change the count at
// any moment, so exact comparisons need them to be done with the object.
nsrefcnt CountOf(nsISupports* aObject) {
  aObject->AddRef();
  return aObject->Release();
}

class ProxyTest : public ::testing::Test {
 protected:
  // Clearing the log lets tests expect exactly one error, whatever earlier tests logged.
  void SetUp() override {
    ClearLog();
    mMainQueue = CurrentQueue();
    ASSERT_TRUE(mMainQueue);
  }
  nsCOMPtr<nsIEventQueue> mMainQueue;
};

// Asynchronous calls.

TEST_F(ProxyTest, AsyncCallReturnsAtOnceAndRunsLaterOnTargetWithCopies) {
  QueueThread target;
  Gate gate;
  // Occupies the target thread before the call is made. Without it the call could already have run
  // when the test checks that nothing is recorded yet.
  ASSERT_EQ(PostTo(target.Queue(), [&gate] { gate.Wait(); }), NS_OK);

  nsRefPtr<TestTarget> object = new TestTarget();
  nsCOMPtr<ovIProxyTestTarget> proxy;
  ASSERT_EQ(GetProxy(target.Queue(), object, PROXY_ASYNC, proxy), NS_OK);
  ASSERT_TRUE(proxy);
  EXPECT_NE(static_cast<void*>(proxy.get()), static_cast<void*>(static_cast<ovIProxyTestTarget*>(object)));

  // The buffers live on the heap so that they can be overwritten and freed between the call and
  // its execution. A forwarder that kept the pointers would not deliver "hello proxy" and "wide
  // text".
  char* text = strdup("hello proxy");
  auto* wide = new std::u16string(u"wide text");
  nsCString utf8("caf\xc3\xa9");
  nsString utf16(u"utf16 text");
  std::atomic<PRThread*> trackedDiedOn{nullptr};
  nsRefPtr<Tracked> tracked = new Tracked();
  tracked->mDiedOn = &trackedDiedOn;

  // Returns while the gate is still closed, so the result is that of queueing the call, not of
  // running it.
  EXPECT_EQ(proxy->Record(text, wide->c_str(), utf8, utf16, 42, tracked), NS_OK);
  EXPECT_TRUE(object->Calls().empty()) << "the call ran before the target got to it";

  // The caller's arguments are gone before the call runs.
  memset(text, 'x', strlen(text));
  // Freed only after the text was overwritten with x, so a kept pointer may show as wrong text
  // even where the block has not been reused.
  free(text);
  delete wide;
  utf8.Assign("changed");
  utf16.Assign(u"changed");
  tracked = nullptr;
  EXPECT_EQ(trackedDiedOn.load(), nullptr) << "the queued call must keep its interface argument";

  // From here on the target reaches the queued call. Everything the caller passed has been
  // changed, freed or let go, so what gets recorded comes from the copies.
  gate.Open();
  ASSERT_TRUE(object->WaitForCalls(1));
  target.Run([] {});  // the call's event is destroyed by now
  std::vector<Call> calls = object->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].mThread, target.Thread());
  EXPECT_EQ(calls[0].mText, "hello proxy");
  EXPECT_EQ(calls[0].mWide, u"wide text");
  EXPECT_EQ(calls[0].mUtf8, "caf\xc3\xa9");
  EXPECT_EQ(calls[0].mUtf16, u"utf16 text");
  EXPECT_EQ(calls[0].mValue, 42u);
  EXPECT_TRUE(calls[0].mRefGiven);
  EXPECT_EQ(trackedDiedOn.load(), target.Thread()) << "argument references are dropped on the target";
}

// Null and empty are different values to the callee. The first call must arrive with nulls, the
// second, with "" and u\"\", must arrive as non-null.
TEST_F(ProxyTest, AsyncCallKeepsNullStringsNull) {
  QueueThread target;
  nsRefPtr<TestTarget> object = new TestTarget();
  nsCOMPtr<ovIProxyTestTarget> proxy;
  ASSERT_EQ(GetProxy(target.Queue(), object, PROXY_ASYNC, proxy), NS_OK);
  nsCString empty8;
  nsString empty16;
  EXPECT_EQ(proxy->Record(nullptr, nullptr, empty8, empty16, 0, nullptr), NS_OK);
  EXPECT_EQ(proxy->Record("", u"", empty8, empty16, 1, nullptr), NS_OK);
  ASSERT_TRUE(object->WaitForCalls(2));
  std::vector<Call> calls = object->Calls();
  EXPECT_TRUE(calls[0].mTextNull);
  EXPECT_TRUE(calls[0].mWideNull);
  EXPECT_FALSE(calls[0].mRefGiven);
  EXPECT_FALSE(calls[1].mTextNull);
  EXPECT_FALSE(calls[1].mWideNull);
}

// Sends the loop index as the value, so a swapped or lost call shows as calls[i].mValue differing
// from i. All calls come from one thread; nothing is said about the order between callers.
TEST_F(ProxyTest, AsyncCallsRunInTheOrderMade) {
  QueueThread target;
  nsRefPtr<TestTarget> object = new TestTarget();
  nsCOMPtr<ovIProxyTestTarget> proxy;
  ASSERT_EQ(GetProxy(target.Queue(), object, PROXY_ASYNC | PROXY_ALWAYS, proxy), NS_OK);
  constexpr PRUint32 kCalls = 300;
  nsCString utf8;
  nsString utf16;
  for (PRUint32 i = 0; i < kCalls; ++i) ASSERT_EQ(proxy->Record("n", u"n", utf8, utf16, i, nullptr), NS_OK);
  ASSERT_TRUE(object->WaitForCalls(kCalls));
  std::vector<Call> calls = object->Calls();
  for (PRUint32 i = 0; i < kCalls; ++i) ASSERT_EQ(calls[i].mValue, i) << "at " << i;
}

struct RefusalCase {
  const char* mName;
  // Wraps the whole call, since the cases invoke methods with different signatures.
  std::function<nsresult(ovIProxyTestTarget*)> mCall;
  nsresult mResult;
  const char* mLogged;  // null: nothing logged, the call runs
};

class AsyncRefusalTest : public ProxyTest, public ::testing::WithParamInterface<RefusalCase> {};

// An asynchronous call runs after the caller has moved on, so it cannot write to the caller's
// variables or read a buffer of unknown size. Null in those places leaves nothing to write or
// read, and the call goes through.
TEST_P(AsyncRefusalTest, OutAndBufferArgumentsAreRefusedUnlessNull) {
  const RefusalCase& c = GetParam();
  QueueThread target;
  nsRefPtr<TestTarget> object = new TestTarget();
  nsCOMPtr<ovIProxyTestTarget> proxy;
  ASSERT_EQ(GetProxy(target.Queue(), object, PROXY_ASYNC | PROXY_ALWAYS, proxy), NS_OK);
  EXPECT_EQ(c.mCall(proxy), c.mResult);
  // Queued behind anything the proxy may have posted. Once it has run, an empty call list proves
  // that the refused call was never queued, and an accepted call is certain to have been recorded.
  target.Run([] {});
  if (c.mLogged) {
    EXPECT_EQ(CountErrors(c.mLogged), 1u);
    EXPECT_TRUE(object->Calls().empty()) << "a refused call must not run";
  } else {
    EXPECT_EQ(object->Calls().size(), 1u);
  }
}

// At namespace scope because the lambdas of the cases capture nothing and can use only objects
// with static storage.
nsCString gText;
PRUint8 gBuffer[4] = {1, 2, 3, 4};

// In the Compute case aSum, argument 4, is null and passes; aText, argument 5, is a reference that
// cannot be null, so the message names 5. The Fill and Consume cases come in pairs that differ in
// the buffer being null or not.
INSTANTIATE_TEST_SUITE_P(
    Arguments, AsyncRefusalTest,
    ::testing::Values(
        RefusalCase{"OutReference", [](ovIProxyTestTarget* p) { return p->Compute(1, 2, NS_OK, nullptr, gText); },
                    NS_ERROR_PROXY_INVALID_OUT_PARAMETER, "ovIProxyTestTarget::Compute refused: argument 5 is an out parameter"},
        RefusalCase{"OutPointer", [](ovIProxyTestTarget* p) { return p->Fill(gBuffer, 4); },
                    NS_ERROR_PROXY_INVALID_OUT_PARAMETER, "ovIProxyTestTarget::Fill refused: argument 1 is an out parameter"},
        RefusalCase{"NullOutPointer", [](ovIProxyTestTarget* p) { return p->Fill(nullptr, 0); }, NS_OK, nullptr},
        RefusalCase{"InBuffer", [](ovIProxyTestTarget* p) { return p->Consume(gBuffer, 4); },
                    NS_ERROR_PROXY_INVALID_IN_PARAMETER, "ovIProxyTestTarget::Consume refused: argument 1 points at data"},
        RefusalCase{"NullInBuffer", [](ovIProxyTestTarget* p) { return p->Consume(nullptr, 0); }, NS_OK, nullptr}),
    [](const ::testing::TestParamInfo<RefusalCase>& aInfo) { return std::string(aInfo.param.mName); });

// Synchronous calls.

enum class Caller { kMainThread, kQueueThread, kThreadWithoutQueue };

struct SyncCase {
  const char* mName;
  Caller mCaller;
  PRInt32 mFlags;
  // Handed to Compute as aResult and expected back unchanged from the proxy.
  nsresult mReturned;
};

class SyncCallTest : public ProxyTest, public ::testing::WithParamInterface<SyncCase> {};

// The caller varies while the target stays on its own thread. Result, number and string must all
// have come back by the time the call returns, and the object must have run on the target thread.
TEST_P(SyncCallTest, ReturnsTheResultAndOutValuesFromTheTarget) {
  const SyncCase& c = GetParam();
  QueueThread target;
  QueueThread other;
  nsRefPtr<TestTarget> object = new TestTarget();
  nsCOMPtr<ovIProxyTestTarget> proxy;
  ASSERT_EQ(GetProxy(target.Queue(), object, c.mFlags, proxy), NS_OK);

  // None of the cases returns this value, so a call that never set rv is noticed.
  nsresult rv = NS_ERROR_UNEXPECTED;
  PRInt32 sum = 0;
  nsCString text;
  // Captures by reference, which holds because each way of running it below finishes before the
  // variables are read.
  auto call = [&] { rv = proxy->Compute(20, 22, c.mReturned, &sum, text); };
  switch (c.mCaller) {
    case Caller::kMainThread:
      call();
      break;
    case Caller::kQueueThread:
      other.Run(call);
      break;
    case Caller::kThreadWithoutQueue:
      // A bare thread never creates an event queue, so this covers a caller with no queue of its
      // own to process while it waits. The join makes its writes visible here.
      std::thread(call).join();
      break;
  }
  EXPECT_EQ(rv, c.mReturned);
  EXPECT_EQ(sum, 42);
  EXPECT_STREQ(text.get(), "sum=42");
  std::vector<Call> calls = object->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].mThread, target.Thread());
}

// DefaultFlagsAreSync passes flags 0: an asynchronous proxy would refuse Compute because of its
// out arguments, so getting the result and 42 back shows that 0 is treated as synchronous.
INSTANTIATE_TEST_SUITE_P(
    Callers, SyncCallTest,
    ::testing::Values(SyncCase{"FromMain", Caller::kMainThread, PROXY_SYNC, NS_OK},
                      SyncCase{"FromMainFailure", Caller::kMainThread, PROXY_SYNC, NS_ERROR_FILE_NOT_FOUND},
                      SyncCase{"FromMainAlways", Caller::kMainThread, PROXY_SYNC | PROXY_ALWAYS, NS_OK},
                      SyncCase{"DefaultFlagsAreSync", Caller::kMainThread, 0, NS_ERROR_FILE_NOT_FOUND},
                      SyncCase{"FromQueueThread", Caller::kQueueThread, PROXY_SYNC, NS_ERROR_FAILURE},
                      SyncCase{"FromThreadWithoutQueue", Caller::kThreadWithoutQueue, PROXY_SYNC, NS_OK}),
    [](const ::testing::TestParamInfo<SyncCase>& aInfo) { return std::string(aInfo.param.mName); });

TEST_F(ProxyTest, SyncCallToAStoppedTargetFailsInsteadOfWaiting) {
  QueueThread target;
  nsRefPtr<TestTarget> object = new TestTarget();
  nsCOMPtr<ovIProxyTestTarget> proxy;
  ASSERT_EQ(GetProxy(target.Queue(), object, PROXY_SYNC, proxy), NS_OK);
  // Stopped after the proxy was obtained, so the failure comes from the call itself and not from
  // the lookup.
  target.Stop();
  PRInt32 sum = 0;
  nsCString text;
  // The result has to come back as an error: the event can no longer run, and waiting for it would
  // block the main thread for good.
  EXPECT_EQ(proxy->Compute(1, 2, NS_OK, &sum, text), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(CountErrors("synchronous call ovIProxyTestTarget::Compute did not run"), 1u);
  EXPECT_TRUE(object->Calls().empty());
}

// A thread calling through a synchronous proxy to itself: a plain call
// without PROXY_ALWAYS; with it, the call waits behind what the thread
// already had queued, which it handles meanwhile.
struct SelfCallCase {
  const char* mName;
  PRInt32 mFlags;
  // The method names expected from Methods(), in the order they ran.
  std::vector<std::string> mOrder;
};

class SelfCallTest : public ProxyTest, public ::testing::WithParamInterface<SelfCallCase> {};

TEST_P(SelfCallTest, TargetThreadCallsItselfWithoutDeadlock) {
  const SelfCallCase& c = GetParam();
  QueueThread target;
  nsRefPtr<TestTarget> object = new TestTarget();
  nsCOMPtr<ovIProxyTestTarget> proxy;
  ASSERT_EQ(GetProxy(target.Queue(), object, c.mFlags, proxy), NS_OK);

  nsresult rv = NS_ERROR_UNEXPECTED;
  PRInt32 sum = 0;
  nsCString text;
  // The inner event is posted from the target thread itself, so it is queued ahead of Compute yet
  // cannot run until that thread gets back to its queue. A direct Compute overtakes it and gives
  // Compute, Record; a posted one lines up behind it and gives Record, Compute.
  target.Run([&] {
    PostTo(target.Queue(), [&object] {
      nsCString none;
      nsString none16;
      object->Record("queued", u"", none, none16, 0, nullptr);
    });
    rv = proxy->Compute(2, 3, NS_ERROR_FILE_NOT_FOUND, &sum, text);
  });
  // In the direct case the posted Record may still be waiting when the first Run returns. This
  // event stands behind it, so both entries are there before the order is compared.
  target.Run([] {});
  EXPECT_EQ(rv, NS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(sum, 5);
  EXPECT_STREQ(text.get(), "sum=5");
  EXPECT_EQ(object->Methods(), c.mOrder);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, SelfCallTest,
    ::testing::Values(SelfCallCase{"Direct", PROXY_SYNC, {"Compute", "Record"}},
                      SelfCallCase{"Always", PROXY_SYNC | PROXY_ALWAYS, {"Record", "Compute"}}),
    [](const ::testing::TestParamInfo<SelfCallCase>& aInfo) { return std::string(aInfo.param.mName); });

// While a thread waits for its synchronous call, it has to handle calls that come in for it. If it
// only slept, A would wait for B and B for A, and neither would return.
TEST_F(ProxyTest, SyncChainBetweenTwoThreadsDoesNotDeadlock) {
  QueueThread a;
  QueueThread b;
  nsRefPtr<TestTarget> onA = new TestTarget();
  nsRefPtr<TestTarget> onB = new TestTarget();
  nsCOMPtr<ovIProxyTestTarget> toA;
  nsCOMPtr<ovIProxyTestTarget> toB;
  ASSERT_EQ(GetProxy(a.Queue(), onA, PROXY_SYNC, toA), NS_OK);
  ASSERT_EQ(GetProxy(b.Queue(), onB, PROXY_SYNC, toB), NS_OK);
  onA->SetNext(toB);
  onB->SetNext(toA);

  // A -> B -> A -> B -> A, each thread waiting on the other.
  nsresult rv = NS_ERROR_UNEXPECTED;
  PRUint32 reached = 0;
  // B sees depth 3, A 2, B 1 and A 0. On the way back the count grows from 0 to 1, 2 and 3, so
  // reached ends at 3 and each object has recorded two calls.
  a.Run([&] { rv = toB->CallThrough(3, &reached); });
  EXPECT_EQ(rv, NS_OK);
  EXPECT_EQ(reached, 3u);
  std::vector<Call> onBCalls = onB->Calls();
  std::vector<Call> onACalls = onA->Calls();
  ASSERT_EQ(onBCalls.size(), 2u);
  ASSERT_EQ(onACalls.size(), 2u);
  EXPECT_EQ(onBCalls[0].mValue, 3u);
  EXPECT_EQ(onACalls[0].mValue, 2u);
  EXPECT_EQ(onBCalls[1].mValue, 1u);
  EXPECT_EQ(onACalls[1].mValue, 0u);
  for (const Call& call : onBCalls) EXPECT_EQ(call.mThread, b.Thread());
  for (const Call& call : onACalls) EXPECT_EQ(call.mThread, a.Thread());

  onA->SetNext(nullptr);  // the two objects hold each other's proxies
  onB->SetNext(nullptr);
}

// Calls made on the target thread without PROXY_ALWAYS are plain calls
// with their real result; with it they are posted.
struct DirectCase {
  const char* mName;
  PRInt32 mFlags;
  nsresult mReturned;
  // Whether the object has recorded the call by the time the proxy returns, before the test
  // processes the queue.
  bool mRanAtOnce;
};

class DirectCallTest : public ProxyTest, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(DirectCallTest, CallOnTheTargetThread) {
  const DirectCase& c = GetParam();
  nsRefPtr<TestTarget> object = new TestTarget();
  nsCOMPtr<ovIProxyTestTarget> proxy;
  // NS_CURRENT_EVENTQ resolves to the main thread's queue here, so the calling thread is also the
  // target.
  ASSERT_EQ(GetProxy(NS_CURRENT_EVENTQ, object, c.mFlags, proxy), NS_OK);
  // The object answers NS_ERROR_FILE_NOT_FOUND in all four cases. AsyncAlways returns NS_OK
  // instead, since the call has merely been posted and its real result reaches nobody.
  EXPECT_EQ(proxy->Fail(NS_ERROR_FILE_NOT_FOUND), c.mReturned);
  // SyncAlways posts as well, but counts as run at once because the call returns only after the
  // event was handled on this same thread.
  EXPECT_EQ(object->Calls().size(), c.mRanAtOnce ? 1u : 0u);
  // Runs the call that AsyncAlways left in the queue. For the other cases it must add nothing, so
  // the count is 1 in each of them.
  mMainQueue->ProcessPendingEvents();
  ASSERT_EQ(object->Calls().size(), 1u);
  EXPECT_EQ(object->Calls()[0].mThread, PR_GetCurrentThread());
}

INSTANTIATE_TEST_SUITE_P(
    Flags, DirectCallTest,
    ::testing::Values(DirectCase{"Sync", PROXY_SYNC, NS_ERROR_FILE_NOT_FOUND, true},
                      DirectCase{"SyncAlways", PROXY_SYNC | PROXY_ALWAYS, NS_ERROR_FILE_NOT_FOUND, true},
                      DirectCase{"Async", PROXY_ASYNC, NS_ERROR_FILE_NOT_FOUND, true},
                      DirectCase{"AsyncAlways", PROXY_ASYNC | PROXY_ALWAYS, NS_OK, false}),
    [](const ::testing::TestParamInfo<DirectCase>& aInfo) { return std::string(aInfo.param.mName); });

// One proxy per (object identity, resolved queue, flags, interface).

enum class QueueKind { kMain, kCurrentConstant, kUIConstant, kOther };
// kSameAsOtherInterface hands in the same object through its nsIRunnable base, a different pointer
// value, so the lookup has to go by the object's identity rather than by the address it was given.
enum class ObjectKind { kSame, kSameAsOtherInterface, kOther };

struct IdentityCase {
  const char* mName;
  PRInt32 mFirstFlags;
  PRInt32 mSecondFlags;
  QueueKind mQueue;
  ObjectKind mObject;
  // Asks the proxy service for the second proxy instead of calling NS_GetProxyForObject, to show
  // that both ways find the same proxies.
  bool mThroughService;
  bool mSame;
};

class ProxyIdentityTest : public ProxyTest, public ::testing::WithParamInterface<IdentityCase> {};

// The first proxy stays held until the comparison. Equal pointers therefore mean one shared proxy,
// not a new one placed in the memory of a dead one.
TEST_P(ProxyIdentityTest, SameKeyGivesTheSameProxy) {
  const IdentityCase& c = GetParam();
  QueueThread other;
  nsRefPtr<TestTarget> object = new TestTarget();
  nsRefPtr<TestTarget> another = new TestTarget();
  nsCOMPtr<ovIProxyTestTarget> first;
  ASSERT_EQ(GetProxy(mMainQueue, object, c.mFirstFlags, first), NS_OK);

  // The two constants are resolved by the lookup. The test runs on the main thread, which is also
  // the UI thread, so both have to lead to the same proxy as passing mMainQueue directly.
  nsIEventQueue* queue = c.mQueue == QueueKind::kMain             ? mMainQueue.get()
                         : c.mQueue == QueueKind::kCurrentConstant ? NS_CURRENT_EVENTQ
                         : c.mQueue == QueueKind::kUIConstant      ? NS_UI_THREAD_EVENTQ
                                                                   : other.Queue();
  nsISupports* as = c.mObject == ObjectKind::kSame ? ToSupports(object.get())
                    : c.mObject == ObjectKind::kSameAsOtherInterface
                        ? static_cast<nsISupports*>(static_cast<nsIRunnable*>(object))
                        : ToSupports(another.get());
  nsCOMPtr<ovIProxyTestTarget> second;
  if (c.mThroughService) {
    nsCOMPtr<nsIProxyObjectManager> manager = do_GetService(NS_XPCOMPROXY_CONTRACTID);
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->GetProxyForObject(queue, NS_GET_IID(ovIProxyTestTarget), as, c.mSecondFlags,
                                         getter_AddRefs(second)),
              NS_OK);
  } else {
    ASSERT_EQ(GetProxy(queue, as, c.mSecondFlags, second), NS_OK);
  }
  EXPECT_EQ(first.get() == second.get(), c.mSame);
}

// The cases with mSame false change one part of the key at a time: flags, queue or object. Flags 0
// and PROXY_SYNC count as equal, whereas adding PROXY_ALWAYS makes a different key.
INSTANTIATE_TEST_SUITE_P(
    Keys, ProxyIdentityTest,
    ::testing::Values(
        IdentityCase{"Repeated", PROXY_ASYNC | PROXY_ALWAYS, PROXY_ASYNC | PROXY_ALWAYS, QueueKind::kMain, ObjectKind::kSame, false, true},
        IdentityCase{"ThroughTheService", PROXY_ASYNC, PROXY_ASYNC, QueueKind::kMain, ObjectKind::kSame, true, true},
        IdentityCase{"ObjectGivenAsAnotherInterface", PROXY_SYNC, PROXY_SYNC, QueueKind::kMain, ObjectKind::kSameAsOtherInterface, false, true},
        IdentityCase{"CurrentQueueConstant", PROXY_ASYNC, PROXY_ASYNC, QueueKind::kCurrentConstant, ObjectKind::kSame, false, true},
        IdentityCase{"UIQueueConstant", PROXY_ASYNC, PROXY_ASYNC, QueueKind::kUIConstant, ObjectKind::kSame, false, true},
        IdentityCase{"ZeroFlagsMeanSync", PROXY_SYNC, 0, QueueKind::kMain, ObjectKind::kSame, false, true},
        IdentityCase{"OtherFlags", PROXY_ASYNC, PROXY_ASYNC | PROXY_ALWAYS, QueueKind::kMain, ObjectKind::kSame, false, false},
        IdentityCase{"SyncAndAsync", PROXY_SYNC, PROXY_ASYNC, QueueKind::kMain, ObjectKind::kSame, false, false},
        IdentityCase{"OtherQueue", PROXY_ASYNC, PROXY_ASYNC, QueueKind::kOther, ObjectKind::kSame, false, false},
        IdentityCase{"OtherObject", PROXY_ASYNC, PROXY_ASYNC, QueueKind::kMain, ObjectKind::kOther, false, false}),
    [](const ::testing::TestParamInfo<IdentityCase>& aInfo) { return std::string(aInfo.param.mName); });

TEST_F(ProxyTest, TableHoldsProxiesWeakly) {
  nsRefPtr<TestTarget> object = new TestTarget();
  // Taken as a baseline, so the checks below speak of references added by proxies and do not
  // depend on how many the test holds.
  const nsrefcnt alone = CountOf(static_cast<ovIProxyTestTarget*>(object));
  {
    nsCOMPtr<ovIProxyTestTarget> proxy;
    ASSERT_EQ(GetProxy(mMainQueue, object, PROXY_ASYNC | PROXY_ALWAYS, proxy), NS_OK);
    // The proxy holds one reference to the object for as long as it exists.
    EXPECT_EQ(CountOf(static_cast<ovIProxyTestTarget*>(object)), alone + 1);
  }
  // The last release freed the proxy and its hold on the object.
  EXPECT_EQ(CountOf(static_cast<ovIProxyTestTarget*>(object)), alone);
  nsCOMPtr<ovIProxyTestTarget> again;
  // Asks with the same key again after the proxy has died; the call made through the result must
  // reach the object.
  ASSERT_EQ(GetProxy(mMainQueue, object, PROXY_ASYNC | PROXY_ALWAYS, again), NS_OK);
  EXPECT_EQ(again->Fill(nullptr, 0), NS_OK);
  mMainQueue->ProcessPendingEvents();
  EXPECT_EQ(object->Methods(), std::vector<std::string>{"Fill"});
}

// A proxy looked up per call dies, and the same object is looked up again;
// then the object goes too and a new one comes at its address (the
// allocator hands the block out again in a release build): each lookup
// gives a live proxy of the object handed in.
TEST_F(ProxyTest, ALookupAfterAProxyDiedFindsTheObjectNowAtItsAddress) {
  nsRefPtr<TestTarget> first = new TestTarget();
  // Kept for comparing only. After the object is gone the pointer is never followed.
  void* address = static_cast<ovIProxyTestTarget*>(first);
  {
    nsCOMPtr<ovIProxyTestTarget> proxy;
    ASSERT_EQ(GetProxy(mMainQueue, first, PROXY_ASYNC | PROXY_ALWAYS, proxy), NS_OK);
    ASSERT_EQ(GetProxy(mMainQueue, first, PROXY_ASYNC | PROXY_ALWAYS, proxy), NS_OK);  // found again
    EXPECT_EQ(proxy->Fill(nullptr, 0), NS_OK);
  }
  mMainQueue->ProcessPendingEvents();  // the proxy dies with its last call
  {
    nsCOMPtr<ovIProxyTestTarget> proxy;
    ASSERT_EQ(GetProxy(mMainQueue, first, PROXY_ASYNC | PROXY_ALWAYS, proxy), NS_OK);
    EXPECT_EQ(proxy->Fill(nullptr, 0), NS_OK);
  }
  mMainQueue->ProcessPendingEvents();
  EXPECT_EQ(first->Methods(), (std::vector<std::string>{"Fill", "Fill"}));
  first = nullptr;
  nsRefPtr<TestTarget> second;
  // A candidate that lands elsewhere is freed at the end of its round, so the allocator can offer
  // blocks again, until one matches the old address or the attempts run out.
  for (int attempt = 0; attempt < 10000 && !second; ++attempt) {
    nsRefPtr<TestTarget> candidate = new TestTarget();
    if (static_cast<void*>(static_cast<ovIProxyTestTarget*>(candidate)) == address) second = candidate;
  }
  if (!second) second = new TestTarget();  // a sanitizer's allocator does not reuse at once
  // Puts into the test report whether the address really was reused, as the test passes either
  // way.
  RecordProperty("address_reused", static_cast<void*>(static_cast<ovIProxyTestTarget*>(second)) == address ? "yes" : "no");
  nsCOMPtr<ovIProxyTestTarget> proxy;
  ASSERT_EQ(GetProxy(mMainQueue, second, PROXY_ASYNC | PROXY_ALWAYS, proxy), NS_OK);
  // Uses Fail where the first object got Fill, so the recorded name shows that the call went to
  // the second object.
  EXPECT_EQ(proxy->Fail(NS_OK), NS_OK);
  mMainQueue->ProcessPendingEvents();
  EXPECT_EQ(second->Methods(), std::vector<std::string>{"Fail"});
}

// Threads look the same proxy up per call and drop it at once, so its last
// release, and with it its death, falls on any of them between another's
// lookups.
TEST_F(ProxyTest, PerCallLookupsRaceTheLastReleaseOfTheProxy) {
  // The test thread keeps the object alive throughout, so just the proxies come and go. Four
  // threads share one key, and a lookup may meet a proxy whose last reference is being dropped at
  // that moment.
  nsRefPtr<TestTarget> object = new TestTarget();
  const nsrefcnt alone = CountOf(static_cast<ovIProxyTestTarget*>(object));
  std::atomic<int> missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        nsCOMPtr<ovIProxyTestTarget> proxy;
        GetProxy(mMainQueue, object, PROXY_ASYNC | PROXY_ALWAYS, proxy);
        // The result code is ignored above, as a failed lookup leaves the pointer null and is
        // counted here.
        if (!proxy) ++missing;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(missing.load(), 0);
  // A proxy that dies on another thread has its reference to the object released through the
  // target's queue. Without handling those events, the count below could still include them.
  mMainQueue->ProcessPendingEvents();
  EXPECT_EQ(CountOf(static_cast<ovIProxyTestTarget*>(object)), alone) << "every proxy died and let go of the object";
}

// Counts its calls, and those that ran off the target thread.
class CountingTarget final : public ovIProxyTestTarget {
 public:
  // Counts with atomics instead of TestTarget's locked list, so the threads in the race are not
  // lined up by a mutex and thousands of calls pile up no records.
  NS_DECL_ISUPPORTS
  explicit CountingTarget(PRThread* aTarget) : mTarget(aTarget) {}
  NS_IMETHOD Record(const char*, const PRUnichar*, const nsACString&, const nsAString&, PRUint32,
                    nsISupports*) override { return Count(); }
  NS_IMETHOD Compute(PRInt32, PRInt32, nsresult, PRInt32*, nsACString&) override { return Count(); }
  NS_IMETHOD Fail(nsresult) override { return Count(); }
  NS_IMETHOD Consume(const PRUint8*, PRUint32) override { return Count(); }
  NS_IMETHOD Fill(PRUint8*, PRUint32) override { return Count(); }
  NS_IMETHOD CallThrough(PRUint32, PRUint32*) override { return Count(); }

  std::atomic<int> mCalls{0};
  // Must stay 0: an asynchronous proxy called from other threads may run the object only on
  // mTarget.
  std::atomic<int> mElsewhere{0};

 private:
  ~CountingTarget() = default;
  nsresult Count() {
    // Comes before the increment of mCalls, so a caller that has seen the call counted also sees
    // it counted here if it ran on the wrong thread.
    if (PR_GetCurrentThread() != mTarget) ++mElsewhere;
    // Pairs with the acquiring load in the caller's loop, which goes on to its next lookup as soon
    // as the number appears.
    mCalls.fetch_add(1, std::memory_order_release);
    return NS_OK;
  }
  PRThread* const mTarget;
};
NS_IMPL_ISUPPORTS(CountingTarget, ovIProxyTestTarget)

// The way callers use proxies: look up, call, drop. The queued call holds
// the proxy, so its last release falls on the target thread just after the
// call ran, while the caller, which waits only for the call to run, looks
// the same proxy up again (each thread remembers its last proxy).
TEST_F(ProxyTest, PerCallLookupsRaceTheTargetDroppingTheLastCall) {
  constexpr int kThreads = 3;
  constexpr int kCalls = 5000;
  QueueThread target;
  std::atomic<int> failures{0};
  // Filled completely before any thread starts. The threads read it without a lock, and a later
  // push_back could move the elements under them.
  std::vector<nsRefPtr<CountingTarget>> objects;
  std::vector<nsrefcnt> alone;
  for (int t = 0; t < kThreads; ++t) {
    objects.push_back(new CountingTarget(target.Thread()));
    // Measured once the vector holds the object, so the baseline includes the vector's reference.
    alone.push_back(CountOf(objects.back().get()));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The lambda takes t by value, as the loop changes the variable while the threads run. Each
      // thread works on its own object.
      CountingTarget* object = objects[t];
      // Counts from 1 so that i is the number of calls the object must have seen before the next
      // round. The inner block ends first, so the caller drops its proxy before waiting and the
      // queued call may hold the last reference.
      for (int i = 1; i <= kCalls; ++i) {
        {
          nsCOMPtr<ovIProxyTestTarget> proxy;
          if (GetProxy(target.Queue(), object, PROXY_ASYNC, proxy) != NS_OK || !proxy ||
              proxy->Fill(nullptr, 0) != NS_OK) {
            // Gives up at once, because the waiting loop below would never see a call that was not
            // queued.
            ++failures;
            return;
          }
        }
        while (object->mCalls.load(std::memory_order_acquire) < i) std::this_thread::yield();
      }
    });
  for (std::thread& thread : threads) thread.join();
  // The threads wait for their calls to be counted, not for the events to be destroyed. This empty
  // event runs after those have gone, so the reference counts can be compared.
  target.Run([] {});
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(objects[t]->mCalls.load(), kCalls);
    EXPECT_EQ(objects[t]->mElsewhere.load(), 0);
    EXPECT_EQ(CountOf(objects[t].get()), alone[t]) << "every proxy died and let go of the object";
  }
}

TEST_F(ProxyTest, ProxiesAreSharedAcrossThreadsWhileOthersComeAndGo) {
  // A listener kept as a proxy is found again by pointer from any thread,
  // while other threads take and drop proxies of the same object.
  nsRefPtr<TestTarget> listener = new TestTarget();
  const nsrefcnt alone = CountOf(static_cast<ovIProxyTestTarget*>(listener));
  nsCOMPtr<ovIProxyTestTarget> kept;
  ASSERT_EQ(GetProxy(mMainQueue, listener, PROXY_ASYNC | PROXY_ALWAYS, kept), NS_OK);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        nsCOMPtr<ovIProxyTestTarget> found;
        GetProxy(mMainQueue, listener, PROXY_ASYNC | PROXY_ALWAYS, found);
        // The proxy in kept never dies during the test, so a lookup of its key from any thread
        // must give this very pointer.
        if (found != kept) ++mismatches;
        // A key whose proxy keeps dying and coming back.
        nsCOMPtr<ovIProxyTestTarget> transient;
        // Threads 0 and 2 share the asynchronous key, 1 and 3 the synchronous one. Both differ
        // from the key of kept by lacking PROXY_ALWAYS, so these proxies can die while kept stays.
        GetProxy(mMainQueue, listener, (t % 2) ? PROXY_SYNC : PROXY_ASYNC, transient);
        if (!transient) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Proxies that died elsewhere hand their reference back to this thread.
  mMainQueue->ProcessPendingEvents();
  // The one reference above the baseline belongs to kept; the short-lived proxies must have
  // returned theirs.
  EXPECT_EQ(CountOf(static_cast<ovIProxyTestTarget*>(listener)), alone + 1);
}

TEST_F(ProxyTest, QueryInterfaceAnswersTheInterfaceAndIdentityOnly) {
  nsRefPtr<TestTarget> object = new TestTarget();
  nsCOMPtr<ovIProxyTestTarget> proxy;
  ASSERT_EQ(GetProxy(mMainQueue, object, PROXY_SYNC, proxy), NS_OK);

  nsCOMPtr<nsISupports> identity = do_QueryInterface(proxy);
  // The proxy is its own identity. If it answered with the real object, a caller could query its
  // way around the proxy and call on the wrong thread.
  EXPECT_EQ(identity.get(), static_cast<nsISupports*>(proxy.get()));
  EXPECT_NE(identity.get(), static_cast<nsISupports*>(static_cast<ovIProxyTestTarget*>(object)));
  // Going to nsISupports and back must lead to the same proxy.
  nsCOMPtr<ovIProxyTestTarget> same = do_QueryInterface(identity);
  EXPECT_EQ(same.get(), proxy.get());
  // The object answers nsIObserver; its proxy for another interface does not.
  nsresult rv;
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(proxy, &rv);
  EXPECT_EQ(rv, NS_NOINTERFACE);
  EXPECT_FALSE(observer);
}

struct ReleaseCase {
  const char* mName;
  bool mStopTargetFirst;
};

class RealObjectReleaseTest : public ProxyTest, public ::testing::WithParamInterface<ReleaseCase> {};

// Dropping the proxy drops the last reference to the object, and the destructor's thread tells
// where that happened.
TEST_P(RealObjectReleaseTest, RealObjectIsReleasedOnTheTargetThread) {
  const ReleaseCase& c = GetParam();
  QueueThread target;
  std::atomic<PRThread*> diedOn{nullptr};
  nsCOMPtr<ovIProxyTestTarget> proxy;
  {
    // The test's own reference ends with this block, leaving the proxy as the sole owner.
    nsRefPtr<TestTarget> object = new TestTarget(&diedOn);
    ASSERT_EQ(GetProxy(target.Queue(), object, PROXY_SYNC, proxy), NS_OK);
  }
  if (c.mStopTargetFirst) target.Stop();
  proxy = nullptr;
  if (c.mStopTargetFirst) {
    // Nothing runs there any more: released here rather than leaked.
    EXPECT_EQ(diedOn.load(), PR_GetCurrentThread());
  } else {
    // The release is handed to the target's queue, so diedOn may still be null until this later
    // event has run.
    target.Run([] {});
    EXPECT_EQ(diedOn.load(), target.Thread());
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, RealObjectReleaseTest,
                         ::testing::Values(ReleaseCase{"TargetRunning", false},
                                           ReleaseCase{"TargetStopped", true}),
                         [](const ::testing::TestParamInfo<ReleaseCase>& aInfo) {
                           return std::string(aInfo.param.mName);
                         });

// Most callers look the proxy up for each call and drop it at once.
TEST_F(ProxyTest, AQueuedCallKeepsItsProxyForTheNextLookup) {
  QueueThread target;
  Gate gate;
  // Keeps both calls below in the queue, so the lookups happen while a queued call is what holds
  // the proxy.
  ASSERT_EQ(PostTo(target.Queue(), [&gate] { gate.Wait(); }), NS_OK);
  std::atomic<PRThread*> diedOn{nullptr};
  nsRefPtr<TestTarget> object = new TestTarget(&diedOn);
  const nsrefcnt alone = CountOf(static_cast<ovIProxyTestTarget*>(object));
  void* first = nullptr;
  {
    nsCOMPtr<ovIProxyTestTarget> proxy;
    ASSERT_EQ(GetProxy(target.Queue(), object, PROXY_ASYNC, proxy), NS_OK);
    // Only the address is kept, not a reference. Comparing it later is meaningful because the
    // queued call keeps the proxy from being freed and its memory reused.
    first = proxy.get();
    EXPECT_EQ(proxy->Fill(nullptr, 0), NS_OK);
  }
  // Still the proxy's one reference: no second proxy, no release on its way.
  EXPECT_EQ(CountOf(static_cast<ovIProxyTestTarget*>(object)), alone + 1);
  {
    nsCOMPtr<ovIProxyTestTarget> proxy;
    ASSERT_EQ(GetProxy(target.Queue(), object, PROXY_ASYNC, proxy), NS_OK);
    EXPECT_EQ(static_cast<void*>(proxy.get()), first);
    EXPECT_EQ(proxy->Fill(nullptr, 0), NS_OK);
  }
  EXPECT_EQ(CountOf(static_cast<ovIProxyTestTarget*>(object)), alone + 1);
  object = nullptr;  // the queued calls keep it now
  EXPECT_EQ(diedOn.load(), nullptr);
  // Lets the two calls run. Each event gives up its hold on the proxy as it ends; the second takes
  // the proxy with it, and the proxy the object.
  gate.Open();
  target.Run([] {});
  // The last call let go of the proxy, and the proxy of the object, there.
  EXPECT_EQ(diedOn.load(), target.Thread());
}

// Errors.

class Unproxied final : public ovIUnproxied {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Touch() override { return NS_OK; }

 private:
  ~Unproxied() = default;
};
NS_IMPL_ISUPPORTS(Unproxied, ovIUnproxied)

TEST_F(ProxyTest, InterfaceWithoutForwardingClassFailsLoudly) {
  nsRefPtr<Unproxied> object = new Unproxied();
  // Starts as a non-null value that is no object, so the null check below proves that the failed
  // call cleared it.
  void* result = reinterpret_cast<void*>(1);
  EXPECT_EQ(NS_GetProxyForObject(mMainQueue, NS_GET_IID(ovIUnproxied), static_cast<ovIUnproxied*>(object),
                                 PROXY_ASYNC, &result),
            NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(result, nullptr);
  // Exactly one error must name the interface ID, which tells a developer which interface has no
  // forwarding class.
  EXPECT_EQ(CountErrors(NS_GET_IID(ovIUnproxied).ToString()), 1u);
}

struct ArgumentCase {
  const char* mName;
  // Receives the manager and a valid object, so a case has to spell out just the argument it makes
  // bad.
  std::function<nsresult(nsIProxyObjectManager*, nsISupports*)> mCall;
  nsresult mResult;
};

class ManagerArgumentTest : public ProxyTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ManagerArgumentTest, BadArgumentsAreRefused) {
  nsCOMPtr<nsIProxyObjectManager> manager = do_GetService(NS_XPCOMPROXY_CONTRACTID);
  ASSERT_TRUE(manager);
  nsRefPtr<TestTarget> object = new TestTarget();
  EXPECT_EQ(GetParam().mCall(manager, static_cast<ovIProxyTestTarget*>(object)), GetParam().mResult);
}

// Releases a proxy that was returned after all, so a case that succeeds unexpectedly fails its
// comparison without also leaking.
nsresult Ask(nsIProxyObjectManager* aManager, nsIEventQueue* aQueue, REFNSIID aIID, nsISupports* aObject,
             PRInt32 aFlags) {
  void* result = nullptr;
  nsresult rv = aManager->GetProxyForObject(aQueue, aIID, aObject, aFlags, &result);
  if (result) static_cast<nsISupports*>(result)->Release();
  return rv;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ManagerArgumentTest,
    ::testing::Values(
        ArgumentCase{"NullObject", [](nsIProxyObjectManager* m, nsISupports*) {
                       return Ask(m, NS_CURRENT_EVENTQ, NS_GET_IID(ovIProxyTestTarget), nullptr, PROXY_SYNC);
                     }, NS_ERROR_NULL_POINTER},
        ArgumentCase{"NullResult", [](nsIProxyObjectManager* m, nsISupports* o) {
                       // Calls the manager directly, because Ask supplies a result pointer of its
                       // own.
                       return m->GetProxyForObject(NS_CURRENT_EVENTQ, NS_GET_IID(ovIProxyTestTarget), o, PROXY_SYNC, nullptr);
                     }, NS_ERROR_NULL_POINTER},
        ArgumentCase{"SyncAndAsync", [](nsIProxyObjectManager* m, nsISupports* o) {
                       return Ask(m, NS_CURRENT_EVENTQ, NS_GET_IID(ovIProxyTestTarget), o, PROXY_SYNC | PROXY_ASYNC);
                     }, NS_ERROR_INVALID_ARG},
        ArgumentCase{"UnknownFlag", [](nsIProxyObjectManager* m, nsISupports* o) {
                       // PROXY_ASYNC by itself is accepted in other tests, so the refusal must
                       // come from the added bit.
                       return Ask(m, NS_CURRENT_EVENTQ, NS_GET_IID(ovIProxyTestTarget), o, PROXY_ASYNC | 8);
                     }, NS_ERROR_INVALID_ARG},
        ArgumentCase{"ObjectNotAnsweringTheInterface", [](nsIProxyObjectManager* m, nsISupports* o) {
                       // Ignores the object handed in and uses one that implements no nsIObserver,
                       // so the failure comes from querying the object.
                       nsRefPtr<Unproxied> u = new Unproxied();
                       return Ask(m, NS_CURRENT_EVENTQ, NS_GET_IID(nsIObserver), static_cast<ovIUnproxied*>(u), PROXY_SYNC);
                     }, NS_NOINTERFACE},
        ArgumentCase{"BogusQueue", [](nsIProxyObjectManager* m, nsISupports* o) {
                       // There is no queue at this address, so it has to be refused by its value;
                       // reading through it would crash.
                       return Ask(m, reinterpret_cast<nsIEventQueue*>(10), NS_GET_IID(ovIProxyTestTarget), o, PROXY_ASYNC);
                     }, NS_ERROR_INVALID_ARG},
        ArgumentCase{"CurrentQueueOfThreadWithoutOne", [](nsIProxyObjectManager* m, nsISupports* o) {
                       // The lookup has to happen on the bare thread, where the constant finds no
                       // queue. The join comes before rv is read, so the local variable is used by
                       // one thread at a time.
                       nsresult rv = NS_OK;
                       std::thread([&] { rv = Ask(m, NS_CURRENT_EVENTQ, NS_GET_IID(ovIProxyTestTarget), o, PROXY_ASYNC); }).join();
                       return rv;
                     }, NS_ERROR_NOT_AVAILABLE}),
    [](const ::testing::TestParamInfo<ArgumentCase>& aInfo) { return std::string(aInfo.param.mName); });

// The platform's own declarations.

TEST_F(ProxyTest, PlatformInterfacesAreProxied) {
  QueueThread target;
  nsRefPtr<TestTarget> object = new TestTarget();
  nsCOMPtr<nsIObserver> observer;
  nsCOMPtr<nsIRunnable> runnable;
  nsCOMPtr<nsIStreamListener> listener;
  // The same nsIObserver pointer is handed in for three interfaces; the type of the receiving
  // pointer decides which one the proxy is made for.
  ASSERT_EQ(GetProxy(target.Queue(), static_cast<nsIObserver*>(object), PROXY_ASYNC, observer), NS_OK);
  ASSERT_EQ(GetProxy(target.Queue(), static_cast<nsIObserver*>(object), PROXY_ASYNC, runnable), NS_OK);
  ASSERT_EQ(GetProxy(target.Queue(), static_cast<nsIObserver*>(object), PROXY_ASYNC, listener), NS_OK);
  {
    std::string topic = "ovelandi-test-topic";
    std::u16string data = u"some data";
    EXPECT_EQ(observer->Observe(nullptr, topic.c_str(), data.c_str()), NS_OK);
    // Overwritten in place at unchanged length, so a forwarder that kept the pointers would
    // deliver # characters instead of the text.
    topic.assign(topic.size(), '#');
    data.assign(data.size(), u'#');
  }
  EXPECT_EQ(runnable->Run(), NS_OK);
  // A proxy answers the base interfaces its declaration names, as itself.
  nsCOMPtr<nsIRequestObserver> requestObserver = do_QueryInterface(listener);
  ASSERT_TRUE(requestObserver);
  EXPECT_EQ(static_cast<nsISupports*>(requestObserver.get()), static_cast<nsISupports*>(listener.get()));
  // The calls pass through three proxies but share one target queue, so they run in the order made
  // here, as the list of methods below expects.
  EXPECT_EQ(requestObserver->OnStartRequest(nullptr, nullptr), NS_OK);
  EXPECT_EQ(listener->OnDataAvailable(nullptr, nullptr, nullptr, 10, 5), NS_OK);
  EXPECT_EQ(requestObserver->OnStopRequest(nullptr, nullptr, NS_BINDING_ABORTED), NS_OK);

  ASSERT_TRUE(object->WaitForCalls(5));
  std::vector<Call> calls = object->Calls();
  EXPECT_EQ(object->Methods(),
            (std::vector<std::string>{"Observe", "Run", "OnStartRequest", "OnDataAvailable", "OnStopRequest"}));
  EXPECT_EQ(calls[0].mText, "ovelandi-test-topic");
  EXPECT_EQ(calls[0].mWide, u"some data");
  EXPECT_EQ(calls[3].mValue, 15u);
  EXPECT_EQ(calls[4].mValue, NS_BINDING_ABORTED);
  for (const Call& call : calls) EXPECT_EQ(call.mThread, target.Thread());
}

// A forwarding class declared by a library goes away with it.

class ModuleTarget final : public ovIProxyModuleTarget {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Ping(PRUint32 aValue) override {
    mThread.store(PR_GetCurrentThread());
    mValue.store(aValue);
    return NS_OK;
  }
  // Written on the target thread and read on the main thread, hence atomic. A null thread means
  // that Ping has not run.
  std::atomic<PRThread*> mThread{nullptr};
  std::atomic<PRUint32> mValue{0};

 private:
  ~ModuleTarget() = default;
};
NS_IMPL_ISUPPORTS(ModuleTarget, ovIProxyModuleTarget)

TEST_F(ProxyTest, ForwardingClassOfAnUnloadedLibraryIsGone) {
  QueueThread target;
  nsRefPtr<ModuleTarget> object = new ModuleTarget();
  nsCOMPtr<ovIProxyModuleTarget> proxy;
  // Shows that the forwarding class is not there before the library is loaded; otherwise the
  // success below would prove nothing about loading it.
  EXPECT_EQ(GetProxy(target.Queue(), object, PROXY_ASYNC, proxy), NS_ERROR_NOT_IMPLEMENTED);

  // Loading is all it takes: no function of the library is looked up or called before the next
  // request succeeds.
  void* library = dlopen(OV_PROXY_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  ASSERT_EQ(GetProxy(target.Queue(), object, PROXY_ASYNC, proxy), NS_OK);
  EXPECT_EQ(proxy->Ping(7), NS_OK);
  // The test's reference has to go before the library does. The proxy's code lives in the library,
  // and releasing it after dlclose would run code that is no longer mapped.
  proxy = nullptr;
  target.Run([] {});  // the call and its event are done with the library's code
  EXPECT_EQ(object->mThread.load(), target.Thread());
  EXPECT_EQ(object->mValue.load(), 7u);

  ASSERT_EQ(dlclose(library), 0);
  // With RTLD_NOLOAD, dlopen returns a handle only if the library is still resident, so null
  // confirms that dlclose really unloaded it.
  ASSERT_EQ(dlopen(OV_PROXY_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stayed loaded";
  // The request made before loading logged the same interface ID. Clearing leaves the last request
  // alone to account for the one error expected below.
  ClearLog();
  EXPECT_EQ(GetProxy(target.Queue(), object, PROXY_ASYNC, proxy), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(CountErrors(NS_GET_IID(ovIProxyModuleTarget).ToString()), 1u);
}

// Instances made on the target thread.

#define OV_PROXYTESTTARGET_CID \
  { 0x6d3f9d7c, 0x1b1e, 0x4f55, { 0x9a, 0x43, 0x30, 0x5e, 0x8c, 0x2b, 0x71, 0x0d } }

class TargetFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override {
    *aResult = nullptr;
    // Comes before mCreatedOn is stored, so a refused request does not change the thread recorded
    // for the last real creation.
    if (aOuter) return NS_ERROR_NO_AGGREGATION;
    mCreatedOn.store(PR_GetCurrentThread());
    nsRefPtr<TestTarget> object = new TestTarget();
    // QueryInterface takes the caller's reference. The local one ends here, so an object that does
    // not answer aIID is destroyed rather than leaked.
    return object->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }
  std::atomic<PRThread*> mCreatedOn{nullptr};

 private:
  ~TargetFactory() = default;
};
NS_IMPL_ISUPPORTS(TargetFactory, nsIFactory)

TEST_F(ProxyTest, GetProxyCreatesTheInstanceOnTheTargetThread) {
  static constexpr nsCID kCID = OV_PROXYTESTTARGET_CID;
  QueueThread target;
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  nsRefPtr<TargetFactory> factory = new TargetFactory();
  ASSERT_EQ(registrar->RegisterFactory(kCID, "proxy test target", nullptr, factory), NS_OK);

  nsCOMPtr<nsIProxyObjectManager> manager = do_GetService(NS_XPCOMPROXY_CONTRACTID);
  ASSERT_TRUE(manager);
  nsCOMPtr<ovIProxyTestTarget> proxy;
  // Takes a class ID instead of an object: the instance is made on the target thread and comes
  // back already wrapped in a proxy.
  ASSERT_EQ(manager->GetProxy(target.Queue(), kCID, nullptr, NS_GET_IID(ovIProxyTestTarget), PROXY_SYNC,
                              getter_AddRefs(proxy)),
            NS_OK);
  // The factory was registered and the proxy requested on the main thread, so the target thread
  // recorded here shows that the creation was carried over.
  EXPECT_EQ(factory->mCreatedOn.load(), target.Thread());
  PRInt32 sum = 0;
  nsCString text;
  EXPECT_EQ(proxy->Compute(4, 5, NS_OK, &sum, text), NS_OK);
  EXPECT_EQ(sum, 9);

  void* none = nullptr;
  // Any non-null object serves as the outer one, since the request must fail with
  // NS_ERROR_NO_AGGREGATION.
  nsRefPtr<Tracked> outer = new Tracked();
  EXPECT_EQ(manager->GetProxy(target.Queue(), kCID, outer, NS_GET_IID(ovIProxyTestTarget), PROXY_SYNC, &none),
            NS_ERROR_NO_AGGREGATION);
  // An ID for which this test registers no factory.
  static constexpr nsCID kUnknown = {0x5e0c3a5e, 0x8a8e, 0x4b77, {0x9f, 0x02, 0x44, 0x7e, 0x0b, 0x5c, 0x31, 0x9a}};
  EXPECT_EQ(manager->GetProxy(target.Queue(), kUnknown, nullptr, NS_GET_IID(ovIProxyTestTarget), PROXY_SYNC, &none),
            NS_ERROR_FACTORY_NOT_REGISTERED);
  EXPECT_EQ(none, nullptr);
  // Lets go of the instance and gives the target time to release it, so none is left when the
  // factory is unregistered. Unregistering keeps the class ID from staying behind for later tests.
  proxy = nullptr;
  target.Run([] {});
  EXPECT_EQ(registrar->UnregisterFactory(kCID, factory), NS_OK);
}

}  // namespace
