#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "nsProxyDecl.h"
#include "nsProxyRelease.h"

#define OV_LOG_MODULE "proxy"

namespace ns_proxy {

namespace {

// Both tables are never destroyed: proxies and registrations of other
// libraries may still go away while the process exits.
struct ClassTable {
  ClassTable() {
    for (size_t i = 0; i < kPlatformProxyClassCount; ++i) {
      const nsProxyClassEntry& c = kPlatformProxyClasses[i];
      entries.push_back(new nsProxyRegistration(c.mIID, c.mName, c.mFactory, nsProxyRegistration::Listed{}));
    }
  }
  std::mutex mutex;
  std::vector<const nsProxyRegistration*> entries;  // oldest first
  // Every library table registered so far with its registrations, which
  // outlive their table's unregistering: a lookup may still hold one.
  std::vector<std::pair<const nsProxyClassEntry* const*, std::vector<const nsProxyRegistration*>>> tables;
};
ClassTable& Classes() {
  static ClassTable* table = new ClassTable();
  return *table;
}

struct ProxyKey {
  const void* mIdentity;
  const void* mQueue;
  PRInt32 mFlags;
  nsIID mIID;
  bool operator==(const ProxyKey& aOther) const {
    return mIdentity == aOther.mIdentity && mQueue == aOther.mQueue && mFlags == aOther.mFlags &&
           mIID.Equals(aOther.mIID);
  }
};
struct ProxyKeyHash {
  size_t operator()(const ProxyKey& aKey) const noexcept {
    size_t h = nsIDHash()(aKey.mIID);
    h ^= std::hash<const void*>()(aKey.mIdentity) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= std::hash<const void*>()(aKey.mQueue) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h ^ size_t(aKey.mFlags);
  }
};

// The weak table: an entry lives exactly as long as its proxy (a dying
// proxy takes its entry out under the lock before it is freed).
struct ProxyTable {
  std::mutex mutex;
  std::unordered_map<ProxyKey, nsProxyObject*, ProxyKeyHash> proxies;
};
ProxyTable& Proxies() {
  static ProxyTable* table = new ProxyTable();
  return *table;
}

// Each thread's last hit, for callers that look a proxy up per call. It
// pins the proxy's count, not the proxy, so it is tried without a lock:
// a count above zero means the proxy lives, and with it the object and
// the queue it holds, so pointers equal to those are still the same
// objects (nothing else can be at their addresses); a count at zero sends
// the lookup to the table.
struct LastHit {
  const void* mObject = nullptr;
  const void* mQueue = nullptr;
  PRInt32 mFlags = 0;
  nsIID mIID{};
  nsProxyLife* mLife = nullptr;  // pinned
  void* mInterface = nullptr;    // valid while the count is above zero

  LastHit() = default;
  LastHit(const LastHit&) = delete;
  LastHit& operator=(const LastHit&) = delete;
  ~LastHit() {
    if (mLife) mLife->Unpin();
  }
  // aProxy is held by the caller.
  void Remember(const void* aObject, const void* aQueue, PRInt32 aFlags, const nsIID& aIID,
                nsProxyObject* aProxy) {
    nsProxyLife* old = mLife;
    aProxy->Life()->Pin();
    mObject = aObject;
    mQueue = aQueue;
    mFlags = aFlags;
    mIID = aIID;
    mLife = aProxy->Life();
    mInterface = aProxy->InterfacePointer();
    if (old) old->Unpin();
  }
};
thread_local LastHit tLastHit;
// One look at the thread's storage per lookup: the compiler would ask for
// its address again at each use of a reference to it.
[[gnu::noinline]] LastHit* ThisThreadsLastHit() { return &tLastHit; }

ProxyKey KeyOf(const nsProxyObject* aProxy) {
  return ProxyKey{aProxy->Identity(), aProxy->DestQueue(), aProxy->Flags(), aProxy->IID()};
}

void LogError(const void* aObject, const char* aFormat, const char* aA, const char* aB,
              unsigned aValue) {
  NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, aObject, 3, aFormat, aA, aB, aValue);
}

}  // namespace

nsProxyRegistration::nsProxyRegistration(const nsIID& aIID, const char* aName, Factory aFactory)
    : mIID(aIID), mName(aName), mFactory(aFactory) {
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.entries.push_back(this);
}

nsProxyRegistration::~nsProxyRegistration() {
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = std::find(table.entries.begin(), table.entries.end(), this);
  if (it != table.entries.end()) table.entries.erase(it);
}

void RegisterProxyClasses(const nsProxyClassEntry* const* aTable, size_t aCount) {
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto known = std::find_if(table.tables.begin(), table.tables.end(),
                            [aTable](const auto& aKnown) { return aKnown.first == aTable; });
  if (known == table.tables.end()) {
    std::vector<const nsProxyRegistration*> made;
    for (size_t i = 0; i < aCount; ++i)
      made.push_back(new nsProxyRegistration(aTable[i]->mIID, aTable[i]->mName, aTable[i]->mFactory,
                                             nsProxyRegistration::Listed{}));
    known = table.tables.emplace(table.tables.end(), aTable, std::move(made));
  } else if (!known->second.empty() &&
             std::find(table.entries.begin(), table.entries.end(), known->second.front()) != table.entries.end()) {
    return;  // in force already
  }
  table.entries.insert(table.entries.end(), known->second.begin(), known->second.end());
}

void UnregisterProxyClasses(const nsProxyClassEntry* const* aTable) {
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (const auto& known : table.tables) {
    if (known.first != aTable) continue;
    std::erase_if(table.entries, [&known](const nsProxyRegistration* aEntry) {
      return std::find(known.second.begin(), known.second.end(), aEntry) != known.second.end();
    });
  }
}

const nsProxyRegistration* nsProxyRegistration::Find(const nsIID& aIID) {
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it)
    if ((*it)->IID().Equals(aIID)) return *it;
  return nullptr;
}

nsProxyObject::nsProxyObject(const nsProxyInit& aInit)
    : mLife(new nsProxyLife()),
      mReal(aInit.mReal),
      mIdentity(aInit.mIdentity),
      mDestQueue(aInit.mQueue),
      mFlags(aInit.mFlags),
      mIID(aInit.mClass->IID()),
      mName(aInit.mClass->Name()) {
  mReal->AddRef();
}

nsProxyObject::~nsProxyObject() {
  // Objects proxied to a thread are often not safe to release anywhere else.
  NS_ProxyRelease(mDestQueue, mReal);
}

void nsProxyLife::Unpin() {
  if (mPins.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

nsrefcnt nsProxyObject::ProxyRelease() {
  nsrefcnt count = mLife->mCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count != 0) return count;
  {
    // A lookup that raced with the last release found the count at zero
    // and may already have put a fresh proxy under the same key.
    ProxyTable& table = Proxies();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.proxies.find(KeyOf(this));
    if (it != table.proxies.end() && it->second == this) table.proxies.erase(it);
  }
  nsProxyLife* life = mLife;
  delete this;
  life->Unpin();
  return 0;
}

bool nsProxyObject::CallsDirectly() const {
  if (mFlags & PROXY_ALWAYS) return false;
  PRBool onTarget = PR_FALSE;
  mDestQueue->IsOnCurrentThread(&onTarget);
  return onTarget;
}

nsresult nsProxyObject::PostAsync(PLEvent* aEvent, const char* aMethod) {
  nsresult rv = mDestQueue->PostEvent(aEvent);
  if (NS_FAILED(rv)) {
    LogError(this, "asynchronous call %s::%s could not be posted, result is 0x%08x", mName, aMethod,
             rv);
    PL_DestroyEvent(aEvent);
  }
  return rv;
}

void nsProxySyncEvent::Finished(PLEvent* aEvent) {
  reinterpret_cast<nsProxySyncEvent*>(aEvent)->mFinished = true;
}

nsresult nsProxyObject::RunSync(PLEvent* aEvent, const char* aMethod) {
  PRBool onTarget = PR_FALSE;
  mDestQueue->IsOnCurrentThread(&onTarget);
  nsresult rv;
  if (!onTarget) {
    // The queue serves the caller's own queue while it waits.
    rv = mDestQueue->PostSynchronousEvent(aEvent, nullptr);
  } else {
    // PROXY_ALWAYS on the target thread: the call waits behind what is
    // already queued, as it would from any other thread.
    auto* call = reinterpret_cast<nsProxySyncEvent*>(aEvent);
    rv = mDestQueue->PostEvent(aEvent);
    while (NS_SUCCEEDED(rv) && !call->mFinished) {
      PLEvent* next = nullptr;
      if (NS_FAILED(mDestQueue->WaitForEvent(&next)) || !next) {
        // Cannot happen while the call is queued; never leave it behind
        // pointing at this stack frame.
        mDestQueue->RevokeEvents(aEvent->owner);
        break;
      }
      mDestQueue->HandleEvent(next);
    }
    if (NS_SUCCEEDED(rv) && !call->mRan) rv = NS_ERROR_ABORT;
  }
  if (NS_FAILED(rv))
    LogError(this, "synchronous call %s::%s did not run, result is 0x%08x", mName, aMethod, rv);
  return rv;
}

nsresult nsProxyObject::RefuseAsync(const char* aMethod, unsigned aArgIndex, nsresult aWhy) const {
  const char* what = aWhy == NS_ERROR_PROXY_INVALID_IN_PARAMETER
                         ? "asynchronous call %s::%s refused: argument %u points at data of unknown "
                           "size"
                         : "asynchronous call %s::%s refused: argument %u is an out parameter";
  LogError(this, what, mName, aMethod, aArgIndex + 1);
  return aWhy;
}

nsresult nsProxyObject::Get(nsIEventQueue* aQueue, REFNSIID aIID, nsISupports* aObject, PRInt32 aFlags,
                            void** aResult) {
  *aResult = nullptr;
  LastHit& last = *ThisThreadsLastHit();
  if (last.mLife && last.mObject == aObject && last.mQueue == aQueue && last.mFlags == aFlags &&
      last.mIID.Equals(aIID) && last.mLife->TryAddRef()) {
    *aResult = last.mInterface;
    return NS_OK;
  }
  return GetFromTable(aQueue, aIID, aObject, aFlags, aResult);
}

nsresult nsProxyObject::GetFromTable(nsIEventQueue* aQueue, REFNSIID aIID, nsISupports* aObject,
                                     PRInt32 aFlags, void** aResult) {
  LastHit& last = *ThisThreadsLastHit();
  // aProxy is held here.
  auto remember = [&](nsProxyObject* aProxy) {
    if (aProxy->RealObject() == aObject) last.Remember(aObject, aQueue, aFlags, aIID, aProxy);
  };
  nsCOMPtr<nsISupports> identity = do_QueryInterface(aObject);
  if (!identity) return NS_NOINTERFACE;
  // A live proxy is found by identity alone: the forwarding class and the
  // interface are looked for only when a proxy has to be made, which
  // keeps a lookup per call (what most callers do) cheap.
  nsCOMPtr<nsISupports> real;

  // Declared after the references, so they are dropped after the lock is
  // let go: dropping a proxy (a proxy may be proxied) takes it.
  ProxyTable& table = Proxies();
  std::unique_lock<std::mutex> lock(table.mutex);
  ProxyKey key{identity.get(), aQueue, aFlags, aIID};
  auto it = table.proxies.find(key);
  if (it != table.proxies.end() && it->second->TryAddRef()) {
    remember(it->second);
    *aResult = it->second->InterfacePointer();
    return NS_OK;
  }
  // The object's QueryInterface may do anything, lookups of proxies too.
  lock.unlock();
  const nsProxyRegistration* cls = nsProxyRegistration::Find(aIID);
  if (!cls) {
    char iid[nsID::kStringLength + 1];
    aIID.ToProvidedString(iid);
    NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, aObject, 3,
                          "no proxy forwarding class is declared for interface %s", iid);
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  nsresult rv = aObject->QueryInterface(aIID, getter_AddRefs(real));
  if (NS_FAILED(rv)) return rv;
  lock.lock();
  it = table.proxies.find(key);
  if (it != table.proxies.end() && it->second->TryAddRef()) {
    remember(it->second);
    *aResult = it->second->InterfacePointer();
    return NS_OK;
  }
  nsProxyInit init{real.get(), identity.get(), aQueue, aFlags, cls};
  nsProxyObject* proxy = cls->GetFactory()(init);
  if (!proxy) return NS_ERROR_OUT_OF_MEMORY;
  proxy->ProxyAddRef();
  table.proxies.insert_or_assign(key, proxy);
  remember(proxy);
  *aResult = proxy->InterfacePointer();
  return NS_OK;
}

}  // namespace ns_proxy
