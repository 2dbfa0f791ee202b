/*
 * Sends the packets stored for one peer once its presence has held for a set delay. Start listens
 * for presence changes and plans a timer; a change of status cancels the plan, while the timer
 * turns the object into a background process that walks the stored packets one by one. mDone, set
 * under mLock, lets just one of the two go ahead. A sent packet stays stored until the AckListener
 * hears of its acknowledgement. Whether a planned run is cancelled, cannot start or finishes, the
 * storage is told through RetransmissionEnded.
 */
#include "peer/storage/ovLocalPacketRetransmiter.h"

#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIInterfaceRequestor.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundProcessControl.h"
#include "ovIResource.h"
#include "ovISessionService.h"
#include "ovITimer.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "local_packet_storage"

namespace {

// Level 1, deliverable offline again should the peer vanish meanwhile.
const PRUint32 kRetransmitFlags = OV_PACKET_OFFLINE_ALLOWED | 1u;

// Removes the stored packet once the peer acknowledged it.
class AckListener final : public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  AckListener(ovLocalPacketStorage* aStorage, ovIResource* aResource, const nsACString& aId,
              const nsACString& aPeerId)
      : mStorage(aStorage), mResource(aResource), mId(aId), mPeerId(aPeerId) {}
  // A failed delivery keeps the packet for a later run. The answer can come after the retransmiter
  // has finished, which is why the listener holds the storage and the resource itself.
  NS_IMETHOD OnPacketStatus(ovIPacketSender*, ovIXmlPacket*, nsresult aStatus) override {
    nsresult rv = NS_OK;
    if (NS_SUCCEEDED(aStatus)) {
      rv = mStorage->RemovePacket(mResource);
      if (NS_FAILED(rv))
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Stored packet %s for peer %s cannot be removed, result 0x%08x",
                     mId.get(), mPeerId.get(), unsigned(rv));
    } else {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Stored packet %s for peer %s not acknowledged (0x%08x), kept",
                  mId.get(), mPeerId.get(), unsigned(aStatus));
    }
    // Comes after the removal: while the id is still marked, BeginAck turns down a second sending,
    // so no other run can send the packet between the two calls. It is called in both cases,
    // otherwise a packet not acknowledged would stay blocked.
    mStorage->EndAck(mId);
    return NS_OK;
  }

 private:
  ~AckListener() = default;
  nsCOMPtr<ovLocalPacketStorage> mStorage;
  nsCOMPtr<ovIResource> mResource;
  nsCString mId;
  nsCString mPeerId;
};
NS_IMPL_ISUPPORTS(AckListener, ovIPacketStatusListener)

}  // namespace

NS_IMPL_ISUPPORTS(ovLocalPacketRetransmiter, ovIPresenceListener, ovITimerCallback, ovIBackgroundProcess)

ovLocalPacketRetransmiter::ovLocalPacketRetransmiter() = default;

nsresult ovLocalPacketRetransmiter::Start(ovLocalPacketStorage* aStorage, const nsACString& aPeerId,
                                          PRInt32 aStatus) {
  NS_ENSURE_ARG(aStorage);
  mStorage = aStorage;
  mPeerId = aPeerId;
  mStatus = aStatus;
  PRUint32 delay = aStatus == OV_PRESENCE_ONLINE ? OV_RETRANSMIT_ONLINE_DELAY_MS : OV_RETRANSMIT_OFFLINE_DELAY_MS;
  nsresult rv;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The queue of the thread that told the change, else the network's.
  nsCOMPtr<nsIEventQueue> queue;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  if (queues) queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  if (!queue) {
    nsCOMPtr<ovINetworkContext> context = mStorage->RunningContext();
    NS_ENSURE_TRUE(context, OV_ERROR_NETWORK_CLOSING);
    rv = context->GetEventQueue(getter_AddRefs(queue));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // Set before the registration, so Unlisten finds it from then on. The lock is released before
    // the service is called, which may call back.
    ovMutexLock lock(mLock);
    mListening = true;
  }
  rv = presence->AddPresenceListener(mPeerId, this);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITimerHandle> handle;
  rv = timer->ScheduleOnTimer(delay, queue, this, getter_AddRefs(handle));
  if (NS_FAILED(rv)) Unlisten();
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mTimer = handle;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Local packet retransmiter to peer %s planed to start in %d ms",
              mPeerId.get(), int(delay));
  return NS_OK;
}

// Can be called more than once: the flag is tested and cleared under the lock, so one caller
// removes the listener and a later one returns.
void ovLocalPacketRetransmiter::Unlisten() {
  {
    ovMutexLock lock(mLock);
    if (!mListening) return;
    mListening = false;
  }
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID);
  if (presence) presence->RemovePresenceListener(mPeerId, this);
}

NS_IMETHODIMP ovLocalPacketRetransmiter::OnPresenceChanged(ovIPeerPresence* aPresence) {
  NS_ENSURE_ARG(aPresence);
  PRInt32 status = 0;
  aPresence->GetPeerPresenceStatus(&status);
  // mStatus is the status the delay was chosen for. Planned for online, a further online report
  // changes nothing, while a different status cancels.
  if (status == mStatus) return NS_OK;
  // Unlisten and Cancel can drop the last outside references; this one keeps the object alive to
  // the end of the method.
  nsCOMPtr<ovIPresenceListener> grip(this);
  nsCOMPtr<ovITimerHandle> timer;
  {
    ovMutexLock lock(mLock);
    if (mDone || !mTimer) return NS_OK;  // already running or never planned
    mDone = true;
    timer.swap(mTimer);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Retransmission to peer %s canceled, his/her presence has changed to %d",
              mPeerId.get(), status);
  Unlisten();
  timer->Cancel();
  mStorage->RetransmissionEnded(mPeerId);
  return NS_OK;
}

NS_IMETHODIMP ovLocalPacketRetransmiter::OnTimer(const char*, nsISupports*) {
  nsCOMPtr<ovIPresenceListener> grip(this);
  {
    ovMutexLock lock(mLock);
    if (mDone) return NS_OK;
    mDone = true;
    mTimer = nullptr;
  }
  Unlisten();
  nsresult rv;
  nsCOMPtr<ovIBackgroundProcessRunner> runner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = runner->SetProcess(this, PR_TRUE);
  if (NS_SUCCEEDED(rv)) rv = runner->Start(OV_BACKGROUND_THREAD_EVENTQ);
  // No process means no ProcessFinish, so the end is reported here.
  if (NS_FAILED(rv)) mStorage->RetransmissionEnded(mPeerId);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovLocalPacketRetransmiter::GetProgress(PRInt64*) { return NS_ERROR_NOT_AVAILABLE; }

// The context is asked for only to stop when the network is closing. The session is left to the
// first ProcessLoop, so a peer with no stored packets opens none.
NS_IMETHODIMP ovLocalPacketRetransmiter::ProcessInit() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Sending localy stored packets to peer %s", mPeerId.get());
  nsCOMPtr<ovINetworkContext> context = mStorage->RunningContext();
  if (!context) return OV_ERROR_NETWORK_CLOSING;
  return mStorage->QueryPackets(mPeerId, getter_AddRefs(mCursor));
}

NS_IMETHODIMP ovLocalPacketRetransmiter::GetLoopCondition(PRBool* aContinue) {
  NS_ENSURE_ARG_POINTER(aContinue);
  *aContinue = PR_FALSE;
  if (!mCursor) return NS_OK;
  return mCursor->HasMoreElements(aContinue);
}

NS_IMETHODIMP ovLocalPacketRetransmiter::ProcessLoop(nsISupports** aItem) {
  if (aItem) *aItem = nullptr;
  nsresult rv;
  if (!mSession) {
    nsCOMPtr<ovINetworkContext> context = mStorage->RunningContext();
    if (!context) return OV_ERROR_NETWORK_CLOSING;
    nsCOMPtr<ovISessionService> sessions = do_GetInterface(context, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = sessions->GetSession(mPeerId, getter_AddRefs(mSession));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(mSession, NS_ERROR_FAILURE);
  }
  nsCOMPtr<nsISupports> next;
  rv = mCursor->GetNext(getter_AddRefs(next));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource = do_QueryInterface(next, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = resource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlPacket> packet;
  rv = mStorage->LoadPacket(resource, getter_AddRefs(packet));
  // A packet that cannot be built would be met again in each later run, so it is removed; NS_OK
  // lets the loop go on with the next one.
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Packet %s cannot be built, it will be dropped.", id.get());
    rv = mStorage->RemovePacket(resource);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  // Sent before and not acknowledged yet: its answer decides.
  if (!mStorage->BeginAck(id)) return NS_OK;
  nsCOMPtr<ovIPacketStatusListener> ack = new AckListener(mStorage, resource, id, mPeerId);
  rv = mSession->SendPacket(packet, ack, kRetransmitFlags);
  if (NS_FAILED(rv)) {
    // Takes back the mark of BeginAck. Left set, it would make later runs skip a packet that was
    // not sent.
    mStorage->EndAck(id);
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Stored packet %s cannot be sent to peer %s, result 0x%08x",
                   id.get(), mPeerId.get(), unsigned(rv));
    return rv;
  }
  // Counts packets handed to the session, not acknowledgements. Of three stored packets, with one
  // that cannot be built and one still waiting for its answer, it reaches 1.
  ++mSent;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Sending locally stored packet to peer %s", mPeerId.get());
  return NS_OK;
}

// The result passed in is not looked at: the cursor and the session are released in either case
// before the storage is told. Answers still outstanding are handled by their AckListeners alone.
NS_IMETHODIMP ovLocalPacketRetransmiter::ProcessFinish(nsresult, nsISupports** aItem) {
  if (aItem) *aItem = nullptr;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "%d locally stored packets sent to peer %s", mSent, mPeerId.get());
  mCursor = nullptr;
  mSession = nullptr;
  mStorage->RetransmissionEnded(mPeerId);
  return NS_OK;
}
