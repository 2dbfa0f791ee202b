/*
 * Runs tunnel tests on test time and over a real loopback socket. Timers sit in a list until a
 * test advances the clock; those due are then posted as PLEvents to the queue they were scheduled
 * with, so their callbacks run there and not inside the call that moved the time. The peer half
 * connects two sockets, wraps one for the tunnel and keeps the other for blocking reads and writes
 * of frames. Stored wrappers cross threads under a mutex, with atomic counters for tests to poll.
 */
#include "SmuxTestSupport.h"

#include <prnetdb.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ovITimerHandle.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"
#include "p2p/tcp/base/ovPollingSocketService.h"
#include "plevent.h"

namespace smuxtest {

namespace {

class Handle final : public ovITimerHandle {
 public:
  NS_DECL_ISUPPORTS
  Handle(PRIntervalTime aDue, nsIEventQueue* aQueue, ovITimerCallback* aCallback, const char* aName)
      : mDue(aDue), mQueue(aQueue), mCallback(aCallback), mName(aName ? aName : "") {}
  NS_IMETHOD Cancel() override {
    mCancelled = true;
    return NS_OK;
  }
  PRIntervalTime mDue;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<ovITimerCallback> mCallback;
  std::string mName;
  // Atomic because Cancel takes no lock, while the clock reads the flag under its own mutex.
  std::atomic<bool> mCancelled{false};

 private:
  ~Handle() = default;
};
NS_IMPL_ISUPPORTS(Handle, ovITimerHandle)

struct FireEvent {
  // Must stay the first member: HandleIt and Destroy cast the PLEvent pointer straight back to
  // FireEvent.
  PLEvent mEvent;
  nsCOMPtr<ovITimerCallback> mCallback;
  std::string mName;
  static void* HandleIt(PLEvent* aEvent) {
    auto* self = reinterpret_cast<FireEvent*>(aEvent);
    self->mCallback->OnTimer(self->mName.c_str(), nullptr);
    return nullptr;
  }
  static void Destroy(PLEvent* aEvent) { delete reinterpret_cast<FireEvent*>(aEvent); }
};

}  // namespace

PRIntervalTime TestClock::Now() {
  std::lock_guard<std::mutex> guard(mMutex);
  return mNow;
}

nsresult TestClock::Schedule(PRUint32 aMilliseconds, nsIEventQueue* aQueue, ovITimerCallback* aCallback,
                             const char* aName, ovITimerHandle** aHandle) {
  std::lock_guard<std::mutex> guard(mMutex);
  nsCOMPtr<ovITimerHandle> handle =
      new Handle(mNow + PR_MillisecondsToInterval(aMilliseconds), aQueue, aCallback, aName);
  mEntries.push_back(handle);
  if (aHandle) NS_ADDREF(*aHandle = handle);
  return NS_OK;
}

void TestClock::Advance(PRUint32 aMilliseconds) {
  std::vector<nsCOMPtr<ovITimerHandle>> due;
  {
    std::lock_guard<std::mutex> guard(mMutex);
    mNow += PR_MillisecondsToInterval(aMilliseconds);
    std::vector<nsCOMPtr<ovITimerHandle>> later;
    for (auto& entry : mEntries) {
      auto* handle = static_cast<Handle*>(entry.get());
      if (handle->mCancelled) continue;
      // The signed difference survives a wrap of the interval counter: due at 0xFFFFFFF0 and now
      // at 0x10 gives 32, so the entry is due, where a plain now >= due would miss it.
      if (PRInt32(mNow - handle->mDue) >= 0)
        due.push_back(entry);
      else
        later.push_back(entry);
    }
    mEntries.swap(later);
  }
  // Posting waits until mMutex is released, so the queue's code does not run under it. Events go
  // out in the order of scheduling, whatever their due times.
  for (auto& entry : due) {
    auto* handle = static_cast<Handle*>(entry.get());
    auto* event = new FireEvent;
    event->mCallback = handle->mCallback;
    event->mName = handle->mName;
    PL_InitEvent(&event->mEvent, event, &FireEvent::HandleIt, &FireEvent::Destroy);
    // A failed post leaves the event with the caller, so it is destroyed here.
    if (NS_FAILED(handle->mQueue->PostEvent(&event->mEvent))) PL_DestroyEvent(&event->mEvent);
  }
}

int TestClock::Pending(const std::string& aName) {
  std::lock_guard<std::mutex> guard(mMutex);
  int count = 0;
  for (auto& entry : mEntries) {
    auto* handle = static_cast<Handle*>(entry.get());
    if (!handle->mCancelled && handle->mName == aName) ++count;
  }
  return count;
}

NS_IMPL_ISUPPORTS(Acceptor, ovIAcceptedSocketListener)

NS_IMETHODIMP Acceptor::OnSocketAccepted(ovISocketWrapper* aWrapper) {
  if (mRefuse) return NS_ERROR_FAILURE;
  std::lock_guard<std::mutex> guard(mMutex);
  mAccepted.push_back(aWrapper);
  mCount = int(mAccepted.size());
  return NS_OK;
}

std::vector<nsCOMPtr<ovISocketWrapper>> Acceptor::Accepted() {
  std::lock_guard<std::mutex> guard(mMutex);
  return mAccepted;
}

NS_IMPL_ISUPPORTS(Requester, ovIConnectionMechanismListener)

NS_IMETHODIMP Requester::OnMechanismResult(ovIConnectionMechanism*, nsresult aStatus, ovISocketWrapper* aWrapper) {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    mWrapper = aWrapper;
  }
  mStatus = aStatus;
  // Counted last: a test that waits for the count then finds the status and wrapper in place.
  ++mCount;
  return NS_OK;
}

nsCOMPtr<ovISocketWrapper> Requester::Wrapper() {
  std::lock_guard<std::mutex> guard(mMutex);
  return mWrapper;
}

std::string Frame(PRUint32 aFirst, const std::string& aPayload) {
  std::string out;
  // The length takes the upper 18 bits, so a payload must stay below 262144 bytes. Frame(2,
  // "world") gives 5 << 14 | 2 = 0x14002, sent as 00 01 40 02 before the text.
  const PRUint32 word = aFirst | (PRUint32(aPayload.size()) << 14);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(word >> shift));
  return out + aPayload;
}

RawPeer::RawPeer() {
  PRFileDesc* listener = PR_NewTCPSocket();
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &addr);
  PR_Bind(listener, &addr);
  PR_Listen(listener, 1);
  PR_GetSockName(listener, &addr);
  mPeer = PR_NewTCPSocket();
  // Connecting before accepting works on one thread because the listen backlog completes the
  // handshake.
  PR_Connect(mPeer, &addr, PR_SecondsToInterval(5));
  PRFileDesc* accepted = PR_Accept(listener, nullptr, PR_SecondsToInterval(5));
  PR_Close(listener);
  mTunnelEnd = accepted;
  nsCOMPtr<ovIPollingSocketService> service = new ovPollingSocketService();
  nsRefPtr<ovFileDescWrapper> wrapper = new ovFileDescWrapper();
  wrapper->InitWithService(accepted, service);
  wrapper->SetConnectionFashion(NS_LITERAL_CSTRING("direct"));
  mMaster = wrapper.get();
  mService = service;
}

RawPeer::~RawPeer() {
  if (mPeer) PR_Close(mPeer);
  nsCOMPtr<ovIPollingSocketService> service = do_QueryInterface(mService);
  if (service) service->Shutdown();
}

void RawPeer::Close() {
  if (mPeer) PR_Close(mPeer);
  // Cleared so that a second Close or the destructor does not close the descriptor again.
  mPeer = nullptr;
}

// Both buffers lie on the way from the tunnel to the peer; the other way keeps its defaults, so a
// test can still send a large flood.
void RawPeer::ShrinkReceiveBuffer() {
  PRSocketOptionData option;
  option.option = PR_SockOpt_RecvBufferSize;
  option.value.recv_buffer_size = 4096;
  PR_SetSocketOption(mPeer, &option);
  option.option = PR_SockOpt_SendBufferSize;
  option.value.send_buffer_size = 4096;
  PR_SetSocketOption(mTunnelEnd, &option);
}

bool RawPeer::Send(const std::string& aBytes) {
  size_t at = 0;
  while (at < aBytes.size()) {
    PRInt32 n = PR_Send(mPeer, aBytes.data() + at, PRInt32(std::min<size_t>(aBytes.size() - at, 1 << 20)), 0,
                        PR_SecondsToInterval(20));
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

std::string RawPeer::Receive(size_t aCount, PRIntervalTime aTimeout) {
  std::string out;
  while (out.size() < aCount) {
    char buffer[65536];
    // Asks for no more than is missing, so the next frame's bytes stay in the socket. The time-out
    // applies to each read, not to the whole count.
    PRInt32 n = PR_Recv(mPeer, buffer, PRInt32(std::min(sizeof(buffer), aCount - out.size())), 0, aTimeout);
    if (n <= 0) break;
    out.append(buffer, size_t(n));
  }
  return out;
}

bool RawPeer::NextFrame(PRUint32* aWord, std::string* aPayload) {
  std::string header = Receive(4);
  if (header.size() < 4) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(header.data());
  PRUint32 word = (PRUint32(b[0]) << 24) | (PRUint32(b[1]) << 16) | (PRUint32(b[2]) << 8) | b[3];
  PRUint32 length = word >> 14;
  // This bit moves the length into a second big-endian word.
  if (word & 0x2000) {
    std::string second = Receive(4);
    if (second.size() < 4) return false;
    b = reinterpret_cast<const unsigned char*>(second.data());
    length = (PRUint32(b[0]) << 24) | (PRUint32(b[1]) << 16) | (PRUint32(b[2]) << 8) | b[3];
  }
  // A word with one of these four bits set carries no payload, so 0x1F00 and 0x203 read nothing
  // further.
  const bool payload = (word & 0xF00) == 0;
  *aWord = word & 0x1FFF;
  *aPayload = payload ? Receive(length) : std::string();
  return true;
}

// Unread data is discarded on the way to the end, and each read starts the time-out afresh. An
// error such as a reset counts as an end too.
bool RawPeer::Ended(PRIntervalTime aTimeout) {
  char buffer[4096];
  for (;;) {
    PRInt32 n = PR_Recv(mPeer, buffer, sizeof(buffer), 0, aTimeout);
    if (n == 0) return true;
    if (n < 0) return PR_GetError() != PR_IO_TIMEOUT_ERROR;
  }
}

std::string ReadChannel(ovISocketWrapper* aWrapper, size_t aCount) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (out.size() < aCount && std::chrono::steady_clock::now() < deadline) {
    char buffer[4096];
    PRUint32 n = 0;
    nsresult rv = aWrapper->Read(buffer, PRUint32(std::min(sizeof(buffer), aCount - out.size())), &n);
    // Success with no bytes means the end of data; the caller gets what came so far, as when 100
    // bytes are asked for and only "last" arrived.
    if (NS_SUCCEEDED(rv) && n == 0) break;
    if (NS_SUCCEEDED(rv)) {
      out.append(buffer, n);
      continue;
    }
    if (rv != NS_BASE_STREAM_WOULD_BLOCK) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return out;
}

bool WriteChannel(ovISocketWrapper* aWrapper, const std::string& aBytes) {
  size_t at = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (at < aBytes.size() && std::chrono::steady_clock::now() < deadline) {
    PRUint32 n = 0;
    nsresult rv = aWrapper->Write(aBytes.data() + at, PRUint32(aBytes.size() - at), &n);
    if (NS_SUCCEEDED(rv)) {
      // A write may take only part; the next turn offers the rest.
      at += n;
      continue;
    }
    if (rv != NS_BASE_STREAM_WOULD_BLOCK) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return at == aBytes.size();
}

}  // namespace smuxtest
