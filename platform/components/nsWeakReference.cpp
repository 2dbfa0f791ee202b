#include "nsWeakReference.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "nsIWeakReferenceUtils.h"

#define OV_LOG_MODULE "components"

#if defined(__SANITIZE_THREAD__)
#define OV_WEAK_HOLDS_FENCED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OV_WEAK_HOLDS_FENCED 1
#endif
#endif

namespace {
// Each referent and its weak reference share one lock of a fixed table,
// chosen by the referent's address: the lock outlives both of them, so
// neither has to hand it over to the other, and unrelated objects rarely
// meet on the same lock.
constexpr size_t kWeakLocks = 64;
struct alignas(64) WeakLock {
  std::mutex lock;
};
WeakLock gWeakLocks[kWeakLocks];

std::mutex& WeakLockOf(const nsSupportsWeakReference* aReferent) {
  auto address = reinterpret_cast<uintptr_t>(aReferent);
  return gWeakLocks[((address >> 4) ^ (address >> 12)) % kWeakLocks].lock;
}
}  // namespace

namespace {
// A hold is a store to a slot followed by a load of the referent, and a
// last Release is a store to the referent followed by a load of the slots;
// one side must see the other's store. Holders pay only a compiler barrier
// (WeakHolder::Hold in the header) because the last Release makes every
// thread of the process pass a memory barrier (membarrier); without it, or
// under TSan (which does not know the system call), both sides store and
// load sequentially consistently.
bool HoldsFenced() {
#ifdef OV_WEAK_HOLDS_FENCED
  return true;
#else
  static const bool fenced =
      syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) != 0;
  return fenced;
#endif
}

// Orders a store before later loads: between a walk's start and its
// holds, and between a releaser's store and its look at the walks. Under
// TSan the stores and loads themselves are sequentially consistent.
inline void FullFence() {
#ifndef OV_WEAK_HOLDS_FENCED
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

template <class T>
inline void StoreThenFence(std::atomic<T>& aWord, T aValue) {
#ifdef OV_WEAK_HOLDS_FENCED
  aWord.store(aValue, std::memory_order_seq_cst);
#else
  aWord.store(aValue, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

// Between the releaser's sequentially consistent store and load.
void ReleaserBarrier() {
  if (HoldsFenced()) return;
  if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return;
  // A forked child may have lost the registration; holders would be
  // unprotected without some barrier.
  if (syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 &&
      syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
    return;
  if (syscall(__NR_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0) == 0) return;
  std::abort();
}
}  // namespace

namespace {
constexpr unsigned kHoldDepth = 4;  // nested walks per thread with slots

// One per thread that ever held; kept for the process's life and taken
// over by a later thread once its thread has ended.
struct alignas(64) HoldRecord {
  ns_impl::WeakHolder::Slot mSlots[kHoldDepth];
  std::atomic<bool> mTaken{true};
  HoldRecord* mNext = nullptr;
  // Walks of the thread now running; written by it only. A releaser that
  // finds every thread outside walks needs no barrier.
  std::atomic<unsigned> mDepth{0};
};
std::atomic<HoldRecord*> gHoldRecords{nullptr};
// Serialises the releasers that hand holds over, so a slot's mOwned
// carries one releaser's mark at a time.
std::mutex gClaimLock;

HoldRecord* TakeHoldRecord() {
  for (HoldRecord* record = gHoldRecords.load(std::memory_order_acquire); record; record = record->mNext) {
    bool taken = false;
    if (!record->mTaken.load(std::memory_order_relaxed) &&
        record->mTaken.compare_exchange_strong(taken, true, std::memory_order_acquire))
      return record;
  }
  auto* record = new HoldRecord();
  HoldRecord* head = gHoldRecords.load(std::memory_order_relaxed);
  do record->mNext = head;
  while (!gHoldRecords.compare_exchange_weak(head, record, std::memory_order_acq_rel, std::memory_order_relaxed));
  return record;
}

struct ThreadHolds {
  HoldRecord* mRecord = nullptr;
  bool mEnded = false;  // walks run by later thread-exit code fall back
  ~ThreadHolds() {
    if (mRecord) mRecord->mTaken.store(false, std::memory_order_release);
    mRecord = nullptr;
    mEnded = true;
  }
};
thread_local ThreadHolds tHolds;
}  // namespace

class nsWeakReference final : public nsIWeakReference {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override { return ++mRefCnt; }
  NS_IMETHOD_(nsrefcnt) Release() override;
  NS_DECL_NSIWEAKREFERENCE

  explicit nsWeakReference(nsSupportsWeakReference* aReferent)
      : mLock(WeakLockOf(aReferent)), mReferent(aReferent) {}

 private:
  friend class nsSupportsWeakReference;
  friend nsrefcnt ns_impl::DropReference(nsSupportsWeakReference*, nsAutoRefCnt&);
  friend bool ns_impl::CanTryAddRef(nsIWeakReference*, nsISupports*);
  friend bool ns_impl::TryAddRef(nsIWeakReference*, nsISupports*);
  friend const ns_impl::WeakLiveness* ns_impl::CanHoldWeakly(nsIWeakReference*, nsISupports*);
  friend class ns_impl::WeakHolder;
  ~nsWeakReference() override = default;
  // Under mLock, the step the referent dies in (or is cut off): cuts it
  // off, hands each hold on it over as a reference, and answers how many.
  // Holds are then seen no more.
  unsigned CutOff();
  nsAutoRefCnt mRefCnt;
  std::mutex& mLock;
  // Changed under mLock; null once cut off. Holders read it without.
  std::atomic<nsSupportsWeakReference*> mReferent;
  std::atomic<bool> mHoldable{false};  // set under mLock, never cleared
};

NS_IMPL_QUERY_INTERFACE(nsWeakReference, nsIWeakReference)

// The count reaches zero only under the lock, in the step that detaches
// this object: GetWeakReference, which hands it out under that lock, can
// then never revive it.
NS_IMETHODIMP_(nsrefcnt) nsWeakReference::Release() {
  nsrefcnt count;
  if (mRefCnt.DecrementUnlessLast(&count)) return count;
  {
    std::lock_guard<std::mutex> lock(mLock);
    count = --mRefCnt;
    if (count != 0) return count;  // handed out again meanwhile
    // No holds: the holders' entries hold this object.
    nsSupportsWeakReference* referent = mReferent.load(std::memory_order_relaxed);
    if (referent && referent->mProxy.load(std::memory_order_relaxed) == this)
      referent->mProxy.store(nullptr, std::memory_order_release);
    mReferent.store(nullptr, std::memory_order_relaxed);
  }
  delete this;
  return 0;
}

// The referent's count is raised under the lock its last Release needs,
// so it is raised from at least 1.
NS_IMETHODIMP nsWeakReference::QueryReferent(REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsISupports* referent;
  {
    std::lock_guard<std::mutex> lock(mLock);
    nsSupportsWeakReference* live = mReferent.load(std::memory_order_relaxed);
    if (!live) return NS_ERROR_NULL_POINTER;
    referent = static_cast<nsISupportsWeakReference*>(live);
    referent->AddRef();
  }
  // The query runs outside the lock: a referent's query may resolve weak
  // references of its own.
  nsresult rv = referent->QueryInterface(aIID, aResult);
  referent->Release();
  return rv;
}

bool ns_impl::CanTryAddRef(nsIWeakReference* aWeak, nsISupports* aInterface) {
  auto* weak = dynamic_cast<nsWeakReference*>(aWeak);
  if (!weak || !aInterface) return false;
  std::lock_guard<std::mutex> lock(weak->mLock);
  nsSupportsWeakReference* referent = weak->mReferent.load(std::memory_order_relaxed);
  if (!referent) return false;
  // One complete object: its interfaces share the count the referent's
  // last Release guards.
  return dynamic_cast<const void*>(aInterface) ==
         dynamic_cast<const void*>(static_cast<nsISupportsWeakReference*>(referent));
}

bool ns_impl::TryAddRef(nsIWeakReference* aWeak, nsISupports* aInterface) {
  auto* weak = static_cast<nsWeakReference*>(aWeak);
  std::lock_guard<std::mutex> lock(weak->mLock);
  if (!weak->mReferent.load(std::memory_order_relaxed)) return false;
  aInterface->AddRef();
  return true;
}

const ns_impl::WeakLiveness* ns_impl::CanHoldWeakly(nsIWeakReference* aWeak, nsISupports* aInterface) {
  auto* weak = dynamic_cast<nsWeakReference*>(aWeak);
  if (!weak || !aInterface) return nullptr;
  HoldsFenced();  // registers with the kernel before any hold relies on it
  std::lock_guard<std::mutex> lock(weak->mLock);
  nsSupportsWeakReference* referent = weak->mReferent.load(std::memory_order_relaxed);
  if (!referent || dynamic_cast<const void*>(aInterface) !=
                       dynamic_cast<const void*>(static_cast<nsISupportsWeakReference*>(referent)))
    return nullptr;
  weak->mHoldable.store(true, std::memory_order_relaxed);
  return &weak->mReferent;
}

unsigned nsWeakReference::CutOff() {
  nsSupportsWeakReference* referent = mReferent.load(std::memory_order_relaxed);
  mReferent.store(nullptr, std::memory_order_seq_cst);
  if (!referent || !mHoldable.load(std::memory_order_relaxed)) return 0;
  // A thread that starts a walk after this finds the referent cut off.
  FullFence();
  bool walking = false;
  for (HoldRecord* record = gHoldRecords.load(std::memory_order_acquire); record && !walking; record = record->mNext)
    walking = record->mDepth.load(std::memory_order_seq_cst) != 0;
  if (!walking) return 0;
  std::lock_guard<std::mutex> claims(gClaimLock);
  ReleaserBarrier();
  // Mark every slot holding this, then see which holders are still there:
  // one still there will see the mark when it drops; one gone may have
  // seen it or not, and the mark tells which.
  ns_impl::WeakHolder::Slot* marked[32];
  unsigned count = 0;
  unsigned held = 0;
  auto settle = [&] {
    ReleaserBarrier();
    for (unsigned i = 0; i < count; ++i) {
      if (marked[i]->mHeld.load(std::memory_order_seq_cst) == this) {
        ++held;
        continue;
      }
      nsIWeakReference* expected = this;
      if (!marked[i]->mOwned.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) ++held;
    }
    count = 0;
  };
  for (HoldRecord* record = gHoldRecords.load(std::memory_order_acquire); record; record = record->mNext) {
    for (auto& slot : record->mSlots) {
      if (slot.mHeld.load(std::memory_order_seq_cst) != this) continue;
      slot.mOwned.store(this, std::memory_order_seq_cst);
      marked[count++] = &slot;
      if (count == std::size(marked)) settle();
    }
  }
  if (count) settle();
  return held;
}

void ns_impl::WeakHolder::Enter() {
  mEntered = true;
  ThreadHolds& holds = tHolds;
  if (holds.mEnded) return;
  if (!holds.mRecord) holds.mRecord = TakeHoldRecord();
  HoldRecord* record = holds.mRecord;
  mDepth = &record->mDepth;
  unsigned depth = mDepth->load(std::memory_order_relaxed);
  if (depth < kHoldDepth) mSlot = &record->mSlots[depth];
  StoreThenFence(*mDepth, depth + 1);
  mFenced = HoldsFenced();
}

void ns_impl::WeakHolder::Leave() {
  if (mDepth) mDepth->store(mDepth->load(std::memory_order_relaxed) - 1, std::memory_order_release);
}

bool ns_impl::WeakHolder::HoldFenced(nsIWeakReference* aWeak, const WeakLiveness* aAlive, nsISupports* aInterface) {
  if (!mSlot) {
    if (!TryAddRef(aWeak, aInterface)) return false;
    mInterface = aInterface;
    return true;
  }
  mInterface = aInterface;
  mWeak = aWeak;
  mSlot->mHeld.store(aWeak, std::memory_order_seq_cst);
  if (aAlive->load(std::memory_order_seq_cst)) return true;
  DropFenced();
  return false;
}

void ns_impl::WeakHolder::DropFenced() {
  if (!mSlot) {
    nsISupports* held = mInterface;
    mInterface = nullptr;
    held->Release();
    return;
  }
  mSlot->mHeld.store(nullptr, std::memory_order_seq_cst);
  if (mSlot->mOwned.load(std::memory_order_seq_cst)) Claim();
  mInterface = nullptr;
}

// A last Release made this hold a reference. The mark names the weak
// reference: one left for an earlier hold of this slot is not ours.
void ns_impl::WeakHolder::Claim() {
  nsIWeakReference* expected = mWeak;
  if (mSlot->mOwned.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) mInterface->Release();
}

nsrefcnt ns_impl::DropReference(nsSupportsWeakReference* aObject, nsAutoRefCnt& aCount) {
  nsrefcnt count;
  if (aCount.DecrementUnlessLast(&count)) return count;
  // Only a weak reference can bring back another holder; with none
  // attached the caller's reference is the only one.
  if (!aObject->mProxy.load(std::memory_order_acquire)) return --aCount;
  std::lock_guard<std::mutex> lock(WeakLockOf(aObject));
  count = --aCount;
  if (count == 0) {
    if (nsWeakReference* proxy = aObject->mProxy.load(std::memory_order_relaxed)) {
      // A holder still using the object now holds a reference: the object
      // stays, reachable as before.
      if (unsigned held = proxy->CutOff()) {
        proxy->mReferent.store(aObject, std::memory_order_release);
        for (unsigned i = 0; i < held; ++i) count = ++aCount;
        return count;
      }
    }
    aObject->mProxy.store(nullptr, std::memory_order_release);
  }
  return count;
}

NS_IMETHODIMP nsSupportsWeakReference::GetWeakReference(nsIWeakReference** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::lock_guard<std::mutex> lock(WeakLockOf(this));
  nsWeakReference* proxy = mProxy.load(std::memory_order_relaxed);
  if (!proxy) {
    proxy = new nsWeakReference(this);
    mProxy.store(proxy, std::memory_order_release);
  }
  proxy->AddRef();
  *aResult = proxy;
  return NS_OK;
}

void nsSupportsWeakReference::ClearWeakReferences() {
  std::lock_guard<std::mutex> lock(WeakLockOf(this));
  if (nsWeakReference* proxy = mProxy.load(std::memory_order_relaxed)) {
    // Holders still using this object keep it as references of their own.
    unsigned held = proxy->CutOff();
    for (unsigned i = 0; i < held; ++i) static_cast<nsISupportsWeakReference*>(this)->AddRef();
  }
  mProxy.store(nullptr, std::memory_order_release);
}

bool nsSupportsWeakReference::HasWeakReferences() const {
  return mProxy.load(std::memory_order_acquire) != nullptr;
}

// The last Release has cut the weak reference off already; one still
// attached means the object was destroyed some other way, and a resolver
// may have had it meanwhile.
nsSupportsWeakReference::~nsSupportsWeakReference() {
  if (!HasWeakReferences()) return;
  NS_ASSERTION(false, "object destroyed with its weak reference attached: count it through NS_IMPL_RELEASE");
  ClearWeakReferences();
}

nsresult NS_GetWeakReference(nsISupports* aObject, nsIWeakReference** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!aObject) return NS_ERROR_NULL_POINTER;
  void* raw = nullptr;
  nsresult rv = aObject->QueryInterface(NS_GET_IID(nsISupportsWeakReference), &raw);
  if (NS_FAILED(rv)) return rv;
  auto* supports = static_cast<nsISupportsWeakReference*>(raw);
  rv = supports->GetWeakReference(aResult);
  supports->Release();
  return rv;
}

nsresult nsGetWeakReference::operator()(const nsIID& aIID, void** aResult) const {
  *aResult = nullptr;
  nsIWeakReference* weak = nullptr;
  nsresult rv = NS_GetWeakReference(mObject, &weak);
  if (NS_SUCCEEDED(rv)) {
    rv = weak->QueryInterface(aIID, aResult);
    weak->Release();
  }
  if (NS_FAILED(rv)) *aResult = nullptr;
  if (mErrorPtr) *mErrorPtr = rv;
  return rv;
}
