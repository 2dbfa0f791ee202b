/*
 * Packets move between three places here: the hub, the local database and, through a
 * retransmitter, the peer itself. StorePacket sends to the hub with a SendWrapper as listener, and
 * a refusal comes back through that wrapper into StoreLocally. OnPresenceChanged later claims the
 * peer in mPeers and starts a retransmitter, for which the query, load, remove and acknowledgement
 * methods are the tools. These rely on the service pointers that OpenStore fills, so Init has to
 * succeed before they are used. mStored keeps presence changes cheap while nothing was ever
 * stored.
 */
#include "peer/storage/ovLocalPacketStorage.h"

#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserverService.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsServiceManagerUtils.h"
#include "ovIBinaryStorage.h"
#include "ovIMulticastSender.h"
#include "ovIPacketChannelService.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceQuery.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "peer/storage/ovLocalPacketRetransmiter.h"
#include "resource/src/ovResourceQuery.h"

#define OV_LOG_MODULE "local_packet_storage"

namespace {

const char kPostShutdown[] = "ovelandi-post-shutdown";
// An "Offline" envelope to the hub, reliability 3.
const PRUint32 kRemoteOfflineFlags = OV_MULTICAST_OFFLINE_FLAG | 3u;
const PRInt32 kRunStateClosing = 2;

// Hears the hub's answer for one packet: refused for any reason but its
// size, the packet is kept here; then the packet's own callback is told.
class SendWrapper final : public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  SendWrapper(ovLocalPacketStorage* aStorage, ovIPacketStatusListener* aCallback, const nsACString& aPeerId)
      : mStorage(aStorage), mCallback(aCallback), mPeerId(aPeerId) {}
  // The callback hears OV_SUCCESS_NETWORK_PACKET_STORED both when the hub took the packet and when
  // it was kept here after a refusal. It sees a failure in two cases: the packet is too large, or
  // the local store failed too.
  NS_IMETHOD OnPacketStatus(ovIPacketSender* aSender, ovIXmlPacket* aPacket, nsresult aStatus) override {
    nsresult result = OV_SUCCESS_NETWORK_PACKET_STORED;
    if (aStatus == OV_ERROR_NETWORK_PACKET_TOO_LARGE) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Packet for %s is too long and cannot be sent by any way",
                     mPeerId.get());
      result = aStatus;
    } else if (NS_FAILED(aStatus)) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
                  "Packet for %s cannot be sent to the remote offline storage, result 0x%08x, will be stored localy",
                  mPeerId.get(), unsigned(aStatus));
      nsresult rv = aPacket ? mStorage->StoreLocally(mPeerId, aPacket) : NS_ERROR_INVALID_ARG;
      // The local error replaces the hub's. If the hub refuses and Persist then fails, the
      // callback gets the Persist result, while the hub's code is found only in the log.
      if (NS_FAILED(rv)) result = rv;
    }
    if (mCallback) mCallback->OnPacketStatus(aSender, aPacket, result);
    return NS_OK;
  }

 private:
  ~SendWrapper() = default;
  // A strong reference: the answer may come long after StorePacket returned, and the storage must
  // still be there to keep the packet.
  nsCOMPtr<ovLocalPacketStorage> mStorage;
  nsCOMPtr<ovIPacketStatusListener> mCallback;
  nsCString mPeerId;
};
NS_IMPL_ISUPPORTS(SendWrapper, ovIPacketStatusListener)

}  // namespace

NS_IMPL_ISUPPORTS(ovLocalPacketStorage, ovIOfflinePacketStorage, ovIPresenceListener, nsIObserver,
                  nsISupportsWeakReference)

ovLocalPacketStorage::ovLocalPacketStorage() = default;

// Registration comes before the store is opened, so a failing OpenStore has to be undone here: the
// interface is taken back and the context dropped, after which RunningContext answers null.
nsresult ovLocalPacketStorage::Init(ovINetworkContext* aContext) {
  NS_ENSURE_TRUE_LOGGED(aContext, "networkContext", NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIInterfaceRegistry> registry = do_QueryInterface(aContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mContext = aContext;
  }
  rv = registry->RegisterInterface(NS_GET_IID(ovIOfflinePacketStorage), static_cast<ovIOfflinePacketStorage*>(this));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = OpenStore();
  if (NS_FAILED(rv)) {
    // A storage without its store would take packets it cannot keep.
    registry->UnregisterInterface(NS_GET_IID(ovIOfflinePacketStorage));
    ovMutexLock lock(mLock);
    mContext = nullptr;
  }
  return rv;
}

// The order matters: the services come first, then the shutdown observer, then the look for stored
// packets, and the presence listener last. Any failure goes back to Init, which withdraws the
// registration.
nsresult ovLocalPacketStorage::OpenStore() {
  nsresult rv;
  mDescManager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> desc;
  rv = mDescManager->GetDescription(nsCString("Packet"), getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  mFactory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mSource = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mDatabase = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // PR_TRUE asks the observer service for a weak reference, which is why the class supports
  // nsISupportsWeakReference. The service therefore does not keep the storage alive.
  rv = observers->AddObserver(this, kPostShutdown, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  rv = OV_NewResourceQueryOfType(mDescManager, nsCString("Packet"), getter_AddRefs(query), getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool exists = PR_FALSE;
  rv = mDatabase->QueryExists(query, &exists);
  NS_ENSURE_SUCCESS(rv, rv);
  // Only true is ever written. The storage is already registered, so StoreLocally may have set the
  // flag on another thread since the query; assigning the query's answer directly could overwrite
  // that with false.
  if (exists) mStored = true;
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // From here on OnPresenceChanged may be called, perhaps on another thread, so mStored and the
  // services must be ready before this line.
  rv = presence->AddPresenceListener(nsCString(), this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovLocalPacketStorage::Observe(nsISupports*, const char* aTopic, const PRUnichar*) {
  if (!aTopic || strcmp(aTopic, kPostShutdown) != 0) return NS_OK;
  Close();
  return NS_OK;
}

// The swap empties mContext under the lock, and the registry is then called without it. A second
// call finds a null context, gets no registry and does nothing. Peers in mPeers and the database
// services are left as they are.
void ovLocalPacketStorage::Close() {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context.swap(mContext);
  }
  nsCOMPtr<ovIInterfaceRegistry> registry = do_QueryInterface(context);
  if (registry) registry->UnregisterInterface(NS_GET_IID(ovIOfflinePacketStorage));
}

// The context is copied under the lock and asked for its state outside it. A failing GetRunState
// counts as running; only a state of 2, or no context, gives null. The caller owns the returned
// reference.
already_AddRefed<ovINetworkContext> ovLocalPacketStorage::RunningContext() {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mContext;
  }
  PRInt32 state = 0;
  if (!context || (NS_SUCCEEDED(context->GetRunState(&state)) && state == kRunStateClosing)) return already_AddRefed<ovINetworkContext>();
  return context.forget();
}

// --- sending offline ---

NS_IMETHODIMP ovLocalPacketStorage::StorePacket(const nsACString& aPeerId, nsISupports* aPacket) {
  // NS_OK from this method means only that the packet was taken over; what became of it is told to
  // its callback. An error returned from here has not been reported to the callback, so the caller
  // must handle it.
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet = do_QueryInterface(aPacket, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMulticastSender> sender = do_CreateInstance(OV_MULTICASTSENDER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = sender->AddRecipient(aPeerId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPacketStatusListener> callback;
  // A packet may have no callback. The hook query below then yields null, and SendWrapper tests
  // the pointer before calling it.
  packet->GetSendCallback(getter_AddRefs(callback));
  nsCOMPtr<ovIPacketStatusListener> wrapper = new SendWrapper(this, callback, aPeerId);
  NS_ENSURE_TRUE_LOGGED(wrapper, "wrapper", NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<ovIXmlPacket> toSend = packet;
  nsCOMPtr<ovIOfflinePacketHook> hook = do_QueryInterface(callback);
  // A callback that also implements ovIOfflinePacketHook decides whether its packet may go offline
  // at all, and may hand back another packet to send in its place.
  if (hook) {
    PRBool handled = PR_FALSE;
    nsCOMPtr<ovIXmlPacket> replacement;
    rv = hook->PrepareOfflinePacket(packet, getter_AddRefs(replacement), &handled);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!handled) {
      // The callback is told directly and not through the wrapper, because the wrapper would take
      // this failure for a refusal by the hub and store the packet locally.
      callback->OnPacketStatus(nullptr, packet, OV_ERROR_NETWORK_TARGETPEEROFFLINE);
      return NS_OK;
    }
    if (replacement) toSend = replacement;
  }
  nsCString peer(aPeerId);
  rv = sender->SendPacket(toSend, wrapper, kRemoteOfflineFlags);
  if (NS_FAILED(rv)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Packet for peer %s synchronously failed to send with result 0x%08x",
                peer.get(), unsigned(rv));
    // A send that fails at once takes the same path as a later refusal, so the packet is stored
    // here and the callback told. This relies on SendPacket not having called the listener itself
    // when it returns a failure; otherwise the packet would be stored twice.
    wrapper->OnPacketStatus(nullptr, toSend, rv);
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Sending packet for peer %s to a remote offline storage", peer.get());
  }
  return NS_OK;
}

// The packet is serialized into a binary storage, which becomes the MessageContent of a new
// resource. DeliverTo holds the peer id and is the property QueryPackets matches. Persist comes
// after both are set, so a failing earlier step returns without persisting a half-filled resource.
nsresult ovLocalPacketStorage::StoreLocally(const nsACString& aPeerId, ovIXmlPacket* aPacket, ovIResource** aResult) {
  NS_ENSURE_ARG(aPacket);
  nsresult rv;
  nsCOMPtr<ovIBinaryStorage> content = do_CreateInstance(OV_BINARYSTORAGE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = content->Init(1024, PRUint32(-1), nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> out;
  rv = content->GetOutputStream(0, getter_AddRefs(out));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aPacket->Serialize(out);
  // Closed before the result is checked, so that the stream is closed on the failing path as well.
  out->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource;
  rv = mFactory->CreateResourceByName(nsCString(OV_RESOURCE_NS), nsCString("Packet"), getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = resource->SetProperty(nsCString("DeliverTo"), aPeerId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = resource->SetBinaryProperty(nsCString("MessageContent"), content);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mSource->Persist(resource);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set only once Persist has succeeded; from now on OnPresenceChanged no longer returns early.
  // The flag is atomic because it is written and read without mLock.
  mStored = true;
  // The caller that asks for the resource receives its own reference and must release it.
  if (aResult) *aResult = resource.forget().take();
  return NS_OK;
}

// The reverse of StoreLocally: MessageContent is read back and parsed into a new packet. A
// resource without content gives NS_ERROR_NOT_AVAILABLE, and aResult is written only on success.
nsresult ovLocalPacketStorage::LoadPacket(ovIResource* aResource, ovIXmlPacket** aResult) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovIBinaryStorage> content;
  nsresult rv = aResource->GetBinaryProperty(nsCString("MessageContent"), getter_AddRefs(content));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(content, NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsIInputStream> in;
  rv = content->NewInputStream(0, getter_AddRefs(in));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Parse(in);
  in->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = packet.forget().take();
  return NS_OK;
}

nsresult ovLocalPacketStorage::QueryPackets(const nsACString& aPeerId, nsISimpleEnumerator** aResult) {
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  nsresult rv = OV_NewResourceQueryOfType(mDescManager, nsCString("Packet"), getter_AddRefs(query),
                                          getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = root->AddCondition(nsCString("DeliverTo"), OV_QUERY_EQUAL, aPeerId);
  NS_ENSURE_SUCCESS(rv, rv);
  return mDatabase->ExecuteQuery(query, aResult);
}

// mStored stays set even when the last packet goes, so later presence changes still pass the first
// test in OnPresenceChanged.
nsresult ovLocalPacketStorage::RemovePacket(ovIResource* aResource) { return mSource->Unpersist(aResource); }

// --- retransmission ---

NS_IMETHODIMP ovLocalPacketStorage::OnPresenceChanged(ovIPeerPresence* aPresence) {
  NS_ENSURE_ARG(aPresence);
  if (!mStored) return NS_OK;
  nsCOMPtr<ovINetworkContext> context = RunningContext();
  if (!context) return NS_OK;
  PRInt32 status = 0, previous = 0;
  aPresence->GetPeerPresenceStatus(&status);
  aPresence->GetPeerPreviousPresenceStatus(&previous);
  // A run starts when the peer is now online or offline and was not online before. Offline to
  // online starts one, and so does undetermined to offline; online to offline does not, nor does a
  // repeated online.
  if ((status != OV_PRESENCE_ONLINE && status != OV_PRESENCE_OFFLINE) || previous == OV_PRESENCE_ONLINE) return NS_OK;
  nsCString peer;
  nsresult rv = aPresence->GetPeerCommonName(peer);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // Planned and running alike: one retransmitter per peer.
    ovMutexLock lock(mLock);
    // The insert both tests and claims the peer in one step under the lock, so two presence
    // changes arriving together cannot both start a retransmitter. The lock is released before
    // Start, since RetransmissionEnded takes it too.
    if (!mPeers.insert(std::string(peer.get())).second) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Retransmission process is just running for peer %s", peer.get());
      return NS_OK;
    }
  }
  nsCOMPtr<ovLocalPacketRetransmiter> retransmiter = new ovLocalPacketRetransmiter();
  rv = retransmiter->Start(this, peer, status);
  // A failed start must give the claim back, or this peer would be refused a retransmitter for as
  // long as the storage lives.
  if (NS_FAILED(rv)) RetransmissionEnded(peer);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

PRUint32 ovLocalPacketStorage::RetransmittingCount() {
  ovMutexLock lock(mLock);
  return PRUint32(mPeers.size());
}

void ovLocalPacketStorage::RetransmissionEnded(const nsACString& aPeerId) {
  ovMutexLock lock(mLock);
  // Here and in OnPresenceChanged the key is built from the C string, so the erase finds what the
  // insert put in. Erasing a name that is not there does nothing.
  mPeers.erase(std::string(PromiseFlatCString(aPeerId).get()));
}

// True means the caller has claimed the packet and may send it; false means an acknowledgement for
// it is still awaited.
bool ovLocalPacketStorage::BeginAck(const nsACString& aResourceId) {
  ovMutexLock lock(mLock);
  return mAwaitingAck.insert(std::string(PromiseFlatCString(aResourceId).get())).second;
}

// Each successful BeginAck needs this call, whether or not the acknowledgement came. Without it
// the packet stays blocked until the storage is gone; the set is held in memory only.
void ovLocalPacketStorage::EndAck(const nsACString& aResourceId) {
  ovMutexLock lock(mLock);
  mAwaitingAck.erase(std::string(PromiseFlatCString(aResourceId).get()));
}
