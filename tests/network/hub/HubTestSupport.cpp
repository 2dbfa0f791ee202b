/*
 * Supplies the in-process services that hub client tests run against: a host information cache, a
 * timer whose clock the test moves, a mechanism named mux that forwards to direct, and fixed user
 * credentials. The HubEnvironment constructor puts the held timer in place first, then starts TCP
 * and the network context, and finally registers the cache double if the lookup finds no host
 * information service. HubAt then writes a hub's address into that cache. Long delays wait in
 * HeldTimer until Advance hands them to the real timer, which delivers them on their own queues.
 */
#include "HubTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "RuntimeTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIFactory.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIConnectionMechanism.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovIOperationListener.h"
#include "ovIProxyInfoService.h"
#include "ovDeploymentSettings.h"
#include "ovModuleTestSupport.h"

#define OV_LOG_MODULE "hubtest"

namespace ovtest {

// ---- CacheDouble ----

NS_IMPL_ISUPPORTS(CacheDouble, ovIHostInfoService)

nsCOMPtr<ovHostInfoStructureMutable> CacheDouble::Find(const std::string& aPeer) {
  // The strong reference is taken under the lock, so the structure stays alive for the caller even
  // if another thread erases its entry right afterwards.
  std::lock_guard<std::mutex> guard(mMutex);
  auto found = mCache.find(aPeer);
  return found == mCache.end() ? nullptr : found->second;
}
void CacheDouble::Clear() {
  std::lock_guard<std::mutex> guard(mMutex);
  mCache.clear();
  // The record of deletions goes too, so Deleted() starts again from an empty list.
  mDeleted.clear();
}
std::vector<std::string> CacheDouble::Deleted() {
  std::lock_guard<std::mutex> guard(mMutex);
  return mDeleted;
}

NS_IMETHODIMP CacheDouble::GetHostInfoStructure(const char* aPeer, ovIOperationListener* aCallback) {
  nsCOMPtr<ovHostInfoStructureMutable> structure = Find(aPeer);
  if (!structure) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  structure->GetHostInfoStructure(getter_AddRefs(snapshot));
  // Starts as true, so a getter that leaves the value untouched counts as unresolved and the peer
  // is refused.
  PRBool unresolved = PR_TRUE;
  snapshot->GetUnresolved(&unresolved);
  if (unresolved) return NS_ERROR_NOT_AVAILABLE;
  // The listener runs inside this call, with mMutex already released by Find, so it may call back
  // into the cache. Its return value becomes the result here.
  return aCallback->OnAsyncResult(snapshot, nullptr, "ovIHostInfoService.getHostInfoStructure", NS_OK);
}
NS_IMETHODIMP CacheDouble::GetCachedHostInfoStructure(const char* aPeer, ovIHostInfoStructure** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovHostInfoStructureMutable> structure = Find(aPeer);
  if (!structure) return NS_ERROR_NOT_AVAILABLE;
  return structure->GetHostInfoStructure(_retval);
}
NS_IMETHODIMP CacheDouble::EditHostInfoStructure(const char* aPeer, ovIHostInfoStructureMutable** aView) {
  nsCOMPtr<ovHostInfoStructureMutable> structure;
  {
    std::lock_guard<std::mutex> guard(mMutex);
    // operator[] inserts a null slot for an unknown peer, and slot refers into the map, so
    // assigning to it below fills the entry. Lookup and fill share one lock, so two callers cannot
    // create two structures for one peer.
    nsCOMPtr<ovHostInfoStructureMutable>& slot = mCache[aPeer];
    if (!slot) {
      slot = new ovHostInfoStructureMutable(nullptr, nsCString(aPeer));
      // A new entry is unresolved, so GetHostInfoStructure refuses it while
      // GetCachedHostInfoStructure already returns it.
      slot->SetUnresolved(PR_TRUE);
    }
    // Copied before the lock ends: slot would dangle if another thread deleted the entry.
    structure = slot;
  }
  return structure->CreateEditor(true, aView);
}
NS_IMETHODIMP CacheDouble::DeleteHostInfoStructure(const char* aPeer) {
  std::lock_guard<std::mutex> guard(mMutex);
  // Each call is recorded, also for a peer that is not cached, and repeats are kept. aPeer must
  // not be null, as it becomes a std::string.
  mDeleted.push_back(aPeer);
  mCache.erase(aPeer);
  return NS_OK;
}
// Reports success without touching the cache, so an invalidated structure is still found
// afterwards.
NS_IMETHODIMP CacheDouble::InvalidateHostInfoStructure(const char*, PRUint32) { return NS_OK; }
NS_IMETHODIMP CacheDouble::Init(ovINetworkContext*, PRBool) { return NS_OK; }
NS_IMETHODIMP CacheDouble::Shutdown() { return NS_OK; }
// This and the other unimplemented calls leave their out parameters untouched, so a caller must
// look at the result first.
NS_IMETHODIMP CacheDouble::GetNotifyPeriod(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CacheDouble::SetNotifyPeriod(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CacheDouble::StartNotification() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CacheDouble::StopNotification() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CacheDouble::CreateHostInfoStructure(const char*, ovIHostInfoStructureMutable**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CacheDouble::EditThisHostInfoStructure(PRBool, ovIHostInfoStructureMutable**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CacheDouble::PurgeInvalidated() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CacheDouble::UploadHostInfoStructure(ovIHostInfoStructure*, ovIOperationListener*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CacheDouble::RegisterResolver(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CacheDouble::UnregisterResolver(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }

// ---- HeldTimer ----

struct HeldTimer::Entry final : public ovITimerHandle {
  NS_DECL_ISUPPORTS
  OV_DECL_OVITIMERHANDLE
  PRUint64 mDue = 0;
  // The delay as first requested, which Pending reports instead of the time left: an entry of
  // 30000 still shows 30000 after Advance(10000).
  PRUint32 mDelay = 0;
  nsCOMPtr<nsIEventQueue> mQueue;
  // Owned by the entry until Cancel destroys it or Advance passes it on. Null for a callback
  // entry; an entry carries either an event or a callback.
  PLEvent* mEvent = nullptr;
  nsCOMPtr<ovITimerCallback> mCallback;
  std::string mName;
  nsCOMPtr<nsISupports> mSubject;
  // Settles the race between Cancel and Advance: whichever flips it first owns the event, and the
  // other leaves the entry alone. It is atomic because Cancel does not take the timer's mutex.
  std::atomic<bool> mDone{false};

 private:
  ~Entry() {
    if (mEvent) PL_DestroyEvent(mEvent);
  }
};
NS_IMPL_ISUPPORTS(HeldTimer::Entry, ovITimerHandle)

NS_IMETHODIMP HeldTimer::Entry::Cancel() {
  // A second Cancel, or one that comes after delivery has begun, changes nothing and gets
  // NS_ERROR_NOT_AVAILABLE.
  if (mDone.exchange(true)) return NS_ERROR_NOT_AVAILABLE;
  if (mEvent) PL_DestroyEvent(mEvent);
  mEvent = nullptr;
  return NS_OK;
}

NS_IMPL_ISUPPORTS(HeldTimer, ovITimer)

nsresult HeldTimer::Hold(PRUint32 aMilliseconds, nsIEventQueue* aQueue, PLEvent* aEvent, ovITimerCallback* aCallback,
                         const char* aName, nsISupports* aSubject, ovITimerHandle** aHandle) {
  nsCOMPtr<Entry> entry = new Entry();
  entry->mDelay = aMilliseconds;
  entry->mQueue = aQueue;
  entry->mEvent = aEvent;
  entry->mCallback = aCallback;
  entry->mName = aName ? aName : "";
  entry->mSubject = aSubject;
  {
    std::lock_guard<std::mutex> guard(mMutex);
    // The due time counts on the test's clock, and is read under the same lock as the insertion so
    // that Advance cannot slip in between. With mNow at 30000, a delay of 600000 is due at 630000.
    entry->mDue = mNow + aMilliseconds;
    // Stored as nsISupports by way of ovITimerHandle; code that reads mEntries must cast back
    // through the same two steps.
    mEntries.push_back(static_cast<ovITimerHandle*>(entry));
  }
  // The caller gets a reference of its own. Without a handle, the entry can be cancelled only
  // through DropAll.
  if (aHandle) NS_ADDREF(*aHandle = entry);
  return NS_OK;
}

NS_IMETHODIMP HeldTimer::PostEventDelayed(PRUint32 aMilliseconds, nsIEventQueue* aQueue, PLEvent* aEvent,
                                          ovITimerHandle** aHandle) {
  // A delay of 999 goes straight to the real timer and 1000 is held. The two special queue values
  // are markers, not objects, so they cannot be kept in an nsCOMPtr, and "current" could mean
  // another thread by the time of Advance.
  if (aMilliseconds < kHeld || aQueue == NS_CURRENT_EVENTQ || aQueue == NS_UI_THREAD_EVENTQ || !aEvent)
    return mReal->PostEventDelayed(aMilliseconds, aQueue, aEvent, aHandle);
  return Hold(aMilliseconds, aQueue, aEvent, nullptr, nullptr, nullptr, aHandle);
}
NS_IMETHODIMP HeldTimer::ScheduleOnTimer(PRUint32 aMilliseconds, nsIEventQueue* aQueue, ovITimerCallback* aCallback,
                                         ovITimerHandle** aHandle) {
  return ScheduleOnTimerWithName(aMilliseconds, aQueue, aCallback, nullptr, nullptr, aHandle);
}
NS_IMETHODIMP HeldTimer::ScheduleOnTimerWithName(PRUint32 aMilliseconds, nsIEventQueue* aQueue,
                                                 ovITimerCallback* aCallback, const char* aName,
                                                 nsISupports* aSubject, ovITimerHandle** aHandle) {
  if (aMilliseconds < kHeld || aQueue == NS_CURRENT_EVENTQ || aQueue == NS_UI_THREAD_EVENTQ || !aCallback)
    return mReal->ScheduleOnTimerWithName(aMilliseconds, aQueue, aCallback, aName, aSubject, aHandle);
  return Hold(aMilliseconds, aQueue, nullptr, aCallback, aName, aSubject, aHandle);
}
// Held entries are not affected; DropAll is what clears those.
NS_IMETHODIMP HeldTimer::Stop() { return mReal->Stop(); }

void HeldTimer::Advance(PRUint64 aMilliseconds) {
  // Strong references keep the due entries alive once they are erased from mEntries.
  std::vector<nsCOMPtr<Entry>> due;
  {
    std::lock_guard<std::mutex> guard(mMutex);
    mNow += aMilliseconds;
    for (auto it = mEntries.begin(); it != mEntries.end();) {
      Entry* entry = static_cast<Entry*>(static_cast<ovITimerHandle*>(it->get()));
      // Cancel does not remove an entry from mEntries, so cancelled ones are swept out here.
      if (entry->mDone) {
        it = mEntries.erase(it);
      } else if (entry->mDue <= mNow) {
        // An entry due exactly now is included. Hand-over follows scheduling order, not due time:
        // a delay of 600000 held before one of 30000 goes first if one Advance covers both.
        due.push_back(entry);
        it = mEntries.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Runs without mMutex, which is not recursive, so that work set off by a delivery can schedule
  // again through Hold.
  for (Entry* entry : due) {
    // Cancel may have won since the lock was released, and the event is then already destroyed.
    if (entry->mDone.exchange(true)) continue;
    if (entry->mEvent) {
      PLEvent* event = entry->mEvent;
      // Cleared before the event is passed on, so that the entry's destructor does not destroy it
      // a second time.
      entry->mEvent = nullptr;
      // Delivery still goes through the event's own queue, so its effect may come after Advance
      // returns and a test has to wait for it.
      mReal->PostEventDelayed(0, entry->mQueue, event, nullptr);
    } else {
      mReal->ScheduleOnTimerWithName(0, entry->mQueue, entry->mCallback, entry->mName.c_str(), entry->mSubject,
                                     nullptr);
    }
  }
}

std::vector<PRUint32> HeldTimer::Pending() {
  std::lock_guard<std::mutex> guard(mMutex);
  std::vector<PRUint32> delays;
  for (auto& item : mEntries) {
    Entry* entry = static_cast<Entry*>(static_cast<ovITimerHandle*>(item.get()));
    if (!entry->mDone) delays.push_back(entry->mDelay);
  }
  return delays;
}

void HeldTimer::DropAll() {
  std::vector<nsCOMPtr<nsISupports>> dropped;
  {
    std::lock_guard<std::mutex> guard(mMutex);
    // The list is emptied under the lock but cancelled outside it, because destroying an event
    // runs its own clean-up code, which may come back to this timer. mNow keeps its value.
    dropped.swap(mEntries);
  }
  for (auto& item : dropped) static_cast<Entry*>(static_cast<ovITimerHandle*>(item.get()))->Cancel();
}

// ---- mux over direct, relay count ----

namespace {
class MuxOverDirect final : public ovIConnectionMechanism {
 public:
  NS_DECL_ISUPPORTS
  MuxOverDirect() {
    std::string contract = std::string(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX) + "direct";
    // If this fails, mDirect stays null and Init reports it. The other forwarding calls use
    // mDirect unchecked, so Init has to succeed first.
    mDirect = do_CreateInstance(contract.c_str());
  }
  NS_IMETHOD Init(ovINetworkContext* aContext) override {
    return mDirect ? mDirect->Init(aContext) : NS_ERROR_NOT_AVAILABLE;
  }
  NS_IMETHOD Capability(ovIHostInfoStructure* aThis, ovIHostInfoStructure* aPeer, PRBool* aCapable) override {
    return mDirect->Capability(aThis, aPeer, aCapable);
  }
  NS_IMETHOD Connect(ovINetworkContext* aContext, ovIHostInfoStructure* aThis, ovIHostInfoStructure* aPeer,
                     nsISupports* aConnectContext, PRUint32 aFlags, ovIConnectionMechanismListener* aListener) override {
    return mDirect->Connect(aContext, aThis, aPeer, aConnectContext, aFlags, aListener);
  }
  NS_IMETHOD Clone(ovIConnectionMechanism** aMechanism) override {
    // The clone gets a new direct mechanism of its own and takes over no state from this one.
    NS_ADDREF(*aMechanism = new MuxOverDirect());
    return NS_OK;
  }
  NS_IMETHOD GetName(nsACString& aName) override {
    aName.Assign("mux");
    return NS_OK;
  }

 private:
  ~MuxOverDirect() = default;
  nsCOMPtr<ovIConnectionMechanism> mDirect;
};
NS_IMPL_ISUPPORTS(MuxOverDirect, ovIConnectionMechanism)

class MuxFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD CreateInstance(nsISupports*, REFNSIID aIID, void** aResult) override {
    nsCOMPtr<ovIConnectionMechanism> made = new MuxOverDirect();
    return made->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  ~MuxFactory() = default;
};
NS_IMPL_ISUPPORTS(MuxFactory, nsIFactory)
}  // namespace

nsresult RegisterMuxOverDirect() {
  // Set only after a successful registration, so a failed attempt is tried again by the next
  // caller.
  static bool sRegistered = false;
  if (sRegistered) return NS_OK;
  nsCOMPtr<nsIComponentRegistrar> registrar;
  nsresult rv = NS_GetComponentRegistrar(getter_AddRefs(registrar));
  NS_ENSURE_SUCCESS(rv, rv);
  const nsCID muxCID = {0x5e1d0a11, 0x7b2c, 0x4d0e, {0x8f, 0x11, 0x3a, 0x52, 0x6c, 0x10, 0x00, 0x03}};
  std::string contract = std::string(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX) + "mux";
  nsCOMPtr<nsIFactory> factory = new MuxFactory();
  rv = registrar->RegisterFactory(muxCID, "mux over direct", contract.c_str(), factory);
  NS_ENSURE_SUCCESS(rv, rv);
  sRegistered = true;
  return NS_OK;
}

NS_IMPL_ISUPPORTS(RelayCountDouble, ovIRelayServerService)
NS_IMETHODIMP RelayCountDouble::GetReferenceCount(PRUint32* aCount) {
  *aCount = mCount;
  return NS_OK;
}
NS_IMETHODIMP RelayCountDouble::GetRelayCount(PRUint32* aCount) { return GetReferenceCount(aCount); }
NS_IMETHODIMP RelayCountDouble::GetBoundUserCount(PRUint32* aCount) {
  *aCount = 0;
  return NS_OK;
}

// ---- FixedCredentials ----

NS_IMPL_ISUPPORTS(FixedCredentials, ovIUserCredentials)
NS_IMETHODIMP FixedCredentials::Init(const nsACString&, const nsACString&) { return NS_OK; }
NS_IMETHODIMP FixedCredentials::GetUserName(nsACString& aName) {
  // "alice@host" gives "alice". Without an "@", find returns npos and the whole id is the name.
  aName.Assign(mUserId.substr(0, mUserId.find('@')).c_str());
  return NS_OK;
}
NS_IMETHODIMP FixedCredentials::SetUserName(const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FixedCredentials::GetPassword(char**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FixedCredentials::SetPassword(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FixedCredentials::GetNickname(nsACString& aNickname) {
  aNickname.Assign("Ovelandi User Certificate");
  return NS_OK;
}
NS_IMETHODIMP FixedCredentials::GetDomain(nsACString& aDomain) {
  // "alice@host" gives "host". Without an "@", npos + 1 wraps to 0 and the whole id is the domain.
  aDomain.Assign(mUserId.substr(mUserId.find('@') + 1).c_str());
  return NS_OK;
}
NS_IMETHODIMP FixedCredentials::GetAltName(nsACString& aAltName) {
  aAltName.Truncate();
  return NS_OK;
}
NS_IMETHODIMP FixedCredentials::GetUserId(nsACString& aUserId) {
  aUserId.Assign(mUserId.c_str());
  return NS_OK;
}
NS_IMETHODIMP FixedCredentials::HashPassword() { return NS_ERROR_NOT_IMPLEMENTED; }

std::string ThisUser() { return std::string("alice@") + OV_USERS_DOMAIN; }

// ---- HubEnvironment ----

namespace {
// Answers each CreateInstance with the one object it was given, so clients share that object's
// state with the test instead of getting a new one.
class ServiceFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit ServiceFactory(nsISupports* aService) : mService(aService) {}
  NS_IMETHOD CreateInstance(nsISupports*, REFNSIID aIID, void** aResult) override {
    return mService->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  ~ServiceFactory() = default;
  nsCOMPtr<nsISupports> mService;
};
NS_IMPL_ISUPPORTS(ServiceFactory, nsIFactory)

nsCOMPtr<ovIIPAddress> Address(const std::string& aText, bool aAccessible) {
  nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
  if (!address) return nullptr;
  // EXPECT is used because ASSERT cannot return from a function with a result. After a failure the
  // address is still handed back.
  EXPECT_EQ(address->FromString(nsCString(aText.c_str())), NS_OK) << aText;
  address->SetAccessible(aAccessible ? PR_TRUE : PR_FALSE);
  return address;
}
}  // namespace

HubEnvironment& HubEnvironment::Get(ovIUserCredentials* aCredentials) {
  // Never deleted, so the services it holds are not released during static destruction.
  static HubEnvironment* sEnvironment = new HubEnvironment(aCredentials);
  return *sEnvironment;
}

HubEnvironment::HubEnvironment(ovIUserCredentials* aCredentials) {
  nsCOMPtr<nsIComponentRegistrar> registrar;
  NS_GetComponentRegistrar(getter_AddRefs(registrar));
  // Has to be fetched before the registration below: afterwards the contract leads to the held
  // timer, which would then forward to itself.
  nsCOMPtr<ovITimer> real = do_GetService(OV_TIMER_CONTRACTID);
  EXPECT_TRUE(real);
  mTimer = new HeldTimer(real);
  const nsCID timerCID = {0x5e1d0a11, 0x7b2c, 0x4d0e, {0x8f, 0x11, 0x3a, 0x52, 0x6c, 0x10, 0x00, 0x01}};
  nsCOMPtr<nsIFactory> timerFactory = new ServiceFactory(static_cast<ovITimer*>(mTimer));
  // Comes before the TCP start-up and the context, because a service that had fetched its timer
  // earlier would keep the real one and its delays would escape Advance.
  EXPECT_EQ(registrar->RegisterFactory(timerCID, "held timer", OV_TIMER_CONTRACTID, timerFactory), NS_OK);

  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> main;
  queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
  if (!main) queues->CreateThreadEventQueue();
  mStartup = do_GetService("@ovelandi/tcp/startup;1");
  EXPECT_TRUE(mStartup);
  if (mStartup) {
    EXPECT_EQ(mStartup->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
  }
  nsCOMPtr<nsIObserver> proxies = do_GetService(OV_PROXYINFOSERVICE_CONTRACTID);
  if (proxies) proxies->Observe(nullptr, "ovelandi-pre-startup", nullptr);
  mContext = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
  EXPECT_TRUE(mContext);
  if (mContext) {
    nsCOMPtr<ovIUserCredentials> credentials = aCredentials;
    if (!credentials) credentials = new FixedCredentials(ThisUser());
    EXPECT_EQ(mContext->Init(credentials, 36000), NS_OK);
  }

  nsresult rv;
  mHostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  // Decided before the double is registered, since from then on a lookup under this contract finds
  // something either way.
  mReal = mHostInfo != nullptr;
  if (mReal) {
    mHostInfo->Init(mContext, PR_FALSE);
  } else {
    const nsCID cacheCID = {0x5e1d0a11, 0x7b2c, 0x4d0e, {0x8f, 0x11, 0x3a, 0x52, 0x6c, 0x10, 0x00, 0x02}};
    mHostInfo = new CacheDouble();
    // The factory and mHostInfo share one double, so what HubAt writes is what clients read.
    nsCOMPtr<nsIFactory> cacheFactory = new ServiceFactory(mHostInfo);
    EXPECT_EQ(registrar->RegisterFactory(cacheCID, "host information cache double", OV_HOSTINFOSERVICE_CONTRACTID,
                                         cacheFactory),
              NS_OK);
  }
}

void HubEnvironment::HubAt(const char* aPeer, int aPort) {
  nsCOMPtr<ovIHostInfoStructureMutable> view;
  // A failed ASSERT leaves only HubAt; the calling test goes on.
  ASSERT_EQ(mHostInfo->EditHostInfoStructure(aPeer, getter_AddRefs(view)), NS_OK);
  ASSERT_TRUE(view);
  std::string at = "127.0.0.1:" + std::to_string(aPort);
  EXPECT_EQ(view->SetGlobalAddress(Address(at, true)), NS_OK);
  EXPECT_EQ(view->SetLocalAddress(Address(at, true)), NS_OK);
  EXPECT_EQ(view->SetServerHost(PR_TRUE), NS_OK);
  EXPECT_EQ(view->SetPreferredMechanism("direct"), NS_OK);
  // Plain TCP: the stand-in hub proves no identity.
  EXPECT_EQ(view->SetPeerIdentification(nullptr), NS_OK);
  EXPECT_EQ(view->SetPersistent(PR_TRUE), NS_OK);
}

void HubEnvironment::Forget(const char* aPeer) {
  nsCOMPtr<ovIHostInfoStructureMutable> view;
  // The persistent mark that HubAt sets is taken off first, so that it cannot keep the structure
  // from being deleted. For an unknown peer the edit may create an entry, which the delete then
  // removes.
  if (NS_SUCCEEDED(mHostInfo->EditHostInfoStructure(aPeer, getter_AddRefs(view))) && view)
    view->SetPersistent(PR_FALSE);
  // Releases the editor, so no view of the structure is held here while it is deleted.
  view = nullptr;
  mHostInfo->DeleteHostInfoStructure(aPeer);
}

std::string HisAt(const std::string& aAddress) {
  // The address goes in unescaped, so it must hold no quotes or backslashes.
  return "{\"GlobalAddress\": \"" + aAddress + "\", \"GlobalAccessible\": 1}";
}

}  // namespace ovtest
