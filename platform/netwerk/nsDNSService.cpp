// The DNS service of the stand-in: getaddrinfo on a few worker threads of
// the service, the result posted to the target the caller named.
#include "nsIDNSService.h"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsDebug.h"
#include "nsICancelable.h"
#include "nsIDNSListener.h"
#include "nsIDNSRecord.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIEventTarget.h"
#include "nsIGenericFactory.h"
#include "nsISupportsImpl.h"
#include "nsPlatformComponents.h"
#include "nsServiceManagerUtils.h"
#include "plevent.h"
// After the platform's own headers, which fix PRUnichar first.
#include <prnetdb.h>
#include <prthread.h>

#define OV_LOG_MODULE "platform"

namespace {

// More threads only help when several slow names are looked up at once.
constexpr size_t kMaxWorkers = 4;
// In bytes, 262144 for each worker.
constexpr PRUint32 kWorkerStack = 256 * 1024;

// A finished answer with a cursor over its addresses. The reference count is thread-safe but mNext
// has no lock, so threads sharing a record must take turns walking it.
class DNSRecord final : public nsIDNSRecord {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIDNSRECORD
  DNSRecord(std::string aName, std::vector<PRNetAddr> aAddrs) : mName(std::move(aName)), mAddrs(std::move(aAddrs)) {}

 private:
  ~DNSRecord() = default;
  std::string mName;
  std::vector<PRNetAddr> mAddrs;
  size_t mNext = 0;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(DNSRecord, nsIDNSRecord)

NS_IMETHODIMP DNSRecord::GetCanonicalName(nsACString& aName) {
  aName.Assign(mName.c_str());
  return NS_OK;
}
NS_IMETHODIMP DNSRecord::GetNextAddr(PRUint16 aPort, PRNetAddr* aAddr) {
  NS_ENSURE_TRUE(aAddr, NS_ERROR_INVALID_ARG);
  // With two addresses the third call fails here, until Rewind sets the cursor back.
  if (mNext >= mAddrs.size()) return NS_ERROR_NOT_AVAILABLE;
  *aAddr = mAddrs[mNext++];
  // Lookup leaves the port zero; the caller's port is filled into the copy only, in network byte
  // order, at the place the address family dictates.
  if (aAddr->raw.family == PR_AF_INET6)
    aAddr->ipv6.port = PR_htons(aPort);
  else
    aAddr->inet.port = PR_htons(aPort);
  return NS_OK;
}
NS_IMETHODIMP DNSRecord::HasMore(PRBool* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = mNext < mAddrs.size() ? PR_TRUE : PR_FALSE;
  return NS_OK;
}
NS_IMETHODIMP DNSRecord::Rewind() {
  mNext = 0;
  return NS_OK;
}

// getaddrinfo, every address once (a name gives one entry per socket type
// otherwise), in the resolver's order.
nsresult Lookup(const std::string& aHost, PRUint32 aFlags, nsIDNSRecord** aRecord) {
  *aRecord = nullptr;
  if (aHost.empty()) return NS_ERROR_UNKNOWN_HOST;
  addrinfo hints{};
  // Asks for IPv4 and IPv6 addresses alike.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (aFlags & nsIDNSService::RESOLVE_CANONICAL_NAME) hints.ai_flags |= AI_CANONNAME;
  addrinfo* found = nullptr;
  if (getaddrinfo(aHost.c_str(), nullptr, &hints, &found) != 0 || !found) return NS_ERROR_UNKNOWN_HOST;
  std::string name = aHost;
  // The resolver puts the canonical name on the first entry, and only if asked; otherwise the
  // record carries the name that was looked up. It is copied because freeaddrinfo releases the
  // original.
  if (found->ai_canonname) name = found->ai_canonname;
  std::vector<PRNetAddr> addrs;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    PRNetAddr addr;
    // Clearing the whole union first lets the memcmp below compare entire addresses: bytes not
    // filled in are equal zeros.
    std::memset(&addr, 0, sizeof(addr));
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      addr.inet.family = PR_AF_INET;
      // Already in network byte order, so it is copied as it is.
      addr.inet.ip = in->sin_addr.s_addr;
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      addr.ipv6.family = PR_AF_INET6;
      std::memcpy(&addr.ipv6.ip, &in6->sin6_addr, sizeof(in6->sin6_addr));
      addr.ipv6.scope_id = in6->sin6_scope_id;
    } else {
      // Entries of another family, or too short for their family, are left out.
      continue;
    }
    bool seen = false;
    for (const PRNetAddr& other : addrs) seen = seen || std::memcmp(&other, &addr, sizeof(addr)) == 0;
    if (!seen) addrs.push_back(addr);
  }
  freeaddrinfo(found);
  // A successful lookup with no usable entry is reported as an unknown host, so a record from here
  // holds at least one address.
  if (addrs.empty()) return NS_ERROR_UNKNOWN_HOST;
  nsCOMPtr<nsIDNSRecord> record = new (std::nothrow) DNSRecord(std::move(name), std::move(addrs));
  NS_ENSURE_TRUE(record, NS_ERROR_OUT_OF_MEMORY);
  *aRecord = record.forget().take();
  return NS_OK;
}

class DNSRequest;

// What the workers share with the service: the service may go away while
// a worker still sits in getaddrinfo.
struct WorkQueue {
  std::mutex mLock;
  std::condition_variable mWake;
  std::deque<nsCOMPtr<DNSRequest>> mPending;
  std::vector<PRThread*> mThreads;
  // Workers waiting on mWake. One that has been notified but has not yet run again is still
  // counted, which is why AsyncResolve compares this with the length of mPending.
  size_t mIdle = 0;
  bool mStopping = false;
};

// One lookup. Told exactly once: by the worker's result or by Cancel,
// whichever reaches the target first; a result arriving after Cancel still
// reports the cancel reason.
class DNSRequest final : public nsICancelable {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSICANCELABLE
  DNSRequest(std::string aHost, PRUint32 aFlags, nsIDNSListener* aListener, nsIEventTarget* aTarget)
      : mHost(std::move(aHost)), mFlags(aFlags), mListener(aListener), mTarget(aTarget) {}

  void Run() {
    nsCOMPtr<nsIDNSRecord> record;
    nsresult rv = NS_OK;
    // A request cancelled while queued skips the lookup. It still posts, with NS_OK and no record,
    // but Handle puts the cancel reason in place of that status.
    if (mCancelled.load() == NS_OK) rv = Lookup(mHost, mFlags, getter_AddRefs(record));
    Post(rv, record);
  }
  // Used when the worker could not take the request.
  void Post(nsresult aStatus, nsIDNSRecord* aRecord);

 private:
  ~DNSRequest() = default;
  // mEvent must stay the first member, because Handle and Destroy cast the PLEvent pointer back to
  // Done. The reference in mRequest keeps the request alive while the event is queued.
  struct Done {
    PLEvent mEvent;
    nsCOMPtr<DNSRequest> mRequest;
    nsCOMPtr<nsIDNSRecord> mRecord;
    nsresult mStatus;
  };
  static void* Handle(PLEvent* aEvent);
  static void Destroy(PLEvent* aEvent) { delete reinterpret_cast<Done*>(aEvent); }

  const std::string mHost;
  const PRUint32 mFlags;
  std::mutex mLock;
  nsCOMPtr<nsIDNSListener> mListener;  // guarded by mLock; dropped once told
  nsCOMPtr<nsIEventTarget> mTarget;
  // NS_OK means not cancelled. Cancel changes it once to a failure code, and it is not reset.
  std::atomic<nsresult> mCancelled{NS_OK};
};
NS_IMPL_THREADSAFE_ISUPPORTS1(DNSRequest, nsICancelable)

void DNSRequest::Post(nsresult aStatus, nsIDNSRecord* aRecord) {
  auto* done = new (std::nothrow) Done;
  if (!done) return;
  done->mRequest = this;
  done->mRecord = aRecord;
  done->mStatus = aStatus;
  PL_InitEvent(&done->mEvent, this, &DNSRequest::Handle, &DNSRequest::Destroy);
  if (NS_FAILED(mTarget->PostEvent(&done->mEvent))) {
    // The target is gone: nobody can be told, so let the listener go.
    PL_DestroyEvent(&done->mEvent);
    // Declared before the guard so that it is destroyed after it: the listener's release then runs
    // with mLock already free.
    nsCOMPtr<nsIDNSListener> listener;
    std::lock_guard<std::mutex> guard(mLock);
    listener.swap(mListener);
  }
}

void* DNSRequest::Handle(PLEvent* aEvent) {
  auto* done = reinterpret_cast<Done*>(aEvent);
  DNSRequest* self = done->mRequest;
  nsCOMPtr<nsIDNSListener> listener;
  {
    std::lock_guard<std::mutex> guard(self->mLock);
    // Taking the listener is what makes the telling happen once. If Cancel and the worker have
    // both posted, the first event to run gets it and the second finds null.
    listener.swap(self->mListener);
  }
  if (!listener) return nullptr;
  // Read when the event runs, not when it was posted, so a lookup that succeeded just before
  // Cancel is still reported as cancelled. The lock is free by now, so the listener may call
  // Cancel from its callback.
  nsresult cancelled = self->mCancelled.load();
  if (NS_FAILED(cancelled))
    listener->OnLookupComplete(self, nullptr, cancelled);
  else
    listener->OnLookupComplete(self, NS_SUCCEEDED(done->mStatus) ? done->mRecord.get() : nullptr, done->mStatus);
  return nullptr;
}

NS_IMETHODIMP DNSRequest::Cancel(nsresult aReason) {
  NS_ENSURE_TRUE(NS_FAILED(aReason), NS_ERROR_INVALID_ARG);
  nsresult expected = NS_OK;
  // Only the first Cancel gets past this; later ones succeed and leave the first reason in place.
  if (!mCancelled.compare_exchange_strong(expected, aReason)) return NS_OK;
  {
    // If the listener has been told already there is nothing to post. The scope closes before
    // Post, which takes mLock itself when the target refuses the event.
    std::lock_guard<std::mutex> guard(mLock);
    if (!mListener) return NS_OK;
  }
  // Tell the listener now rather than after a slow lookup.
  Post(aReason, nullptr);
  return NS_OK;
}

void WorkerMain(void* aArg) {
  auto* shared = static_cast<std::shared_ptr<WorkQueue>*>(aArg);
  // The thread argument is a void pointer, so the shared_ptr comes on the heap. The worker moves
  // it out and deletes the holder, and from then on its own copy keeps the queue alive.
  std::shared_ptr<WorkQueue> queue = std::move(*shared);
  delete shared;
  std::unique_lock<std::mutex> lock(queue->mLock);
  for (;;) {
    ++queue->mIdle;
    // The wait gives up the lock while sleeping and holds it again on return. The predicate covers
    // spurious wakeups and a request queued before the worker got here.
    queue->mWake.wait(lock, [&] { return queue->mStopping || !queue->mPending.empty(); });
    --queue->mIdle;
    // Tested before front() because the destructor empties mPending; requests still queued are
    // left for it to answer.
    if (queue->mStopping) return;
    nsCOMPtr<DNSRequest> request = std::move(queue->mPending.front());
    queue->mPending.pop_front();
    // The lookup can block for long, so it runs unlocked and other workers and AsyncResolve can go
    // on using the queue.
    lock.unlock();
    request->Run();
    // Dropped before the lock is taken again: this may be the last reference, and destroying the
    // request should not happen under the queue's lock.
    request = nullptr;
    lock.lock();
  }
}

class DNSService final : public nsIDNSService {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIDNSSERVICE
  DNSService() : mQueue(std::make_shared<WorkQueue>()) {}

 private:
  // Shuts down in a fixed order: set mStopping and empty the queue under the lock, wake the
  // workers, join them, then answer the requests that were not started. The join waits for a
  // lookup already in progress, so this can block as long as getaddrinfo does.
  ~DNSService() override {
    std::vector<PRThread*> threads;
    std::deque<nsCOMPtr<DNSRequest>> pending;
    {
      std::lock_guard<std::mutex> guard(mQueue->mLock);
      mQueue->mStopping = true;
      threads.swap(mQueue->mThreads);
      pending.swap(mQueue->mPending);
    }
    mQueue->mWake.notify_all();
    for (PRThread* thread : threads) PR_JoinThread(thread);
    // Listeners of requests that were still queued are sent NS_ERROR_ABORT through their targets.
    for (auto& request : pending) request->Post(NS_ERROR_ABORT, nullptr);
  }
  std::shared_ptr<WorkQueue> mQueue;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(DNSService, nsIDNSService)

NS_IMETHODIMP DNSService::AsyncResolve(const nsACString& aHostName, PRUint32 aFlags, nsIDNSListener* aListener,
                                       nsIEventTarget* aTarget, nsICancelable** aRequest) {
  NS_ENSURE_TRUE(aListener && aRequest, NS_ERROR_INVALID_ARG);
  *aRequest = nullptr;
  nsCOMPtr<nsIEventTarget> target = aTarget;
  // Without a target the answer goes to the calling thread's event queue, so a thread that has
  // none must name a target.
  if (!target) {
    nsresult rv;
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIEventQueue> current;
    rv = queues->ResolveEventQueue(NS_CURRENT_EVENTQ, getter_AddRefs(current));
    NS_ENSURE_TRUE(NS_SUCCEEDED(rv) && current, NS_ERROR_NOT_AVAILABLE);
    target = current;
  }
  nsCOMPtr<DNSRequest> request =
      new (std::nothrow) DNSRequest(std::string(aHostName.BeginReading(), aHostName.Length()), aFlags, aListener, target);
  NS_ENSURE_TRUE(request, NS_ERROR_OUT_OF_MEMORY);
  {
    std::lock_guard<std::mutex> guard(mQueue->mLock);
    NS_ENSURE_TRUE(!mQueue->mStopping, NS_ERROR_NOT_AVAILABLE);
    // Starts a worker only when the waiting ones are already spoken for. With 1 idle and 0
    // pending, 1 <= 0 is false and the idle worker gets the request; with 1 idle and 1 pending, 1
    // <= 1 holds and another thread starts, up to kMaxWorkers. The new thread waits for mLock
    // until this block ends.
    if (mQueue->mIdle <= mQueue->mPending.size() && mQueue->mThreads.size() < kMaxWorkers) {
      auto* arg = new std::shared_ptr<WorkQueue>(mQueue);
      PRThread* thread = PR_CreateThread(PR_SYSTEM_THREAD, &WorkerMain, arg, PR_PRIORITY_NORMAL, PR_GLOBAL_THREAD,
                                         PR_JOINABLE_THREAD, kWorkerStack);
      // On success the worker owns arg and deletes it; if no thread was made it has to be freed
      // here.
      if (thread)
        mQueue->mThreads.push_back(thread);
      else
        delete arg;
    }
    // A failed thread start is tolerated while some worker exists, as that one will get to the
    // request. With none, nobody would take it, so the call fails before queueing.
    NS_ENSURE_TRUE(!mQueue->mThreads.empty(), NS_ERROR_OUT_OF_MEMORY);
    mQueue->mPending.push_back(request);
  }
  mQueue->mWake.notify_one();
  *aRequest = request.forget().take();
  return NS_OK;
}

// Looks the name up on the calling thread, which blocks until the resolver answers; the workers
// and their limit play no part.
NS_IMETHODIMP DNSService::Resolve(const nsACString& aHostName, PRUint32 aFlags, nsIDNSRecord** aRecord) {
  NS_ENSURE_TRUE(aRecord, NS_ERROR_INVALID_ARG);
  return Lookup(std::string(aHostName.BeginReading(), aHostName.Length()), aFlags, aRecord);
}

// Defines DNSServiceConstructor, which the component entry below the namespace names.
NS_GENERIC_FACTORY_CONSTRUCTOR(DNSService)

}  // namespace

NS_PLATFORM_COMPONENT(DNSService, "DNS Service", NS_DNSSERVICE_CID, NS_DNSSERVICE_CONTRACTID,
                      DNSServiceConstructor);
