// The threadsafe array, the three enumerators, the string output stream,
// the auto lock wrapper and the reference indicator.
#include <gtest/gtest.h>
#include <prlock.h>

#include <string>
#include <vector>

#include "BagsTestSupport.h"
#include "nsEnumeratorUtils.h"
#include "nsIMutableArray.h"
#include "nsISimpleEnumerator.h"
#include "nsIStringInputStream.h"
#include "nsIWeakReference.h"
#include "nsWeakReference.h"
#include "ovIAppendingEnumerator.h"
#include "ovIArrayThreadsafe.h"
#include "ovIAutoLockWrapper.h"
#include "ovIReferenceIndicator.h"
#include "ovIReferenceIndicatorListener.h"
#include "ovISingleElementEnumerator.h"
#include "ovIStringOutputStream.h"
#include "ovIWeakReferenceEnumerator.h"

using namespace bagstest;

namespace {

// A named object that can be held weakly.
class Thing final : public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  explicit Thing(std::string aName) : mName(std::move(aName)) {}
  std::string mName;

 private:
  // The destructor is private, so a Thing can't sit on the stack or be deleted by hand; it goes
  // when its last strong reference is released, which the weak-reference tests rely on.
  ~Thing() override = default;
};
NS_IMPL_ISUPPORTS(Thing, nsISupportsWeakReference)

// An object without weak-reference support.
class Plain final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS
 private:
  ~Plain() = default;
};
NS_IMPL_ISUPPORTS(Plain, nsISupports)

std::string NameOf(nsISupports* aObject) {
  // The weak-reference interface doubles as the type test. Thing is the only class defined here
  // that answers it, which is what makes the static_cast valid; a second class with that interface
  // would be read as a Thing. Plain and null give "?".
  nsCOMPtr<nsISupportsWeakReference> thing = do_QueryInterface(aObject);
  return thing ? static_cast<Thing*>(thing.get())->mName : "?";
}

// Uses the enumerator up: what it returns is whatever had not yet been handed out. A
// HasMoreElements that fails ends the loop just as "no more" does. A GetNext that fails is
// reported, but the loop goes on.
std::vector<std::string> Drain(nsISimpleEnumerator* aEnumerator) {
  std::vector<std::string> names;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(aEnumerator->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    EXPECT_EQ(aEnumerator->GetNext(getter_AddRefs(element)), NS_OK);
    names.push_back(NameOf(element));
  }
  return names;
}

TEST(ArrayThreadsafeTest, IndexesAndWeakEntries) {
  nsCOMPtr<nsIMutableArray> array = Create<nsIMutableArray>(OV_ARRAYTHREADSAFE_CONTRACTID);
  nsCOMPtr<nsISupports> a = new Thing("a"), b = new Thing("b");
  // The array becomes a, b, b, a. With each object in it twice, the start index given to IndexOf
  // decides which of the two is found.
  for (nsISupports* element : {a.get(), b.get(), b.get(), a.get()}) {
    ASSERT_EQ(array->AppendElement(element, PR_FALSE), NS_OK);
  }
  PRUint32 index = 0;
  // Starting at 2 passes over the a at index 0 and finds the one at 3; starting at 0 finds the
  // first b, at 1.
  ASSERT_EQ(array->IndexOf(2, a, &index), NS_OK);
  EXPECT_EQ(index, 3u);
  ASSERT_EQ(array->IndexOf(0, b, &index), NS_OK);
  EXPECT_EQ(index, 1u);
  nsCOMPtr<nsISupports> c = new Thing("c");
  // An object that isn't in the array is reported by the return code, so callers must check it
  // before they use the index.
  EXPECT_EQ(array->IndexOf(0, c, &index), NS_ERROR_FAILURE);
  nsCOMPtr<nsISupports> element;
  // With four entries, 4 is the first index past the end. Reading there and removing there fail
  // with different codes.
  EXPECT_EQ(array->QueryElementAt(4, NS_GET_IID(nsISupports), getter_AddRefs(element)), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(array->RemoveElementAt(4), NS_ERROR_FAILURE);
  // Inserting may go one place further than reading: an index equal to the length appends, one
  // beyond it fails. With four entries 5 is refused and 4 accepted, giving a, b, b, a, c; removing
  // index 0 then leaves b, b, a, c.
  EXPECT_EQ(array->InsertElementAt(c, 5, PR_FALSE), NS_ERROR_FAILURE);
  ASSERT_EQ(array->InsertElementAt(c, 4, PR_FALSE), NS_OK);
  ASSERT_EQ(array->RemoveElementAt(0), NS_OK);

  // Taken before Clear and drained after it, so the enumerator must hold its own list of the
  // entries.
  nsCOMPtr<nsISimpleEnumerator> snapshot;
  ASSERT_EQ(array->Enumerate(getter_AddRefs(snapshot)), NS_OK);
  ASSERT_EQ(array->Clear(), NS_OK);
  EXPECT_EQ(Drain(snapshot), (std::vector<std::string>{"b", "b", "a", "c"})) << "a snapshot outlives Clear";

  // Weak entries are the weak reference objects; they let the object die.
  nsCOMPtr<nsISupports> shortLived = new Thing("short");
  ASSERT_EQ(array->AppendElement(shortLived, PR_TRUE), NS_OK);
  // A weak entry is not resolved on reading. The query goes to the weak reference object itself,
  // which doesn't offer the Thing's interface, so callers have to ask for nsIWeakReference and
  // resolve that.
  EXPECT_EQ(array->QueryElementAt(0, NS_GET_IID(nsISupportsWeakReference), getter_AddRefs(element)), NS_NOINTERFACE);
  nsCOMPtr<nsIWeakReference> weak;
  ASSERT_EQ(array->QueryElementAt(0, NS_GET_IID(nsIWeakReference), getter_AddRefs(weak)), NS_OK);
  // This was the last strong reference, since the array and the local weak pointer both hold only
  // the weak reference object. The Thing dies here and the referent can no longer be had.
  shortLived = nullptr;
  EXPECT_TRUE(NS_FAILED(weak->QueryReferent(NS_GET_IID(nsISupports), getter_AddRefs(element))));

  // Replacing past the end grows the array with empty entries.
  ASSERT_EQ(array->ReplaceElementAt(a, 3, PR_FALSE), NS_OK);
  // Clear and one append had left a single entry. Replacing index 3 makes the length 4, with 1 and
  // 2 as the gap. Reading a gap gives the same code as reading past the end.
  PRUint32 length = 0;
  ASSERT_EQ(array->GetLength(&length), NS_OK);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(array->QueryElementAt(2, NS_GET_IID(nsISupports), getter_AddRefs(element)), NS_ERROR_UNEXPECTED);
}

TEST(ArrayThreadsafeTest, WeakOnlyForObjectsThatSupportIt) {
  nsCOMPtr<nsIMutableArray> array = Create<nsIMutableArray>(OV_ARRAYTHREADSAFE_CONTRACTID);
  nsCOMPtr<nsISupports> plain = new Plain();
  // The three ways of putting an object into the array, each asked for a weak entry. Plain lacks
  // nsISupportsWeakReference, so none of them can make one.
  const struct {
    const char* operation;
    std::function<nsresult()> call;
  } cases[] = {
      {"AppendElement", [&] { return array->AppendElement(plain, PR_TRUE); }},
      {"InsertElementAt", [&] { return array->InsertElementAt(plain, 0, PR_TRUE); }},
      {"ReplaceElementAt", [&] { return array->ReplaceElementAt(plain, 0, PR_TRUE); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), NS_ERROR_FAILURE) << c.operation;
    // The method's name is part of the expected text, so the three cases look for three different
    // lines.
    std::string text = std::string("Assertion failed: elementRef, ") + c.operation +
                       ": Trying to use weak references on an object that doesn't support it";
    auto lines = LoggedLines("arraythreadsafe", text);
    ASSERT_EQ(lines.size(), 1u) << c.operation;
    EXPECT_EQ(lines[0].severity, 'M');
    EXPECT_EQ(lines[0].prefix, "@ERROR: ");
  }
  // Starts at 9 so that the zero has to come from GetLength. It shows that the refused calls
  // stored nothing, and that ReplaceElementAt did not grow the array before it failed.
  PRUint32 length = 9;
  ASSERT_EQ(array->GetLength(&length), NS_OK);
  EXPECT_EQ(length, 0u);
}

TEST(EnumeratorsTest, AppendingEnumeratorOpensEnumerators) {
  nsCOMPtr<ovIAppendingEnumerator> all = Create<ovIAppendingEnumerator>(OV_APPENDINGENUMERATOR_CONTRACTID);
  nsCOMPtr<nsISupports> a = new Thing("A"), b = new Thing("B"), c = new Thing("C"), d = new Thing("D");
  std::vector<nsCOMPtr<nsISupports>> bc{b, c};
  nsCOMPtr<nsISimpleEnumerator> inner, empty, nested, nestedInner;
  ASSERT_EQ(NS_NewArrayEnumerator(getter_AddRefs(inner), bc), NS_OK);
  ASSERT_EQ(NS_NewEmptyEnumerator(getter_AddRefs(empty)), NS_OK);
  ASSERT_EQ(all->Add(a), NS_OK);
  // An enumerator that is added gives its elements in its place, not itself. One without elements
  // adds nothing to the sequence.
  ASSERT_EQ(all->Add(inner), NS_OK);
  ASSERT_EQ(all->Add(empty), NS_OK);
  std::vector<std::string> seen;
  PRBool more = PR_FALSE;
  // Asking does not consume anything: A still comes first in the Drain below.
  ASSERT_EQ(all->HasMoreElements(&more), NS_OK);
  ASSERT_TRUE(more);
  // Added while enumerating.
  ASSERT_EQ(all->Add(d), NS_OK);
  seen = Drain(all);
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(all->HasMoreElements(&more), NS_OK);
  EXPECT_FALSE(more);
  nsCOMPtr<nsISupports> next;
  // The end is not final. GetNext fails and hands out null while nothing is left, yet the Add
  // further down makes the same enumerator go on.
  EXPECT_EQ(all->GetNext(getter_AddRefs(next)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(next);

  // An enumerator among the inner elements is handed out as it is.
  std::vector<nsCOMPtr<nsISupports>> holder{nsCOMPtr<nsISupports>(empty.get())};
  ASSERT_EQ(NS_NewArrayEnumerator(getter_AddRefs(nested), holder), NS_OK);
  ASSERT_EQ(all->Add(nested), NS_OK);
  ASSERT_EQ(all->GetNext(getter_AddRefs(next)), NS_OK);
  // Only one level is opened: nested is walked, but the enumerator it contains comes out as an
  // ordinary element. The comparison is by COM identity because pointers to different interfaces
  // of one object need not be equal.
  EXPECT_TRUE(SameCOMIdentity(next, empty));
  // Null is accepted by Add and shows up only when its turn comes. GetNext then gives a code other
  // than the one for the end, so a caller can tell the two apart.
  EXPECT_EQ(all->Add(nullptr), NS_OK);
  EXPECT_EQ(all->GetNext(getter_AddRefs(next)), NS_ERROR_UNEXPECTED);
}

TEST(EnumeratorsTest, SingleAndWeakEnumerators) {
  nsCOMPtr<ovISingleElementEnumerator> single = Create<ovISingleElementEnumerator>(OV_SINGLEELEMENTENUMERATOR_CONTRACTID);
  nsCOMPtr<nsISupports> a = new Thing("A");
  // Starts true so that the false has to be written by the call. Before Init this enumerator
  // counts as empty, whereas the weak one below fails until it has been given an array.
  PRBool more = PR_TRUE;
  EXPECT_EQ(single->HasMoreElements(&more), NS_OK);
  EXPECT_FALSE(more);
  ASSERT_EQ(single->Init(a), NS_OK);
  nsCOMPtr<nsISupports> next;
  ASSERT_EQ(single->GetNext(getter_AddRefs(next)), NS_OK);
  EXPECT_EQ(next.get(), a.get());
  EXPECT_EQ(single->GetNext(getter_AddRefs(next)), NS_ERROR_NOT_AVAILABLE);

  nsCOMPtr<ovIWeakReferenceEnumerator> weak = Create<ovIWeakReferenceEnumerator>(OV_WEAKREFERENCEENUMERATOR_CONTRACTID);
  EXPECT_EQ(weak->HasMoreElements(&more), NS_ERROR_FAILURE);
  EXPECT_EQ(weak->GetNext(getter_AddRefs(next)), NS_ERROR_FAILURE);
  EXPECT_EQ(weak->Init(nullptr), NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsIMutableArray> array = Create<nsIMutableArray>(OV_ARRAYTHREADSAFE_CONTRACTID);
  nsCOMPtr<nsISupports> b = new Thing("B"), dying = new Thing("dying");
  // The entries are added as weak, because the enumerator under test resolves weak reference
  // objects. The array therefore keeps none of the three Things alive.
  for (nsISupports* element : {a.get(), dying.get(), b.get()}) {
    ASSERT_EQ(array->AppendElement(element, PR_TRUE), NS_OK);
  }
  ASSERT_EQ(weak->Init(array), NS_OK);
  // Dropped after Init on purpose. The enumerator must look up the referent at GetNext; had Init
  // taken strong references, the object would still be alive and the second GetNext would succeed.
  dying = nullptr;
  ASSERT_EQ(weak->GetNext(getter_AddRefs(next)), NS_OK);
  EXPECT_EQ(NameOf(next), "A");
  EXPECT_TRUE(NS_FAILED(weak->GetNext(getter_AddRefs(next)))) << "a dead referent is not skipped";
  // The failed call has used up the dead entry, so this one gives B. A loop that stops at the
  // first failure would miss the live objects behind a dead one.
  ASSERT_EQ(weak->GetNext(getter_AddRefs(next)), NS_OK);
  EXPECT_EQ(NameOf(next), "B");
  EXPECT_EQ(weak->HasMoreElements(&more), NS_OK);
  EXPECT_FALSE(more);
}

TEST(StringOutputStreamTest, CollectsAndEscapes) {
  nsCOMPtr<ovIStringOutputStream> stream = Create<ovIStringOutputStream>(OV_STRINGOUTPUTSTREAM_CONTRACTID);
  PRUint32 written = 0;
  ASSERT_EQ(stream->Write("A\n%", 3, &written), NS_OK);
  EXPECT_EQ(written, 3u);
  ASSERT_EQ(stream->Close(), NS_OK);
  // The length is given explicitly because the data begins with a zero byte, which would end a C
  // string at once. The expected value below needs its explicit 6 for the same reason.
  ASSERT_EQ(stream->Write("\x00\xFF~", 3, &written), NS_OK) << "writing goes on after Close";
  nsCString data;
  ASSERT_EQ(stream->GetData(data), NS_OK);
  EXPECT_EQ(data.Storage(), std::string("A\n%\x00\xFF~", 6));
  // The newline, the zero byte and 0xFF become %0A, %00 and %FF. The percent sign itself stays
  // single, so the escaped text can't be turned back into the data without ambiguity.
  ASSERT_EQ(stream->GetEscapedData(data), NS_OK);
  EXPECT_EQ(data.Storage(), "A%0A%%00%FF~");

  nsCOMPtr<nsIInputStream> input;
  ASSERT_EQ(NS_NewCStringInputStream(getter_AddRefs(input), nsCString("0123456789")), NS_OK);
  // SetData replaces what was collected, and later writes append to it. WriteFrom takes only the
  // four bytes asked for out of the ten available, hence "x" followed by "0123".
  ASSERT_EQ(stream->SetData(nsCString("x")), NS_OK);
  ASSERT_EQ(stream->WriteFrom(input, 4, &written), NS_OK);
  EXPECT_EQ(written, 4u);
  ASSERT_EQ(stream->GetData(data), NS_OK);
  EXPECT_EQ(data.Storage(), "x0123");
  EXPECT_EQ(stream->WriteSegments(nullptr, nullptr, 1, &written), NS_ERROR_NOT_IMPLEMENTED);
  PRBool nonBlocking = PR_FALSE;
  EXPECT_EQ(stream->IsNonBlocking(&nonBlocking), NS_OK);
  EXPECT_TRUE(nonBlocking);
}

TEST(AutoLockWrapperTest, HoldsOnlyWhatItTook) {
  // The test creates the lock and destroys it at the end. The wrapper only borrows it, so the lock
  // must outlive each wrapper set to it.
  PRLock* lock = PR_NewLock();
  ASSERT_TRUE(lock);
  {
    nsCOMPtr<ovIAutoLockWrapper> wrapper = Create<ovIAutoLockWrapper>(OV_AUTOLOCKWRAPPER_CONTRACTID);
    PRLock* got = nullptr;
    // Without a lock to work on, each call fails with a code of its own kind: not available for
    // the getter, not initialized for taking and releasing.
    EXPECT_EQ(wrapper->GetLock(&got), NS_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(wrapper->Lock(), NS_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(wrapper->Unlock(), NS_ERROR_NOT_INITIALIZED);
    ASSERT_EQ(wrapper->SetLock(lock), NS_OK);
    ASSERT_EQ(wrapper->GetLock(&got), NS_OK);
    EXPECT_EQ(got, lock);
    // Not held yet: nothing to release, and dropping it now releases nothing.
    EXPECT_EQ(wrapper->Unlock(), NS_ERROR_FAILURE);
    ASSERT_EQ(wrapper->Lock(), NS_OK);
    EXPECT_EQ(wrapper->Lock(), NS_ERROR_FAILURE) << "a second Lock would wait for ever";
    ASSERT_EQ(wrapper->Unlock(), NS_OK);
    EXPECT_EQ(wrapper->Unlock(), NS_ERROR_FAILURE);
  }
  // The lock is free: another thread can take it.
  std::atomic<bool> taken{false};
  // If the lock were still held, this thread would block in PR_Lock and join would not return, so
  // a leaked lock shows as a hang rather than as a failed check.
  std::thread([&] {
    PR_Lock(lock);
    taken = true;
    PR_Unlock(lock);
  }).join();
  EXPECT_TRUE(taken);

  // Dropping the last reference of a holding wrapper lets go.
  {
    nsCOMPtr<ovIAutoLockWrapper> wrapper = Create<ovIAutoLockWrapper>(OV_AUTOLOCKWRAPPER_CONTRACTID);
    ASSERT_EQ(wrapper->SetLock(lock), NS_OK);
    ASSERT_EQ(wrapper->Lock(), NS_OK);
  }
  // Reset so that the check below can't be met by the first thread's result.
  taken = false;
  std::thread([&] {
    PR_Lock(lock);
    taken = true;
    PR_Unlock(lock);
  }).join();
  EXPECT_TRUE(taken);
  PR_DestroyLock(lock);
}

// Taken on a queue thread, dropped on this one: the release runs on the
// thread that holds the lock.
TEST(AutoLockWrapperTest, ReleasedOnTheHoldersThread) {
  PRLock* lock = PR_NewLock();
  QueueThread holder;
  nsCOMPtr<ovIAutoLockWrapper> wrapper = Create<ovIAutoLockWrapper>(OV_AUTOLOCKWRAPPER_CONTRACTID);
  ASSERT_EQ(wrapper->SetLock(lock), NS_OK);
  // Taking the lock on the queue thread makes that thread its owner. A PRLock may be released only
  // by the thread that took it, which is why Unlock from here is refused.
  holder.Run([&] { EXPECT_EQ(wrapper->Lock(), NS_OK); });
  EXPECT_EQ(wrapper->Unlock(), NS_ERROR_FAILURE) << "not the holding thread";
  // The lock can't be swapped or cleared while it is held, or the wrapper would no longer know
  // what to release.
  EXPECT_EQ(wrapper->SetLock(nullptr), NS_ERROR_FAILURE);
  wrapper = nullptr;
  std::atomic<bool> taken{false};
  // This thread is not joined at once, because the release happens on another thread and may come
  // a little later. The timed wait reports a lock that stays held before join can block on it.
  std::thread taker([&] {
    PR_Lock(lock);
    taken = true;
    PR_Unlock(lock);
  });
  EXPECT_TRUE(WaitFor([&] { return taken.load(); }, std::chrono::seconds(10)));
  taker.join();
  // Stopped only after the lock has been seen free, since the queue thread has to be running to
  // release it. The lock is destroyed last, when neither thread can touch it any more.
  holder.Stop();
  PR_DestroyLock(lock);
}

// Records which callbacks came and on which thread. The mutex is needed because a queued listener
// is called on the queue thread while the test thread polls Count. Tests whose callbacks run on
// their own thread read mCalls directly.
class CountingListener final : public ovIReferenceIndicatorListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIREFERENCEINDICATORLISTENER
  std::mutex mMutex;
  std::vector<std::string> mCalls;
  std::vector<PRThread*> mThreads;
  // Optional, and run on the thread that delivers the callback. Set it before the listener is
  // handed to an indicator, because it is read without the mutex.
  std::function<void(ovIReferenceIndicator*, bool)> mHook;
  size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls.size();
  }

 private:
  ~CountingListener() = default;
  void Record(const char* aWhat, ovIReferenceIndicator* aIndicator, bool aReferenced) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mCalls.push_back(aWhat);
      mThreads.push_back(PR_GetCurrentThread());
    }
    // Called after the mutex is released. The hook may take or drop references and so cause
    // another Record on the same thread, which would deadlock on a std::mutex still held.
    if (mHook) mHook(aIndicator, aReferenced);
  }
};
NS_IMPL_ISUPPORTS(CountingListener, ovIReferenceIndicatorListener)
NS_IMETHODIMP CountingListener::OnReferenced(ovIReferenceIndicator* aIndicator) {
  Record("referenced", aIndicator, true);
  return NS_OK;
}
NS_IMETHODIMP CountingListener::OnUnreferenced(ovIReferenceIndicator* aIndicator) {
  Record("unreferenced", aIndicator, false);
  return NS_OK;
}

TEST(ReferenceIndicatorTest, FirstAndLastReference) {
  nsCOMPtr<ovIReferenceIndicator> indicator = Create<ovIReferenceIndicator>(OV_REFERENCEINDICATOR_CONTRACTID);
  nsCOMPtr<CountingListener> listener = new CountingListener();
  // With a null queue the listener is called directly on the thread that causes the change, so the
  // checks below need no waiting.
  ASSERT_EQ(indicator->SetListener(listener, nullptr), NS_OK);
  EXPECT_EQ(indicator->GetReference(nullptr), NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsISupports> first, second;
  ASSERT_EQ(indicator->GetReference(getter_AddRefs(first)), NS_OK);
  ASSERT_EQ(indicator->GetReference(getter_AddRefs(second)), NS_OK);
  // Both calls hand out the same token object, and the count of 2 is the number of references held
  // on it.
  EXPECT_EQ(first.get(), second.get());
  PRUint32 count = 0;
  ASSERT_EQ(indicator->GetReferenceCount(&count), NS_OK);
  EXPECT_EQ(count, 2u);
  // Only the steps from 0 to 1 and from 1 to 0 are told. The second reference, and below the drop
  // from 2 to 1, pass in silence.
  EXPECT_EQ(listener->mCalls, (std::vector<std::string>{"referenced"}));
  EXPECT_EQ(listener->mThreads[0], PR_GetCurrentThread());
  first = nullptr;
  EXPECT_EQ(listener->mCalls.size(), 1u);
  second = nullptr;
  EXPECT_EQ(listener->mCalls, (std::vector<std::string>{"referenced", "unreferenced"}));
  PRBool referenced = PR_TRUE;
  ASSERT_EQ(indicator->IsReferenced(&referenced), NS_OK);
  EXPECT_FALSE(referenced);

  // The token answers only nsISupports; the indicator both of its IIDs.
  ASSERT_EQ(indicator->GetReference(getter_AddRefs(first)), NS_OK);
  // Whoever holds the token can't get from it to the indicator by QueryInterface.
  nsCOMPtr<ovIReferenceIndicator> notAnIndicator = do_QueryInterface(first);
  EXPECT_FALSE(notAnIndicator);
  nsCOMPtr<nsISupports> old;
  EXPECT_EQ(indicator->QueryInterface(nsIID(OV_IREFERENCEINDICATOR_OLD_IID), getter_AddRefs(old)), NS_OK);
  // A cleared listener hears nothing more.
  ASSERT_EQ(indicator->SetListener(nullptr, nullptr), NS_OK);
  first = nullptr;
  // Three calls: the first pair and the "referenced" for the new token. The release after the
  // listener was cleared adds none.
  EXPECT_EQ(listener->mCalls.size(), 3u);
}

TEST(ReferenceIndicatorTest, TokenKeepsTheIndicatorAlive) {
  nsCOMPtr<ovIReferenceIndicator> indicator = Create<ovIReferenceIndicator>(OV_REFERENCEINDICATOR_CONTRACTID);
  nsCOMPtr<CountingListener> listener = new CountingListener();
  ASSERT_EQ(indicator->SetListener(listener, nullptr), NS_OK);
  nsCOMPtr<nsISupports> token;
  ASSERT_EQ(indicator->GetReference(getter_AddRefs(token)), NS_OK);
  // Only the token is left to keep the indicator alive. Without that hold there would be nobody to
  // tell the listener when the token goes.
  indicator = nullptr;
  token = nullptr;  // the last reference: told, then the indicator dies
  EXPECT_EQ(listener->mCalls, (std::vector<std::string>{"referenced", "unreferenced"}));
}

// A listener that takes a reference while told of the last one going:
// the new transition is told after the one in progress, not inside it.
TEST(ReferenceIndicatorTest, ListenerReentryKeepsOrder) {
  nsCOMPtr<ovIReferenceIndicator> indicator = Create<ovIReferenceIndicator>(OV_REFERENCEINDICATOR_CONTRACTID);
  nsCOMPtr<CountingListener> listener = new CountingListener();
  nsCOMPtr<nsISupports> revived;
  int depth = 0, deepest = 0;
  listener->mHook = [&](ovIReferenceIndicator* aIndicator, bool aReferenced) {
    // Counts how many hooks are active at once. Were the "referenced" caused by the next line
    // delivered inside GetReference, the depth would reach 2.
    deepest = std::max(deepest, ++depth);
    // Takes a reference only when told that the last one went, and only while revived is empty.
    // Dropping the token thus gives "unreferenced", and the new reference gives a second
    // "referenced" once this hook has returned.
    if (!aReferenced && !revived) aIndicator->GetReference(getter_AddRefs(revived));
    --depth;
  };
  ASSERT_EQ(indicator->SetListener(listener, nullptr), NS_OK);
  nsCOMPtr<nsISupports> token;
  ASSERT_EQ(indicator->GetReference(getter_AddRefs(token)), NS_OK);
  token = nullptr;
  EXPECT_EQ(listener->mCalls, (std::vector<std::string>{"referenced", "unreferenced", "referenced"}));
  EXPECT_EQ(deepest, 1) << "no callback ran inside another";
  revived = nullptr;
}

TEST(ReferenceIndicatorTest, QueuedListenerIsToldOnItsThread) {
  QueueThread thread;
  nsCOMPtr<ovIReferenceIndicator> indicator = Create<ovIReferenceIndicator>(OV_REFERENCEINDICATOR_CONTRACTID);
  nsCOMPtr<CountingListener> listener = new CountingListener();
  // With a queue given, callbacks run on its thread whichever thread changes the count.
  ASSERT_EQ(indicator->SetListener(listener, thread.Queue()), NS_OK);
  nsCOMPtr<nsISupports> first, second;
  ASSERT_EQ(indicator->GetReference(getter_AddRefs(first)), NS_OK);
  ASSERT_EQ(indicator->GetReference(getter_AddRefs(second)), NS_OK);
  // Both changes may be over before the queue thread has told either of them. They still have to
  // arrive as two calls, in order, and not cancel out.
  first = nullptr;
  second = nullptr;
  ASSERT_TRUE(WaitFor([&] { return listener->Count() >= 2; }));
  // The count reaches two while the second callback is still running, so an empty job goes through
  // the queue thread before the lists are compared.
  thread.Run([] {});
  std::lock_guard<std::mutex> lock(listener->mMutex);
  EXPECT_EQ(listener->mCalls, (std::vector<std::string>{"referenced", "unreferenced"}));
  for (PRThread* where : listener->mThreads) {
    EXPECT_EQ(where, thread.Thread());
  }
}

}  // namespace
