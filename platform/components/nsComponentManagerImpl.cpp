/*
 * Keeps class entries in tables keyed by CID and contract ID and turns requests into objects: a
 * lookup under mLock finds the entry, and its factory then does the building with the lock
 * released. Plain instance requests end there; service requests pass through GetServiceFromEntry,
 * which marks the entry, builds the object and wakes the threads that waited for it. Registration
 * fills the tables, directly or through modules loaded from shared libraries that call back into
 * the registrar. Because of such callbacks mLock, which is not recursive, must be free whenever a
 * factory, module or service runs real work. Shutdown empties it all and bars later registrations
 * and constructions.
 */
#include "nsComponentManagerImpl.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>

#include "../threads/nsEventQueue.h"
#include "../threads/nsEventQueueService.h"
#include "nsEnumeratorUtils.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsSupportsPrimitives.h"

#if __has_include("nsIFile.h")
#include "nsIFile.h"
// Without that header, AutoRegister and AutoUnregister still accept null but answer
// NS_ERROR_NOT_IMPLEMENTED for a real file.
#define OV_HAVE_NSIFILE 1
#endif

#define OV_LOG_MODULE "components"

namespace {
std::atomic<nsComponentManagerImpl*> gManager{nullptr};
}  // namespace

// The acquire load pairs with the release store in SetRunning, so a thread that sees the pointer
// also sees the writes made before it was published.
nsComponentManagerImpl* nsComponentManagerImpl::Get() { return gManager.load(std::memory_order_acquire); }

void nsComponentManagerImpl::SetRunning(nsComponentManagerImpl* aManager) {
  gManager.store(aManager, std::memory_order_release);
}

NS_IMPL_ISUPPORTS(nsComponentManagerImpl, nsIComponentManager, nsIComponentRegistrar, nsIServiceManager)

nsComponentManagerImpl::nsComponentManagerImpl() = default;

// If Shutdown ran before, this second run finds the service list, tables, modules and libraries
// already empty.
nsComponentManagerImpl::~nsComponentManagerImpl() { Shutdown(); }

// Needs mLock held. The shared pointer returned keeps the entry alive after the lock is dropped,
// even if the class is unregistered meanwhile.
nsComponentManagerImpl::EntryPtr nsComponentManagerImpl::FindByCID(const nsCID& aCID) const {
  auto it = mByCID.find(aCID);
  return it == mByCID.end() ? nullptr : it->second;
}

nsComponentManagerImpl::EntryPtr nsComponentManagerImpl::FindByContractID(const char* aContractID) const {
  // StringHash and std::equal_to<> are transparent, so the lookup builds no std::string. Callers
  // have ruled out null, which a string_view cannot take.
  auto it = mByContractID.find(std::string_view(aContractID));
  return it == mByContractID.end() ? nullptr : it->second;
}

// ---- nsIComponentManager ----

NS_IMETHODIMP nsComponentManagerImpl::GetClassObject(REFNSCID aClass, REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // Holds its own reference, taken under the lock, so that an UnregisterFactory on another thread
  // cannot destroy the factory during the call made after unlocking.
  nsCOMPtr<nsIFactory> factory;
  {
    std::lock_guard<std::mutex> lock(mLock);
    EntryPtr entry = FindByCID(aClass);
    if (!entry) return NS_ERROR_FACTORY_NOT_REGISTERED;
    factory = entry->mFactory;
  }
  return factory->QueryInterface(aIID, aResult);
}

NS_IMETHODIMP nsComponentManagerImpl::GetClassObjectByContractID(const char* aContractID, REFNSIID aIID,
                                                                void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG_POINTER(aContractID);
  nsCOMPtr<nsIFactory> factory;
  {
    std::lock_guard<std::mutex> lock(mLock);
    EntryPtr entry = FindByContractID(aContractID);
    if (!entry) return NS_ERROR_FACTORY_NOT_REGISTERED;
    factory = entry->mFactory;
  }
  return factory->QueryInterface(aIID, aResult);
}

NS_IMETHODIMP nsComponentManagerImpl::CreateInstance(REFNSCID aClass, nsISupports* aOuter, REFNSIID aIID,
                                                    void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // No component of this platform can be aggregated; refuse before any
  // factory gets the chance to build a half-usable object.
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<nsIFactory> factory;
  {
    std::lock_guard<std::mutex> lock(mLock);
    EntryPtr entry = FindByCID(aClass);
    if (!entry) return NS_ERROR_FACTORY_NOT_REGISTERED;
    factory = entry->mFactory;
  }
  nsresult rv = factory->CreateInstance(nullptr, aIID, aResult);
  // A factory may have written to the result before it failed; callers get null along with the
  // error.
  if (NS_FAILED(rv)) *aResult = nullptr;
  return rv;
}

NS_IMETHODIMP nsComponentManagerImpl::CreateInstanceByContractID(const char* aContractID, nsISupports* aOuter,
                                                                REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG_POINTER(aContractID);
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<nsIFactory> factory;
  {
    std::lock_guard<std::mutex> lock(mLock);
    EntryPtr entry = FindByContractID(aContractID);
    if (!entry) return NS_ERROR_FACTORY_NOT_REGISTERED;
    factory = entry->mFactory;
  }
  nsresult rv = factory->CreateInstance(nullptr, aIID, aResult);
  if (NS_FAILED(rv)) *aResult = nullptr;
  return rv;
}

// ---- nsIServiceManager ----

// A waiting thread would deadlock when the thread constructing aEntry is
// (transitively) waiting for a service this thread is constructing, or is
// blocked in a synchronous call that this thread is handling right now.
bool nsComponentManagerImpl::WaitWouldDeadlock(const Entry& aEntry) const {
  const std::thread::id self = std::this_thread::get_id();
  // Follows the chain from entry to constructing thread to the entry that thread waits for. Say
  // this thread constructs A and now asks for B, while thread 2 constructs B and waits for A: B
  // leads to thread 2, its wait leads to A, and A's constructor is this thread, so the answer is
  // true.
  const Entry* current = &aEntry;
  for (size_t hops = 0; current && current->mState == ServiceState::kConstructing; ++hops) {
    if (current->mConstructor == self) return true;
    // A thread blocked in a synchronous call has no record in mWaiting for that, so following the
    // waits alone would miss this case.
    if (nsEventQueue::IsHandlingSyncCallOf(current->mConstructor)) return true;
    // Bounds the walk by the number of waiting threads: with two of them it gives up when hops
    // reaches 3, on the fourth entry looked at.
    if (hops > mWaiting.size()) break;  // a cycle not through us; its members fail themselves
    // Only the innermost wait counts, since it is the one holding the thread up. A constructor
    // without a record is not waiting for any service, so the chain ends there.
    auto it = mWaiting.find(current->mConstructor);
    current = it == mWaiting.end() || it->second.empty() ? nullptr : it->second.back().mEntry;
  }
  return false;
}

namespace {
// Wakes a thread that serves its queue while it waits for a construction.
struct WakeEvent {
  // Must stay the first member: Destroy casts the PLEvent pointer straight back to the WakeEvent
  // it has to delete.
  PLEvent base;
  // There is nothing to do: the arrival of the event is enough to bring the waiter out of
  // WaitForEvent and back to its state check.
  static void* Handle(PLEvent*) { return nullptr; }
  static void Destroy(PLEvent* aEvent) { delete reinterpret_cast<WakeEvent*>(aEvent); }
};

void PostWake(nsEventQueue* aQueue) {
  auto* event = new WakeEvent();
  PL_InitEvent(&event->base, nullptr, WakeEvent::Handle, WakeEvent::Destroy);
  // An event the queue refused still belongs to this function, so it is destroyed here. The waiter
  // is not stranded, as it falls back to mConstructed when its queue stops.
  if (NS_FAILED(aQueue->PostEvent(&event->base))) PL_DestroyEvent(&event->base);
}
}  // namespace

// A thread with an event queue keeps handling it while it waits: the
// construction it waits for may itself wait for this thread's queue (a
// synchronous proxy call from a constructor, say).
void nsComponentManagerImpl::WaitForConstruction(std::unique_lock<std::mutex>& aLock, const EntryPtr& aEntry) {
  const std::thread::id self = std::this_thread::get_id();
  // Null for a thread without a queue, which then sleeps on mConstructed alone.
  nsRefPtr<nsEventQueue> queue = nsEventQueueService::CurrentThreadQueue();
  std::vector<Waiter>& waits = mWaiting[self];
  // Recorded before the lock is first released, so that WaitWouldDeadlock on other threads can
  // follow this wait and QueuesWaitingFor can find the queue to wake.
  waits.push_back(Waiter{aEntry.get(), queue});
  bool serving = queue != nullptr;
  // Rechecked on each round, because the event just handled may have nothing to do with this
  // construction and a condition variable can wake without cause.
  while (aEntry->mState == ServiceState::kConstructing) {
    if (!serving) {
      mConstructed.wait(aLock);
      continue;
    }
    // Event handlers may call the manager, so the lock cannot be held here. A construction that
    // ends right after this unlock is not missed: its wake event stays in the queue until
    // WaitForEvent fetches it.
    aLock.unlock();
    PLEvent* event = nullptr;
    // Fails once the queue stops accepting and is empty: wait plainly then.
    if (NS_SUCCEEDED(queue->WaitForEvent(&event)) && event) {
      PL_HandleEvent(event);
    } else {
      serving = false;
    }
    aLock.lock();
  }
  // Nested waits (from events handled above) have popped their own records,
  // but the table may have rehashed meanwhile.
  std::vector<Waiter>& mine = mWaiting[self];
  mine.pop_back();
  // Drops empty lists so that mWaiting.size(), the bound used in WaitWouldDeadlock, counts just
  // the threads that really wait.
  if (mine.empty()) mWaiting.erase(self);
}

// Called with the lock held, as aEntry leaves kConstructing: the queues of
// threads waiting for it, to wake after unlocking.
std::vector<nsRefPtr<nsEventQueue>> nsComponentManagerImpl::QueuesWaitingFor(const Entry* aEntry) const {
  std::vector<nsRefPtr<nsEventQueue>> queues;
  for (const auto& [thread, waits] : mWaiting) {
    // A thread whose outer wait is for aEntry but whose innermost is for another needs no wake: it
    // is inside an event handler, and it checks aEntry's state again once that handler returns.
    if (!waits.empty() && waits.back().mEntry == aEntry && waits.back().mQueue)
      queues.push_back(waits.back().mQueue);
  }
  return queues;
}

// Takes the lock held and returns with it released on every path, so callers must not touch the
// tables afterwards. An entry goes from kNone to kConstructing, then to kReady, or back to kNone
// when construction fails. The loop exists for waiters, which look at the state afresh after each
// wait.
nsresult nsComponentManagerImpl::GetServiceFromEntry(std::unique_lock<std::mutex>& aLock, const EntryPtr& aEntry,
                                                    REFNSIID aIID, void** aResult) {
  for (;;) {
    if (aEntry->mState == ServiceState::kReady) {
      nsCOMPtr<nsISupports> service = aEntry->mService;
      aLock.unlock();
      return service->QueryInterface(aIID, aResult);
    }
    if (aEntry->mState == ServiceState::kConstructing) {
      if (WaitWouldDeadlock(*aEntry)) {
        std::string name = aEntry->mContractID.empty() ? aEntry->mCID.ToString() : aEntry->mContractID;
        aLock.unlock();
        NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, this, 3,
                              "service %s requested again while it is being constructed", name.c_str());
        return NS_ERROR_NOT_AVAILABLE;
      }
      WaitForConstruction(aLock, aEntry);
      continue;  // ready now, or the construction failed and we may try ourselves
    }
    // Reached only in kNone. A service that is ready is still handed out during shutdown or after
    // its class was unregistered; just a new construction is refused. The mRemoved test matters to
    // a thread that found the entry earlier and waited, since UnregisterFactory has emptied
    // mFactory by then.
    if (mShuttingDown || aEntry->mRemoved) {
      aLock.unlock();
      return NS_ERROR_NOT_AVAILABLE;
    }

    // Both fields are set before the lock is released: the state makes other requesters wait, and
    // the thread id lets WaitWouldDeadlock recognise a request that comes back to its own
    // constructor.
    aEntry->mState = ServiceState::kConstructing;
    aEntry->mConstructor = std::this_thread::get_id();
    // A separate reference, since UnregisterFactory may take mFactory out of the entry while the
    // constructor runs.
    nsCOMPtr<nsIFactory> factory = aEntry->mFactory;
    aLock.unlock();

    // Made as nsISupports: a first caller asking for an interface the
    // service lacks must not cost the service its one construction.
    void* raw = nullptr;
    nsresult rv = factory->CreateInstance(nullptr, NS_GET_IID(nsISupports), &raw);
    if (NS_FAILED(rv)) raw = nullptr;
    nsCOMPtr<nsISupports> created = already_AddRefed<nsISupports>(static_cast<nsISupports*>(raw));

    aLock.lock();
    if (created) {
      aEntry->mService = created;
      aEntry->mState = ServiceState::kReady;
      // Appended when construction ends, not when it starts. If A's constructor asks for B, B
      // finishes first and the order is B, A; Shutdown works from the back and so releases A while
      // B still exists.
      mServiceOrder.push_back(aEntry);
    } else {
      // Back to kNone rather than a lasting failure, so a waiter that wakes now, or any later
      // caller, may run the factory again.
      aEntry->mState = ServiceState::kNone;
      // A factory that reports success but delivers no object must not let this call return
      // success with a null result.
      if (NS_SUCCEEDED(rv)) rv = NS_ERROR_FAILURE;
    }
    // Collected while the lock still guards mWaiting; posting happens after the unlock, through
    // references that keep the queues alive.
    std::vector<nsRefPtr<nsEventQueue>> serving = QueuesWaitingFor(aEntry.get());
    aLock.unlock();
    mConstructed.notify_all();
    // Both signals are needed: notify_all reaches threads sleeping on mConstructed, the posted
    // events reach those blocked in their own queue.
    for (const auto& queue : serving) PostWake(queue);
    if (NS_FAILED(rv)) return rv;
    // If the service lacks aIID this caller gets the error, yet the service stays ready for the
    // next one.
    return created->QueryInterface(aIID, aResult);
  }
}

NS_IMETHODIMP nsComponentManagerImpl::GetService(REFNSCID aClass, REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  std::unique_lock<std::mutex> lock(mLock);
  EntryPtr entry = FindByCID(aClass);
  if (!entry) return NS_ERROR_FACTORY_NOT_REGISTERED;
  return GetServiceFromEntry(lock, entry, aIID, aResult);
}

NS_IMETHODIMP nsComponentManagerImpl::GetServiceByContractID(const char* aContractID, REFNSIID aIID,
                                                            void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG_POINTER(aContractID);
  std::unique_lock<std::mutex> lock(mLock);
  EntryPtr entry = FindByContractID(aContractID);
  if (!entry) return NS_ERROR_FACTORY_NOT_REGISTERED;
  return GetServiceFromEntry(lock, entry, aIID, aResult);
}

NS_IMETHODIMP nsComponentManagerImpl::IsServiceInstantiated(REFNSCID aClass, REFNSIID aIID, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  nsCOMPtr<nsISupports> service;
  {
    std::lock_guard<std::mutex> lock(mLock);
    EntryPtr entry = FindByCID(aClass);
    if (!entry) return NS_ERROR_FACTORY_NOT_REGISTERED;
    if (entry->mState == ServiceState::kReady) service = entry->mService;
  }
  // A registered class whose service has not been made, or is still under construction, is no
  // error: NS_OK with PR_FALSE. Nothing is constructed or waited for.
  if (!service) return NS_OK;
  void* raw = nullptr;
  if (NS_SUCCEEDED(service->QueryInterface(aIID, &raw))) {
    // QueryInterface was only a probe, so the reference it added is given back at once.
    static_cast<nsISupports*>(raw)->Release();
    *aResult = PR_TRUE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsComponentManagerImpl::IsServiceInstantiatedByContractID(const char* aContractID, REFNSIID aIID,
                                                                       PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  NS_ENSURE_ARG_POINTER(aContractID);
  // Copied out because the lock has to be free before IsServiceInstantiated takes it again. If the
  // class is unregistered in between, that call reports it as not registered.
  nsCID cid;
  {
    std::lock_guard<std::mutex> lock(mLock);
    EntryPtr entry = FindByContractID(aContractID);
    if (!entry) return NS_ERROR_FACTORY_NOT_REGISTERED;
    cid = entry->mCID;
  }
  return IsServiceInstantiated(cid, aIID, aResult);
}

// ---- nsIComponentRegistrar ----

NS_IMETHODIMP nsComponentManagerImpl::RegisterFactory(REFNSCID aClass, const char* aClassName,
                                                     const char* aContractID, nsIFactory* aFactory) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mShuttingDown) return NS_ERROR_NOT_AVAILABLE;
  // Without a factory the call adds a further contract ID to an existing entry, or moves one over
  // from another class. aClassName is ignored here.
  if (!aFactory) {
    // A contract ID alone names an already registered class.
    NS_ENSURE_ARG_POINTER(aContractID);
    EntryPtr entry = FindByCID(aClass);
    if (!entry) return NS_ERROR_FACTORY_NOT_REGISTERED;
    mByContractID.insert_or_assign(std::string(aContractID), entry);
    return NS_OK;
  }
  // A CID is never silently replaced, unlike a contract ID, where the latest registration wins.
  // The class that loses a contract ID keeps it in mContractID, which is why CIDToContractID
  // checks the map.
  if (mByCID.count(aClass)) return NS_ERROR_FACTORY_EXISTS;
  auto entry = std::make_shared<Entry>();
  entry->mCID = aClass;
  if (aClassName) entry->mDescription = aClassName;
  if (aContractID) entry->mContractID = aContractID;
  entry->mFactory = aFactory;
  mByCID.emplace(aClass, entry);
  if (aContractID && *aContractID) mByContractID.insert_or_assign(std::string(aContractID), entry);
  return NS_OK;
}

NS_IMETHODIMP nsComponentManagerImpl::UnregisterFactory(REFNSCID aClass, nsIFactory* aFactory) {
  nsCOMPtr<nsIFactory> dropped;
  {
    std::lock_guard<std::mutex> lock(mLock);
    EntryPtr entry = FindByCID(aClass);
    // Compares pointers, so the caller must pass the same nsIFactory that was registered; another
    // factory for the same class counts as not registered.
    if (!entry || entry->mFactory.get() != aFactory) return NS_ERROR_FACTORY_NOT_REGISTERED;
    mByCID.erase(aClass);
    // Removes each alias too, not just the contract ID given at registration, so no name can lead
    // to an entry without a factory.
    std::erase_if(mByContractID, [&](const auto& aPair) { return aPair.second == entry; });
    entry->mRemoved = true;
    // The factory goes once the lock is left (its destructor may call back);
    // a service already made stays until shutdown, as its users expect.
    dropped.swap(entry->mFactory);
  }
  return NS_OK;
}

NS_IMETHODIMP nsComponentManagerImpl::IsCIDRegistered(REFNSCID aClass, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::lock_guard<std::mutex> lock(mLock);
  *aResult = mByCID.count(aClass) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsComponentManagerImpl::IsContractIDRegistered(const char* aContractID, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_ARG_POINTER(aContractID);
  std::lock_guard<std::mutex> lock(mLock);
  *aResult = FindByContractID(aContractID) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsComponentManagerImpl::ContractIDToCID(const char* aContractID, nsCID** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG_POINTER(aContractID);
  std::lock_guard<std::mutex> lock(mLock);
  EntryPtr entry = FindByContractID(aContractID);
  if (!entry) return NS_ERROR_FACTORY_NOT_REGISTERED;
  *aResult = static_cast<nsCID*>(nsMemory::Clone(&entry->mCID, sizeof(nsCID)));
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

// The result is a fresh copy made with nsMemory::Clone, terminator included: a contract ID of 3
// characters clones 4 bytes. A class that no contract ID names gives the same error as an unknown
// class.
NS_IMETHODIMP nsComponentManagerImpl::CIDToContractID(REFNSCID aClass, char** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  std::lock_guard<std::mutex> lock(mLock);
  EntryPtr entry = FindByCID(aClass);
  if (!entry) return NS_ERROR_FACTORY_NOT_REGISTERED;
  // Prefer the contract ID it came with, if no later class took it over.
  const std::string* found = nullptr;
  if (!entry->mContractID.empty() && FindByContractID(entry->mContractID.c_str()) == entry) {
    found = &entry->mContractID;
  } else {
    for (const auto& [contractID, named] : mByContractID) {
      // The map has no fixed order, so the smallest name is chosen to keep the answer stable: of
      // "b" and "a", "a" is returned whichever comes first.
      if (named == entry && (!found || contractID < *found)) found = &contractID;
    }
  }
  if (!found) return NS_ERROR_FACTORY_NOT_REGISTERED;
  *aResult = static_cast<char*>(nsMemory::Clone(found->c_str(), found->size() + 1));
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP nsComponentManagerImpl::EnumerateCIDs(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // Snapshot of the keys, so the boxes are built without the lock and later registrations do not
  // disturb the enumeration.
  std::vector<nsCID> cids;
  {
    std::lock_guard<std::mutex> lock(mLock);
    cids.reserve(mByCID.size());
    for (const auto& [cid, entry] : mByCID) cids.push_back(cid);
  }
  std::vector<nsCOMPtr<nsISupports>> elements;
  elements.reserve(cids.size());
  for (const nsCID& cid : cids) {
    nsRefPtr<nsSupportsIDImpl> box = new nsSupportsIDImpl();
    box->SetData(&cid);
    elements.emplace_back(static_cast<nsISupportsID*>(box.get()));
  }
  return NS_NewArrayEnumerator(aResult, std::move(elements));
}

NS_IMETHODIMP nsComponentManagerImpl::EnumerateContractIDs(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  std::vector<nsCString> names;
  {
    std::lock_guard<std::mutex> lock(mLock);
    names.reserve(mByContractID.size());
    for (const auto& [contractID, entry] : mByContractID) names.emplace_back(contractID);
  }
  // Gives callers a repeatable order, which the hash map does not.
  std::sort(names.begin(), names.end());
  std::vector<nsCOMPtr<nsISupports>> elements;
  elements.reserve(names.size());
  for (const nsCString& name : names) {
    nsCOMPtr<nsISupportsCString> box;
    nsresult rv = NS_NewSupportsCString(name, getter_AddRefs(box));
    NS_ENSURE_SUCCESS(rv, rv);
    elements.emplace_back(box.get());
  }
  return NS_NewArrayEnumerator(aResult, std::move(elements));
}

NS_IMETHODIMP nsComponentManagerImpl::AutoRegister(nsIFile* aSpec) {
  if (!aSpec) return NS_OK;  // there is no components directory to scan
#ifdef OV_HAVE_NSIFILE
  nsCString path;
  nsresult rv = aSpec->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  return AutoRegisterLibrary(path.get());
#else
  return NS_ERROR_NOT_IMPLEMENTED;
#endif
}

NS_IMETHODIMP nsComponentManagerImpl::AutoUnregister(nsIFile* aSpec) {
  if (!aSpec) return NS_OK;
#ifdef OV_HAVE_NSIFILE
  nsCString path;
  nsresult rv = aSpec->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  return AutoUnregisterLibrary(path.get());
#else
  return NS_ERROR_NOT_IMPLEMENTED;
#endif
}

// ---- modules and libraries ----

nsComponentManagerImpl::Library* nsComponentManagerImpl::FindLibrary(const std::string& aPath) {
  for (auto& library : mLibraries)
    if (library->mPath == aPath) return library.get();
  return nullptr;
}

nsresult nsComponentManagerImpl::LoadModuleLibrary(const char* aPath, nsIModule** aResult) {
  NS_ENSURE_ARG_POINTER(aPath);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  std::string path(aPath);
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (mShuttingDown) return NS_ERROR_NOT_AVAILABLE;
    // Paths are compared as text, so two spellings of the same file count as two libraries here.
    if (Library* known = FindLibrary(path)) return known->mModule.CopyTo(aResult);
  }

  // RTLD_NOW makes unresolved symbols fail here instead of at some later call; RTLD_LOCAL keeps
  // each library's symbols, NSGetModule among them, out of the lookup of others.
  void* handle = dlopen(aPath, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, this, 3, "cannot load module %s: %s", aPath,
                          dlerror());
    return NS_ERROR_FACTORY_NOT_LOADED;
  }
  auto getModule = reinterpret_cast<nsGetModuleProc>(dlsym(handle, "NSGetModule"));
  if (!getModule) {
    NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, this, 3, "module %s has no NSGetModule", aPath);
    dlclose(handle);
    return NS_ERROR_FACTORY_NOT_LOADED;
  }
  nsCOMPtr<nsIModule> module;
  // Runs without the lock, as the module is handed this manager and may call it. That leaves room
  // for another thread to load the same path, hence the second FindLibrary below.
  nsresult rv = getModule(this, nullptr, getter_AddRefs(module));
  if (NS_FAILED(rv) || !module) {
    NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, this, 3, "NSGetModule of %s failed: 0x%08x",
                          aPath, rv);
    module = nullptr;  // before its code goes away
    dlclose(handle);
    return NS_FAILED(rv) ? rv : NS_ERROR_FACTORY_NOT_LOADED;
  }

  std::unique_lock<std::mutex> lock(mLock);
  if (Library* known = FindLibrary(path)) {
    // Another thread loaded it meanwhile; keep theirs.
    nsresult copied = known->mModule.CopyTo(aResult);
    // The surplus module is released after unlocking, as its destructor may call back, and before
    // dlclose, as its code lives in the library. dlclose gives back only this call's dlopen count,
    // so the other thread's handle stays valid.
    lock.unlock();
    module = nullptr;
    dlclose(handle);
    return copied;
  }
  auto library = std::make_unique<Library>();
  library->mPath = path;
  library->mHandle = handle;
  library->mModule = module;
  mLibraries.push_back(std::move(library));
  return module.CopyTo(aResult);
}

nsresult nsComponentManagerImpl::AutoRegisterLibrary(const char* aPath) {
  nsCOMPtr<nsIModule> module;
  nsresult rv = LoadModuleLibrary(aPath, getter_AddRefs(module));
  if (NS_FAILED(rv)) return rv;
  {
    std::lock_guard<std::mutex> lock(mLock);
    Library* library = FindLibrary(aPath);
    // Library is null if Shutdown took the list since the load. Setting the flag before
    // RegisterSelf keeps a second call for the path from registering the same classes twice.
    if (!library || library->mRegistered) return NS_OK;
    library->mRegistered = true;
  }
  // Must run unlocked: RegisterSelf calls RegisterFactory, which takes mLock itself.
  rv = module->RegisterSelf(this, nullptr, aPath, "application/x-mozilla-native");
  if (NS_FAILED(rv)) {
    std::lock_guard<std::mutex> lock(mLock);
    // Looked up again instead of reusing the earlier pointer, because Shutdown may have freed the
    // library while the lock was released.
    if (Library* library = FindLibrary(aPath)) library->mRegistered = false;
  }
  return rv;
}

// Withdraws the registrations but leaves the library loaded and listed, so a later
// AutoRegisterLibrary reuses its module without another dlopen.
nsresult nsComponentManagerImpl::AutoUnregisterLibrary(const char* aPath) {
  NS_ENSURE_ARG_POINTER(aPath);
  nsCOMPtr<nsIModule> module;
  {
    std::lock_guard<std::mutex> lock(mLock);
    Library* library = FindLibrary(aPath);
    if (!library || !library->mRegistered) return NS_ERROR_FACTORY_NOT_REGISTERED;
    library->mRegistered = false;
    module = library->mModule;
  }
  return module->UnregisterSelf(this, nullptr, aPath);
}

// Only stores a reference to the module; it does not call RegisterSelf.
nsresult nsComponentManagerImpl::AddModule(nsIModule* aModule) {
  NS_ENSURE_ARG_POINTER(aModule);
  std::lock_guard<std::mutex> lock(mLock);
  if (mShuttingDown) return NS_ERROR_NOT_AVAILABLE;
  mModules.emplace_back(aModule);
  return NS_OK;
}

void nsComponentManagerImpl::Shutdown() {
  std::unique_lock<std::mutex> lock(mLock);
  // From here new factories, modules, libraries and constructions are refused, while ready
  // services can still be fetched. With A made before B, B's destructor can get A, but asking for
  // B itself finds kNone and fails with NS_ERROR_NOT_AVAILABLE.
  mShuttingDown = true;
  // Newest service first: later services may use earlier ones until they go.
  while (!mServiceOrder.empty()) {
    EntryPtr entry = std::move(mServiceOrder.back());
    mServiceOrder.pop_back();
    nsCOMPtr<nsISupports> service;
    service.swap(entry->mService);
    entry->mState = ServiceState::kNone;
    lock.unlock();
    service = nullptr;  // its destructor may still ask for older services
    entry = nullptr;
    lock.lock();
  }
  // Moved into locals so that the destructors triggered below run without the lock; a callback
  // from one of them finds empty tables instead of entries half torn down.
  auto byCID = std::move(mByCID);
  auto byContractID = std::move(mByContractID);
  auto modules = std::move(mModules);
  auto libraries = std::move(mLibraries);
  // The standard promises only a valid state for a map that was moved from, not an empty one.
  mByCID.clear();
  mByContractID.clear();
  lock.unlock();

  // Factories hold their modules; the modules' destructors run once the
  // last of them is gone, before any code is unloaded.
  byContractID.clear();
  byCID.clear();
  modules.clear();
  for (auto& library : libraries) library->mModule = nullptr;
  // Last loaded, first closed, so a library goes before those that were loaded ahead of it.
  for (auto it = libraries.rbegin(); it != libraries.rend(); ++it) dlclose((*it)->mHandle);
}
