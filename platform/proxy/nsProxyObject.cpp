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

// The weak table: an entry lives exactly as long as its proxy.
struct ProxyTable {
  std::mutex mutex;
  std::unordered_map<ProxyKey, nsProxyObject*, ProxyKeyHash> proxies;
};
ProxyTable& Proxies() {
  static ProxyTable* table = new ProxyTable();
  return *table;
}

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

const nsProxyRegistration* nsProxyRegistration::Find(const nsIID& aIID) {
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it)
    if ((*it)->IID().Equals(aIID)) return *it;
  return nullptr;
}

nsProxyObject::nsProxyObject(const nsProxyInit& aInit)
    : mReal(aInit.mReal),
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

bool nsProxyObject::TryAddRef() {
  nsrefcnt count = mRefCnt.load(std::memory_order_relaxed);
  while (count != 0) {
    if (mRefCnt.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

nsrefcnt nsProxyObject::ProxyRelease() {
  nsrefcnt count = mRefCnt.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count != 0) return count;
  {
    // A lookup that raced with the last release found the count at zero
    // and may already have put a fresh proxy under the same key.
    ProxyTable& table = Proxies();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.proxies.find(KeyOf(this));
    if (it != table.proxies.end() && it->second == this) table.proxies.erase(it);
  }
  delete this;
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
  nsCOMPtr<nsISupports> identity = do_QueryInterface(aObject);
  if (!identity) return NS_NOINTERFACE;
  // A live proxy is found by identity alone: the forwarding class and the
  // interface are looked for only when a proxy has to be made, which
  // keeps a lookup per call (what most callers do) cheap.
  nsCOMPtr<nsISupports> real;

  // The references here are dropped only after the lock: dropping a
  // proxy (a proxy may be proxied) takes it.
  ProxyTable& table = Proxies();
  std::unique_lock<std::mutex> lock(table.mutex);
  ProxyKey key{identity.get(), aQueue, aFlags, aIID};
  auto it = table.proxies.find(key);
  if (it != table.proxies.end() && it->second->TryAddRef()) {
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
    *aResult = it->second->InterfacePointer();
    return NS_OK;
  }
  nsProxyInit init{real.get(), identity.get(), aQueue, aFlags, cls};
  nsProxyObject* proxy = cls->GetFactory()(init);
  if (!proxy) return NS_ERROR_OUT_OF_MEMORY;
  proxy->ProxyAddRef();
  table.proxies.insert_or_assign(key, proxy);
  *aResult = proxy->InterfacePointer();
  return NS_OK;
}

}  // namespace ns_proxy
