/*
 * Runs a thread that polls a table of engine ids and tells an entry's item when an event fires or
 * its time runs out. While it runs, only this thread changes the tables. Close, AsyncWait and
 * CancelWait build a message; Send puts it in a slot of mMessages and sends the slot's index to
 * the loop's local port, entry 0 of the table, which wakes the poll. The loop takes the message
 * out, acts on it and answers synchronous senders through mCond. Init comes first, then Start,
 * Stop and Shutdown; mLock guards the slots, mLooping, mResult and mThread.
 */
#include "p2p/mfp/base/ovMFPPollingLoop.h"

#include <algorithm>
#include <cstring>

#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "ovIMFPConfig.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mfppoll"

NS_IMPL_ISUPPORTS(ovMFPPollingLoop, ovIMFPPollingLoop, nsIRunnable)

ovMFPPollingLoop::~ovMFPPollingLoop() {
  {
    ovMutexLock lock(mLock);
    // Asynchronous messages left in a slot belong to the loop. A synchronous one belongs to its
    // sender, such as the one on CancelWait's stack, and must not be deleted here.
    for (ovMFPControlMsg* msg : mMessages)
      if (msg && !msg->synchronous) delete msg;
    mMessages.clear();
  }
  mPolls.Free();
  mInfos.Free();
  // Closed after mPolls.Free, which gives up the table's hold on the port's id. Shutdown sets
  // mLWMPort to -1, so the port is not closed twice.
  if (mLWMPort >= 0 && mMFPi) MFP_lwm_port_close(mMFPi, mLWMPort);
}

// mInitialized is set last. Failures after the tables are set up free them again, since a table
// that is still initialised would make a second Init fail.
NS_IMETHODIMP ovMFPPollingLoop::Init(ovIMFPService* aService, ovIMFPPollingLoopListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aService, "service", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(!mInitialized, "!(mInitialized)", NS_ERROR_ALREADY_INITIALIZED);
  MFP_instance_h instance = nullptr;
  nsresult rv = aService->GetMFPInstance(&instance);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMFPConfig> config;
  rv = aService->GetConfig(getter_AddRefs(config));
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 size = 0, growth = 0;
  rv = config->GetPollTableSize(&size);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = config->GetPollTableGrowth(&growth);
  NS_ENSURE_SUCCESS(rv, rv);
  // Checked while still signed: a size of -1 would turn into 4294967295 in the casts below.
  NS_ENSURE_TRUE_LOGGED(size > 0 && growth > 0, "(size) > 0 && (growth) > 0", NS_ERROR_INVALID_ARG);
  rv = mPolls.Init(PRUint32(size), PRUint32(growth), instance);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mInfos.Init(PRUint32(size), PRUint32(growth));
  if (NS_FAILED(rv)) {
    mPolls.Free();
    return rv;
  }
  // Byte limit 0: nothing from the network is queued here, only our own
  // local requests.
  PRInt32 port = MFP_lwm_port_open(instance, 0, 0);
  if (port < 0) {
    mPolls.Free();
    mInfos.Free();
    NS_ENSURE_TRUE_LOGGED(false, "((mLWMPort) >= 0)", NS_ERROR_FAILURE);
  }
  mService = aService;
  mMFPi = instance;
  mLWMPort = port;
  // The loop's own port must be entry 0 in both tables, because ProcessControlMsgs reads mPolls[0]
  // and the walks over flows start at cFirstPollIx. Its info has no item, which keeps ExpireDue
  // away from it.
  rv = mPolls.Append(port, MFP_POLLIN);
  if (NS_SUCCEEDED(rv)) rv = mInfos.Append(ovMFPPollInfo());
  if (NS_FAILED(rv)) {
    mPolls.Free();
    mInfos.Free();
    MFP_lwm_port_close(instance, port);
    mLWMPort = -1;
    return rv;
  }
  mListener = aListener;
  mInitialized = true;
  return NS_OK;
}

// Returns once the new thread has either set mLooping or left a failure, so after NS_OK requests
// can be sent at once.
NS_IMETHODIMP ovMFPPollingLoop::Start() {
  NS_ENSURE_TRUE_LOGGED(mInitialized && mLWMPort >= 0, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(!mLooping, "!(mLooping)", NS_ERROR_IN_PROGRESS);
  if (mThread) {
    // The thread of an earlier run ended by itself: join it first.
    nsCOMPtr<nsIThread> ended;
    ended.swap(mThread);
    // Joined without the lock, because the ending thread may still be in its listener, which may
    // need mLock, for instance for GetState. Another Start can slip in meanwhile, so the
    // conditions are tested again afterwards.
    lock.Unlock();
    ended->Join();
    lock.Lock();
    NS_ENSURE_TRUE_LOGGED(!mLooping && !mThread, "!(mLooping)", NS_ERROR_IN_PROGRESS);
  }
  // Reset before the thread exists: a failure left by the last run would end the wait below at
  // once.
  mResult = NS_OK;
  nsresult rv;
  nsCOMPtr<nsIThread> thread = do_CreateInstance(NS_THREAD_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = thread->Init(this, kStackSize, PR_PRIORITY_NORMAL, PR_LOCAL_THREAD, PR_JOINABLE_THREAD);
  NS_ENSURE_SUCCESS(rv, rv);
  // mLock is still held and Run needs it for its first step, so mThread is set before the loop can
  // begin.
  mThread = thread;
  // The thread may also end at once (a failed poll): then it says so by
  // leaving a result code.
  mCond.wait(mLock, [this]() OV_REQUIRES(mLock) { return mLooping || NS_FAILED(mResult); });
  return mLooping ? NS_OK : mResult;
}

// Callers hold mLock, which guards mResult.
void ovMFPPollingLoop::Fail() { mResult = NS_ERROR_FAILURE; }

NS_IMETHODIMP ovMFPPollingLoop::Run() {
  {
    ovMutexLock lock(mLock);
    mLooping = true;
  }
  mCond.notify_all();
  OV_LogNameThread("ovelandi.mfp.polling");
  for (;;) {
    // n is the number of entries with events and c how many of them the messages used up. With n =
    // 3, where one is the loop's port and one a flow cancelled in this round, c is 2 and Dispatch
    // looks for 1.
    PRInt32 n = Poll();
    if (n < 1) break;
    PRInt32 c = ProcessControlMsgs();
    if (c < 0) break;
    if (c > n) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE,
                   "Assertion failed: hitCount >= rv, ProcessControlMsgs(..) processed more events %u than were "
                   "available %u",
                   unsigned(c), unsigned(n));
    } else if (n != c) {
      Dispatch(n - c);
    }
    // Needed after busy rounds too: Poll expires entries only when nothing fired, so steady
    // traffic on one flow would hold up the deadlines of the others.
    ExpireDue();
  }
  {
    // Clearing mLooping and emptying the slots under one lock leaves no gap in which Send could
    // add a message that nobody takes.
    ovMutexLock lock(mLock);
    mLooping = false;
    DrainLocked();
  }
  // Wakes synchronous senders still waiting in Send, which then see that the loop has ended.
  mCond.notify_all();
  nsCOMPtr<ovIMFPPollingLoopListener> listener = mListener;
  if (listener) listener->OnLoopEvent(this, OV_MFPLOOP_EVENT_ENDED);
  return NS_OK;
}

// The caller holds mLock. Datagrams still queued must go as well: a later run would find their
// slots empty and end itself over a garbled message.
void ovMFPPollingLoop::DrainLocked() {
  PRUint32 index;
  while (mLWMPort >= 0 && MFP_lwm_pending(mMFPi, mLWMPort) >= 0) {
    if (MFP_lwm_recvfrom(mMFPi, mLWMPort, &index, sizeof(index), nullptr, nullptr, nullptr) < 0) break;
  }
  for (ovMFPControlMsg*& msg : mMessages) {
    // A synchronous sender sees the loop gone and returns NS_ERROR_ABORT.
    if (msg && !msg->synchronous) delete msg;
    msg = nullptr;
  }
  mFreeSlots.clear();
  // Filled from the top so that the lowest slot is used first: three slots are pushed as 2, 1, 0
  // and Send takes 0 from the back.
  for (PRUint32 i = PRUint32(mMessages.size()); i > 0; --i) mFreeSlots.push_back(i - 1);
}

// Returns the number of entries with events, at least 1, or -1 with mResult set. Rounds that only
// time out stay in here. The timeout is read from the configuration anew each round, so a change
// takes effect at the next one.
PRInt32 ovMFPPollingLoop::Poll() {
  for (;;) {
    nsCOMPtr<ovIMFPConfig> config;
    nsresult rv = mService->GetConfig(getter_AddRefs(config));
    PRInt32 timeout = 0;
    if (NS_SUCCEEDED(rv)) {
      rv = config->GetPollTimeout(&timeout);
      if (NS_FAILED(rv)) OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "GetPollTimeout(..) failed with 0x%08x", unsigned(rv));
    } else {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "GetConfig(..) failed with 0x%08x", unsigned(rv));
    }
    if (NS_FAILED(rv)) {
      ovMutexLock lock(mLock);
      mResult = rv;
      return -1;
    }
    // Wake for the nearest deadline, so a time-to-live ends on time
    // whatever the other entries do.
    int64_t now = ovMFPMonotonicUs();
    for (PRUint32 i = 0; i < mInfos.Size(); ++i) {
      int64_t deadline = mInfos[i].deadline;
      if (!mInfos[i].item || deadline < 0) continue;
      // Rounded up: waking a little late beats a round that expires nothing.
      int64_t left = std::max<int64_t>(0, (deadline - now + 999) / 1000);
      // A deadline can only shorten the configured timeout. With 2500 us left, (2500 + 999) / 1000
      // gives 3 ms, where rounding down would wake after 2 ms with nothing due. A deadline already
      // past gives 0.
      timeout = PRInt32(std::min<int64_t>(timeout, left));
    }
    int n = MFP_poll(mMFPi, mPolls.Data(), int(mPolls.Size()), timeout);
    if (n < 0) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "MFP_poll bailed out");
      ovMutexLock lock(mLock);
      Fail();
      return -1;
    }
    if (n > 0) return n;
    ExpireDue();
  }
}

void ovMFPPollingLoop::ExpireDue() {
  int64_t now = ovMFPMonotonicUs();
  for (PRUint32 i = 0; i < mInfos.Size(); ++i) {
    ovMFPPollInfo& info = mInfos[i];
    if (!info.item || info.deadline < 0 || info.deadline > now) continue;
    if (i < mPolls.Size() && mPolls[i].revents) continue;  // dispatched this round
    // Cleared before the call, so one time-to-live gives one notice. The entry itself stays in the
    // table.
    info.deadline = -1;
    nsCOMPtr<ovIMFPPollableItem> item = info.item;
    nsresult rv = item->OnPollEvent(MFP_POLLEXCEPTION);
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "%p->OnPollEvent(..) failed with 0x%08x", item.get(), unsigned(rv));
  }
}

// Frees the slot at once, so Send can reuse it while the message is still being handled. Null
// means an index out of range or an empty slot, which the caller treats as garbled.
ovMFPControlMsg* ovMFPPollingLoop::Take(PRUint32 aIndex) {
  ovMutexLock lock(mLock);
  if (aIndex >= mMessages.size() || !mMessages[aIndex]) return nullptr;
  ovMFPControlMsg* msg = mMessages[aIndex];
  mMessages[aIndex] = nullptr;
  mFreeSlots.push_back(aIndex);
  return msg;
}

// Returns how many of this round's events are dealt with: 1 for the port itself plus 1 for each
// removed entry that had fired, 0 if the port was quiet, or -1 to end the loop.
PRInt32 ovMFPPollingLoop::ProcessControlMsgs() {
  MFP_pollitem& lwm = mPolls[0];
  if (!lwm.revents) return 0;
  if (lwm.revents & MFP_POLLEXCEPTION) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "LWM got MFP_POLLEXCEPTION");
    {
      ovMutexLock lock(mLock);
      Fail();
    }
    mCond.notify_all();
    return -1;
  }
  if (!(lwm.revents & MFP_POLLIN))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE,
                 "Assertion failed: LWMPoll.revents & MFP_POLLIN, Unexpected LWM polling flags");
  // The last use of lwm: a wait handled below may append to the table, and growing it moves the
  // storage this reference points into.
  lwm.revents = 0;
  PRInt32 consumed = 1;
  bool running = true;
  // Pending is the next datagram's length, -1 when none waits.
  while (MFP_lwm_pending(mMFPi, mLWMPort) >= 0) {
    // Room for more than an index, so a longer datagram shows as garbled.
    PRUint32 received[2] = {0, 0};
    int length = MFP_lwm_recvfrom(mMFPi, mLWMPort, received, sizeof(received), nullptr, nullptr, nullptr);
    ovMFPControlMsg* msg = length == int(sizeof(PRUint32)) ? Take(received[0]) : nullptr;
    // A failed receive ends here too, as its length is not that of an index.
    if (!msg) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Garbled LWM");
      {
        ovMutexLock lock(mLock);
        Fail();
      }
      mCond.notify_all();
      return -1;
    }
    bool synchronous = msg->synchronous != 0;
    nsresult result = NS_OK;
    switch (msg->kind) {
      case ovMFPControlMsg::eClose:
        result = HandleClose(msg, &consumed);
        break;
      case ovMFPControlMsg::eWait:
        result = HandleWait(msg);
        break;
      case ovMFPControlMsg::eCancelWait:
        result = HandleCancel(msg, &consumed);
        break;
      case ovMFPControlMsg::eStop:
        // Only noted here: requests queued behind the stop are still handled before the loop ends.
        // mResult stays as it is, so a requested stop does not count as a failure.
        running = false;
        break;
      default:
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Unknown LWM control message %u", unsigned(msg->kind));
        break;
    }
    if (!synchronous) {
      delete msg;
    } else {
      {
        // Once done is set and the lock released, the sender may return and take the message with
        // it, so msg is not touched after this block.
        ovMutexLock lock(mLock);
        msg->result = result;
        msg->done = 1;
      }
      mCond.notify_all();
    }
  }
  if (consumed < 1)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Assertion failed: hitCountsConsumed > 0, No LWM messages processed");
  return running ? consumed : -1;
}

// Success with an index of -1 means the wrapper is not registered, which callers test as index <
// 1. The item is handed out in that case too, because HandleWait needs it to register.
nsresult ovMFPPollingLoop::FindPoll(ovIMFPSocketWrapper* aWrapper, ovIMFPPollableItem** aItem, PRInt32* aIndex) {
  *aIndex = -1;
  nsresult rv;
  nsCOMPtr<ovIMFPPollableItem> item = do_QueryInterface(aWrapper, &rv);
  if (NS_FAILED(rv) || !item) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE,
                 "Assertion failed: NS_SUCCEEDED(rv), Wrapper should implement ovIMFPPollableItem");
    return NS_FAILED(rv) ? rv : NS_ERROR_NO_INTERFACE;
  }
  PRBool registered = PR_FALSE;
  rv = item->IsRegisteredInLoop(&registered);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ADDREF(*aItem = item.get());
  if (!registered) return NS_OK;
  PRInt16 id = -1;
  rv = aWrapper->GetID(&id);
  NS_ENSURE_SUCCESS(rv, rv);
  for (PRUint32 i = cFirstPollIx; i < mPolls.Size(); ++i) {
    // Both sides are cut to 16 unsigned bits, so a difference in width or sign does not matter: -2
    // and 65534 both compare as 65534.
    if (PRUint16(mPolls[i].id) == PRUint16(id)) {
      *aIndex = PRInt32(i);
      return NS_OK;
    }
  }
  // The item claims to be registered but no entry has its id. The caller gets -1, so a wait adds a
  // fresh entry.
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Desynced loop registration flag (PR_FALSE) in %p", aWrapper);
  return NS_OK;
}

nsresult ovMFPPollingLoop::RegisterPoll(ovIMFPSocketWrapper* aWrapper, ovIMFPPollableItem* aItem, PRUint8 aEvents,
                                        PRInt32* aIndex) {
  PRInt16 id = -1;
  nsresult rv = aWrapper->GetID(&id);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mPolls.Append(id, aEvents);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMFPPollInfo info;
  info.item = aItem;
  rv = mInfos.Append(std::move(info));
  if (NS_FAILED(rv)) {
    // Entry i of one table belongs to entry i of the other, so a half-made registration has to be
    // taken back.
    mPolls.Erase(mPolls.Size() - 1);
    return rv;
  }
  *aIndex = PRInt32(mPolls.Size() - 1);
  CountPolls();
  return NS_OK;
}

// Erasing moves later entries down, so indices found earlier no longer hold: with entry 2 gone,
// the old entry 3 is entry 2.
nsresult ovMFPPollingLoop::UnregisterPoll(PRInt32 aIndex, PRInt32* aConsumed) {
  if (aIndex <= 0) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Assertion failed: pollIx > 0, Invalid pollig ix");
    return NS_ERROR_INVALID_ARG;
  }
  if (PRUint32(aIndex) < cFirstPollIx || PRUint32(aIndex) >= mPolls.Size()) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE,
                 "Assertion failed: (PRUint32)pollIx >= cFirstPollIx && (PRUint32)pollIx < mPolls.Size(), Bad ix %d "
                 "to polling structures",
                 int(aIndex));
    return NS_ERROR_INVALID_ARG;
  }
  if (mInfos.Size() != mPolls.Size()) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE,
                 "Assertion failed: mInfos.Size() == mPolls.Size(), Garbled polling structures %u infos, %u polls",
                 unsigned(mInfos.Size()), unsigned(mPolls.Size()));
    return NS_ERROR_UNEXPECTED;
  }
  // Events of this round that will not be dispatched now.
  if (mPolls[PRUint32(aIndex)].revents && aConsumed) ++*aConsumed;
  nsresult rv = mPolls.Erase(PRUint32(aIndex));
  if (NS_FAILED(rv))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "mPolls.Erase(%u) failed with 0x%08x", unsigned(aIndex), unsigned(rv));
  CountPolls();
  nsresult infoRv = mInfos.Erase(PRUint32(aIndex));
  if (NS_FAILED(infoRv))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "mInfos.Erase(%u) failed with 0x%08x", unsigned(aIndex),
                 unsigned(infoRv));
  return NS_FAILED(rv) ? rv : infoRv;
}

nsresult ovMFPPollingLoop::HandleClose(ovMFPControlMsg* aMsg, PRInt32* aConsumed) {
  nsCOMPtr<ovIMFPPollableItem> item;
  PRInt32 index = -1;
  nsresult rv = FindPoll(aMsg->wrapper, getter_AddRefs(item), &index);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "FindPoll(..,%u) failed with 0x%08x", unsigned(aMsg->kind),
                 unsigned(rv));
    return rv;
  }
  // A flow that is not in the table has nothing to unregister and goes straight to Destroy.
  if (index < 1) {
    PRInt16 id = -1;
    rv = aMsg->wrapper->GetID(&id);
    if (NS_SUCCEEDED(rv)) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Asyncly closing unregistered flow %p pid%d", aMsg->wrapper.get(),
                  int(id));
    } else {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Wrapper %p GetID(..) failed with 0x%08x", aMsg->wrapper.get(),
                   unsigned(rv));
    }
  } else {
    rv = UnregisterPoll(index, aConsumed);
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "UnregisterPoll(%u) failed with 0x%08x", unsigned(index),
                   unsigned(rv));
    rv = item->OnRegistrationChanged(PR_FALSE);
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "%p->OnRegistrationChanged() failed with 0x%08x", item.get(),
                   unsigned(rv));
  }
  // Comes after the entry has left the table, so the next poll is not handed a closed id. Failures
  // up to here are only logged, and the wrapper is destroyed regardless.
  rv = aMsg->wrapper->Destroy();
  if (NS_FAILED(rv)) OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Wrapper Destroy() failed with 0x%08x", unsigned(rv));
  return NS_OK;
}

nsresult ovMFPPollingLoop::HandleWait(ovMFPControlMsg* aMsg) {
  nsCOMPtr<ovIMFPPollableItem> item;
  PRInt32 index = -1;
  nsresult rv = FindPoll(aMsg->wrapper, getter_AddRefs(item), &index);
  NS_ENSURE_SUCCESS(rv, rv);
  if (index < 1) {
    rv = RegisterPoll(aMsg->wrapper, item, aMsg->events, &index);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = item->OnRegistrationChanged(PR_TRUE);
    if (NS_FAILED(rv)) {
      // Closed while its wait was on the way: nothing of it may stay in the
      // table, or the next poll fails on its closed id.
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "%p refused its registration with 0x%08x", item.get(),
                     unsigned(rv));
      UnregisterPoll(index, nullptr);
      return NS_OK;
    }
  } else {
    // A new wait replaces the old one and does not add to it: asking for writing while reading is
    // awaited leaves only writing. The deadline below is replaced in the same way.
    mPolls[PRUint32(index)].events = aMsg->events;
  }
  rv = item->OnPolling(aMsg->events);
  if (NS_FAILED(rv))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "%p->OnPolling() failed with 0x%08x", item.get(), unsigned(rv));
  // Fetched only now, because RegisterPoll may have moved the table's storage.
  ovMFPPollInfo& info = mInfos[PRUint32(index)];
  info.item = item;
  // The time-to-live is in milliseconds, the deadline in microseconds: 250 at clock 1000000 gives
  // 1250000, and 0 means no deadline. Widening comes before the multiplication, which would
  // overflow 32 bits above 4294967 ms.
  info.deadline = aMsg->timeToLive ? ovMFPMonotonicUs() + int64_t(aMsg->timeToLive) * 1000 : -1;
  return NS_OK;
}

nsresult ovMFPPollingLoop::HandleCancel(ovMFPControlMsg* aMsg, PRInt32* aConsumed) {
  nsCOMPtr<ovIMFPPollableItem> item;
  PRInt32 index = -1;
  nsresult rv = FindPoll(aMsg->wrapper, getter_AddRefs(item), &index);
  NS_ENSURE_SUCCESS(rv, rv);
  // Nothing to cancel is an error for the sender, for example when the flow was never waited on.
  if (index < 1) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Attempt to CancelWait on unregistered/restricted poll %p",
                 aMsg->wrapper.get());
    return NS_ERROR_FAILURE;
  }
  rv = UnregisterPoll(index, aConsumed);
  NS_ENSURE_SUCCESS(rv, rv);
  // Flags of 0 tell the item that its wait ended without an event. The entry is already gone by
  // then.
  rv = item->OnPollEvent(0);
  if (NS_FAILED(rv))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "%p->OnPollEvent(..) failed with 0x%08x", item.get(), unsigned(rv));
  rv = item->OnRegistrationChanged(PR_FALSE);
  if (NS_FAILED(rv))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "%p->OnRegistrationChanged() failed with 0x%08x", item.get(),
                 unsigned(rv));
  return NS_OK;
}

// Walks the table until the expected number of fired entries is found. Requests made by items from
// their callbacks arrive as messages in a later round, so the table does not shift during the
// walk.
void ovMFPPollingLoop::Dispatch(PRInt32 aCount) {
  PRInt32 num = aCount;
  for (PRUint32 i = cFirstPollIx; i < mPolls.Size() && num > 0; ++i) {
    MFP_pollitem& poll = mPolls[i];
    if (poll.id < 0)
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Assertion failed: ovMFP_ID_IS_VALID(poll.fd), Polling for invalid fd %u",
                   unsigned(poll.id));
    if (!poll.revents) continue;
    PRUint16 fired = poll.revents;
    poll.revents = 0;
    // Each event fires once: the item asks again.
    poll.events = PRUint16(poll.events & ~fired);
    PRUint8 remaining = PRUint8(poll.events);
    ovMFPPollInfo& info = mInfos[i];
    // Any event ends the time-to-live, also for the events that are still polled.
    info.deadline = -1;
    nsCOMPtr<ovIMFPPollableItem> item = info.item;
    // Counted even if there is no item, so that num keeps matching the number the poll gave.
    --num;
    if (!item) continue;
    // Told first, so that the item already knows what is still polled when its event handler asks
    // for a new wait.
    nsresult rv = item->OnPolling(remaining);
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "%p->OnPolling() failed with 0x%08x", item.get(), unsigned(rv));
    rv = item->OnPollEvent(PRUint8(fired));
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "%p->OnPollEvent(..) failed with 0x%08x", item.get(), unsigned(rv));
  }
  if (num != 0)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Assertion failed: num == 0, %u polling events was/were not handled",
                 unsigned(num));
}

// If this fails, the message is out of its slot and still the caller's to free. After success an
// asynchronous message belongs to the loop, which may already have deleted it.
nsresult ovMFPPollingLoop::Send(ovMFPControlMsg* aMsg) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mLooping, "mLooping", NS_ERROR_NOT_INITIALIZED);
  bool synchronous = aMsg->synchronous != 0;
  PRUint32 index;
  if (!mFreeSlots.empty()) {
    index = mFreeSlots.back();
    mFreeSlots.pop_back();
    mMessages[index] = aMsg;
  } else {
    index = PRUint32(mMessages.size());
    mMessages.push_back(aMsg);
  }
  // The slot is filled before its index goes out. As mLock is held, Take cannot look into the slot
  // until the outcome of the send is known.
  int sent = MFP_lwm_sendto(mMFPi, mLWMPort, &index, sizeof(index), nullptr, 0, 0);
  if (sent != int(sizeof(index))) {
    mMessages[index] = nullptr;
    mFreeSlots.push_back(index);
    NS_ENSURE_TRUE_LOGGED(sent != 0, "rv != 0", NS_ERROR_FAILURE);
    NS_ENSURE_TRUE_LOGGED(false, "MFP_lwm_sendto(..) sent incomplete request", NS_ERROR_FAILURE);
  }
  if (!synchronous) return NS_OK;
  // done is tested before mLooping, so a request handled just before the loop ended still returns
  // its real result.
  while (!aMsg->done) {
    if (!mLooping) {
      // The loop will not take it any more; its slot must not outlive it.
      for (ovMFPControlMsg*& slot : mMessages)
        if (slot == aMsg) slot = nullptr;
      return NS_ERROR_ABORT;
    }
    mCond.wait(mLock);
  }
  return aMsg->result;
}

// Succeeds as well if the loop was never initialised or has already ended. aResult tells how the
// run ended, not whether stopping worked.
NS_IMETHODIMP ovMFPPollingLoop::Stop(nsresult* aResult) {
  if (aResult) *aResult = NS_OK;
  if (!mInitialized) return NS_OK;
  nsCOMPtr<nsIThread> thread;
  {
    ovMutexLock lock(mLock);
    if (!mLooping) {
      if (aResult) *aResult = mResult;
      // A thread that ended by itself is joined here, unless this is it.
      if (mThread) {
        PRThread* self = nullptr;
        mThread->GetPRThread(&self);
        // The listener called at the end of Run may call Stop on the loop's own thread, and a
        // thread joining itself would wait forever. In that case mThread stays for a later Start
        // or Stop to join.
        if (self != PR_GetCurrentThread()) thread.swap(mThread);
      }
      lock.Unlock();
      if (thread) thread->Join();
      return NS_OK;
    }
  }
  auto* stop = new ovMFPControlMsg(ovMFPControlMsg::eStop);
  nsresult rv = Send(stop);
  if (NS_FAILED(rv)) {
    delete stop;
    ovMutexLock lock(mLock);
    // It ended meanwhile.
    if (mLooping) return rv;
  }
  {
    ovMutexLock lock(mLock);
    // Swapping under the lock means that of several callers only one gets the thread to join.
    thread.swap(mThread);
  }
  if (thread) {
    rv = thread->Join();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ovMutexLock lock(mLock);
  // Read after the join, when the run can no longer change it.
  if (aResult) *aResult = mResult;
  return NS_OK;
}

NS_IMETHODIMP ovMFPPollingLoop::Shutdown() {
  // Stop comes first, because the tables have no lock of their own and belong to the loop's thread
  // while it runs.
  nsresult rv = Stop(nullptr);
  if (NS_FAILED(rv)) OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Stop(0) failed with 0x%08x", unsigned(rv));
  mPolls.Free();
  CountPolls();
  // mInfos is kept until here so that items still registered learn that they no longer are.
  for (PRUint32 i = cFirstPollIx; i < mInfos.Size(); ++i) {
    nsCOMPtr<ovIMFPPollableItem> item = mInfos[i].item;
    if (!item) continue;
    rv = item->OnRegistrationChanged(PR_FALSE);
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "%p->OnRegistrationChanged() failed with 0x%08x", item.get(),
                   unsigned(rv));
  }
  mInfos.Free();
  if (mLWMPort >= 0) {
    if (MFP_lwm_port_close(mMFPi, mLWMPort) != 0)
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "MFP_lwm_port_close(%d) failed", int(mLWMPort));
    // Keeps a second Shutdown and the destructor from closing the port again, and makes a later
    // Start fail.
    mLWMPort = -1;
  }
  nsCOMPtr<ovIMFPPollingLoopListener> listener;
  // Taken out before the call, so a second Shutdown finds no listener to tell.
  listener.swap(mListener);
  if (listener) listener->OnLoopEvent(this, OV_MFPLOOP_EVENT_SHUTDOWN);
  return NS_OK;
}

NS_IMETHODIMP ovMFPPollingLoop::GetState(nsresult* aResult, PRBool* aLooping) {
  NS_ENSURE_TRUE_LOGGED(aResult && aLooping, "aResult && aLooping", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  ovMutexLock lock(mLock);
  *aLooping = mLooping ? PR_TRUE : PR_FALSE;
  *aResult = mLooping ? NS_OK : mResult;
  return NS_OK;
}

// Returns once the request is queued; HandleClose destroys the wrapper later on the loop's thread.
// If the loop is not running the call fails and the wrapper is left as it was.
NS_IMETHODIMP ovMFPPollingLoop::Close(ovIMFPSocketWrapper* aWrapper) {
  NS_ENSURE_TRUE_LOGGED(aWrapper, "wrapper", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  auto* msg = new ovMFPControlMsg(ovMFPControlMsg::eClose, aWrapper);
  nsresult rv = Send(msg);
  if (NS_FAILED(rv)) delete msg;
  return rv;
}

NS_IMETHODIMP ovMFPPollingLoop::AsyncWait(ovIMFPSocketWrapper* aWrapper, PRUint8 aEvents, PRUint32 aTimeToLive) {
  NS_ENSURE_TRUE_LOGGED(aWrapper, "wrapper", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  auto* msg = new ovMFPControlMsg(ovMFPControlMsg::eWait, aWrapper);
  // Filled in before Send, since the loop may handle and delete the message before Send returns.
  msg->events = aEvents;
  msg->timeToLive = aTimeToLive;
  nsresult rv = Send(msg);
  if (NS_FAILED(rv)) delete msg;
  return rv;
}

NS_IMETHODIMP ovMFPPollingLoop::CancelWait(ovIMFPSocketWrapper* aWrapper) {
  NS_ENSURE_TRUE_LOGGED(aWrapper, "wrapper", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  // Can live on the stack because Send returns only when the loop has handled it or has ended. For
  // the same reason this must not be called on the loop's own thread, such as from an item's
  // OnPollEvent: it would wait for itself.
  ovMFPControlMsg msg(ovMFPControlMsg::eCancelWait, aWrapper);
  return Send(&msg);
}

NS_IMETHODIMP ovMFPPollingLoop::GetNumOpenedPolls(PRUint32* aCount) {
  NS_ENSURE_TRUE_LOGGED(aCount, "aNumOpenedPolls", NS_ERROR_NULL_POINTER);
  *aCount = mOpenedPolls.load();
  return NS_OK;
}
