/*
 * Keeps one context per torrent, keyed by the info hash in hex, and decides how long each lives. A
 * lookup hands out the context with a reference; when the reference indicator reports that nobody
 * holds it, a delayed timer checks again and closes it unless it is seeded or its peers are still
 * interested. A repeating seeder pass starts and stops seeding of stored torrents, and incoming
 * sockets are recognized by the handshake prefix and handed to a handshake handler. The tables,
 * candidates, observers and timers are shared under mLock, which is released before contexts are
 * built or closed, listeners detached or observers told. Init has to come first, as it supplies
 * the queue, the timer service and the statistics.
 */
#include "bittorrent/src/ovBitTorrentClient.h"

#include <pk11pub.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTResourceTypes.h"
#include "bittorrent/src/ovBTPeerConnectionHandler.h"
#include "bittorrent/src/ovBTStatistics.h"
#include "bittorrent/src/ovBTSwarm.h"
#include "bittorrent/src/ovTorrentContext.h"
#include "bittorrent/src/ovTorrentResourceWrapper.h"
#include "nsComponentManagerUtils.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsITransport.h"
#include "nsISchema.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovBTErrors.h"
#include "ovIAppendingEnumerator.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIBinaryStorage.h"
#include "ovIDatabaseService.h"
#include "ovIHashUtil.h"
#include "ovIPeerIdentification.h"
#include "ovIRandomGenerator.h"
#include "ovIReferenceIndicatorListener.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "ovIUserCredentials.h"
#include "ovIXmlSchemaCache.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

// A length byte of 0x13 (19) and the 19 characters after it, 20 bytes to compare. The literal is
// split because a hex escape takes in all hex digits that follow, and the B of the name is one.
const char kHandshakePrefix[] = "\x13" "BitTorrent protocol";

// Reads the property as text and lets the type converter turn that text into binary. The seeder
// uses it to get the info hash out of a BitTorrentStats resource, which it then wraps in an
// ovBTBinaryData.
nsresult StorageOf(ovIResource* aResource, const char* aProperty, nsCOMPtr<nsIStorageStream>& aStorage) {
  nsCString bytes;
  nsresult rv = aResource->GetProperty(nsDependentCString(aProperty), bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return converter->StringToBinary(bytes, getter_AddRefs(aStorage));
}

// A context over the torrent view of the File resource carrying the hash;
// NS_ERROR_NOT_AVAILABLE, unlogged, when none does.
nsresult DefaultContextMaker(ovBitTorrentClient* aClient, ovIBTBinaryData* aInfoHash, ovTorrentContextControl** aResult) {
  // Held by a counted pointer from the start, so each early return below releases the half-made
  // context. Only the success path gives the reference to the caller.
  nsRefPtr<ovTorrentContext> tc = new (std::nothrow) ovTorrentContext();
  NS_ENSURE_TRUE_LOGGED(tc, "tc", NS_ERROR_OUT_OF_MEMORY);
  std::unique_ptr<ovBTSwarm> swarm = ovBTSwarm::Create(tc);
  NS_ENSURE_TRUE_LOGGED(swarm, "swarm", NS_ERROR_OUT_OF_MEMORY);
  tc->SetSwarm(std::move(swarm));
  nsRefPtr<ovTorrentResourceWrapper> torrent = new (std::nothrow) ovTorrentResourceWrapper();
  NS_ENSURE_TRUE_LOGGED(torrent, "torrent", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = torrent->Init(aInfoHash, aClient);
  // Returned ahead of the logging check: that no stored file carries the hash is an ordinary
  // answer, and a peer can ask for any hash.
  if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  rv = tc->Init(torrent, aClient);
  if (NS_FAILED(rv)) {
    // What Init made so far (a tick, the storage's listener) lets go of it.
    tc->Close();
    tc->InternalClose();
    if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
  }
  // Reached with a failure as well: the cleanup above has run by then, and this check logs the
  // error and returns it.
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = tc.forget().take();
  return NS_OK;
}

// What an incoming handshake asks of the client: the torrent of the hash
// the peer names, among the contexts already made (a named peer may make
// one from a stored resource), and the peer id written back.
class HandshakeClient final : public ovBTHandshakeClient {
 public:
  NS_DECL_ISUPPORTS
  explicit HandshakeClient(ovBitTorrentClient* aClient) : mClient(aClient) {}
  // Looks the torrent up through GetTorrentContext, so aCreate decides whether a missing context
  // may be built. Whatever goes wrong there, the handshake sees the one code
  // NS_ERROR_NOT_AVAILABLE.
  NS_IMETHOD GetTorrent(ovIBTBinaryData* aInfoHash, PRBool aCreate, ovBTHandshakeTorrent** aTorrent) override {
    NS_ENSURE_TRUE(aTorrent, NS_ERROR_INVALID_ARG);
    *aTorrent = nullptr;
    nsCOMPtr<ovITorrentContext> context;
    // Keeps the context referenced while its handshake torrent is fetched and goes at return. If
    // nobody else holds the context by then, the dereference timer takes over.
    nsCOMPtr<nsISupports> reference;
    nsresult rv = mClient->GetTorrentContext(aInfoHash, aCreate, getter_AddRefs(context), getter_AddRefs(reference));
    if (NS_FAILED(rv)) return NS_ERROR_NOT_AVAILABLE;
    // The downcast holds because GetTorrentContext hands out the mContext of a table entry, which
    // is an ovTorrentContextControl.
    return static_cast<ovTorrentContextControl*>(context.get())->GetHandshakeTorrent(aTorrent);
  }
  // The peer on the wire gets the random id of this process, not the one GetPeerID derives from
  // the user's id.
  NS_IMETHOD GetPeerID(ovIBTBinaryData** aPeerID) override { return mClient->GetPublicPeerID(aPeerID); }

 private:
  ~HandshakeClient() = default;
  // A counted reference, so the client outlives a handshake that is still under way.
  nsRefPtr<ovBitTorrentClient> mClient;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(HandshakeClient, ovBTHandshakeClient)

// An accepted socket whose first bytes were a BitTorrent handshake: the
// acceptor's side of it, on the network context's queue.
nsresult IncomingHandshake(ovBitTorrentClient* aClient, const nsACString& aPeerName, ovISocketTransport* aTransport,
                           nsIEventQueue* aQueue) {
  // Opens both directions of the transport unbuffered and needs the asynchronous interface of
  // each; a stream without it ends the attempt before a handler is made. The handler then gets the
  // peer's name, both streams, the queue and a HandshakeClient to ask for the torrent.
  nsresult rv;
  nsCOMPtr<nsITransport> transport = do_QueryInterface(aTransport, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> input;
  rv = transport->OpenInputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(input));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> output;
  rv = transport->OpenOutputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(output));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAsyncInputStream> asyncInput = do_QueryInterface(input, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAsyncOutputStream> asyncOutput = do_QueryInterface(output, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<HandshakeClient> client = new (std::nothrow) HandshakeClient(aClient);
  NS_ENSURE_TRUE(client, NS_ERROR_OUT_OF_MEMORY);
  nsRefPtr<ovBTPeerConnectionHandler> handler = new (std::nothrow) ovBTPeerConnectionHandler();
  NS_ENSURE_TRUE(handler, NS_ERROR_OUT_OF_MEMORY);
  return handler->InitIncoming(aPeerName, aTransport, asyncInput, asyncOutput, aQueue, client);
}

// The hex text of the hash is the key of both the context table and the seeding table.
// StartSeeding depends on this being reversible: it rebuilds the hash from the key.
nsresult HexKeyOf(ovIBTBinaryData* aInfoHash, std::string& aKey) {
  nsCString hex;
  nsresult rv = aInfoHash->GetHexString(hex);
  NS_ENSURE_SUCCESS(rv, rv);
  aKey.assign(hex.get(), hex.Length());
  return NS_OK;
}

}  // namespace

// Forwards an indicator's transitions to the client for one context. The
// client detaches it when the entry goes, so the pointer is never stale.
class ovBitTorrentClient::ReferenceListener final : public ovIReferenceIndicatorListener {
 public:
  NS_DECL_ISUPPORTS
  ReferenceListener(ovBitTorrentClient* aClient, ovTorrentContextControl* aContext)
      : mClient(aClient), mContext(aContext) {}
  NS_IMETHOD OnReferenced(ovIReferenceIndicator*) override {
    // Held across the call into the client, so Detach waits for a notification in progress. The
    // client takes mLock inside that call, which fixes the order: this mutex first, then mLock.
    std::lock_guard<std::mutex> lock(mMutex);
    return mClient ? mClient->OnTorrentContextReferenced(mContext) : NS_OK;
  }
  NS_IMETHOD OnUnreferenced(ovIReferenceIndicator*) override {
    std::lock_guard<std::mutex> lock(mMutex);
    // A transition that arrives after Detach is dropped as a success.
    if (!mClient) return NS_OK;
    nsresult rv = mClient->OnTorrentContextUnreferenced(mContext);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  // Once this returns, no further call reaches the client through this listener. It must not be
  // called with mLock held: a notification holding mMutex may be waiting for mLock, and the two
  // threads would block each other.
  void Detach() {
    std::lock_guard<std::mutex> lock(mMutex);
    mClient = nullptr;
  }

 private:
  ~ReferenceListener() = default;
  std::mutex mMutex;
  // Not counted: the client's entry owns the listener, so a counted pointer back would form a
  // cycle. Guarded by mMutex and null after Detach.
  ovBitTorrentClient* mClient;
  ovTorrentContextControl* const mContext;  // identity only, owned by the entry
};

NS_IMPL_THREADSAFE_ISUPPORTS1(ovBitTorrentClient::ReferenceListener, ovIReferenceIndicatorListener)

NS_IMPL_ADDREF(ovBitTorrentClient)
NS_IMPL_RELEASE(ovBitTorrentClient)
NS_INTERFACE_MAP_BEGIN(ovBitTorrentClient)
  NS_INTERFACE_MAP_ENTRY(ovIBitTorrentClient)
  // The torrent storage's narrow view: the same two lookups.
  NS_INTERFACE_MAP_ENTRY(ovITorrentInfoLookup)
  NS_INTERFACE_MAP_ENTRY(ovIProtocolServerListener)
  NS_INTERFACE_MAP_ENTRY(ovITimerCallback)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovIBitTorrentClient)
NS_INTERFACE_MAP_END

ovBitTorrentClient::ovBitTorrentClient() : mContextMaker(DefaultContextMaker), mIncomingHandler(IncomingHandshake) {}

ovBitTorrentClient::~ovBitTorrentClient() {
  // Copies of the entries keep the listeners, indicators and timers alive while they are let go of
  // without the lock.
  std::vector<ContextEntry> entries;
  {
    ovMutexLock lock(mLock);
    for (const std::string& key : mTorrentContexts.Keys())
      if (ContextEntry* entry = mTorrentContexts.Find(key)) entries.push_back(*entry);
  }
  // Detached outside mLock: a listener telling the client right now holds
  // its own lock and waits for mLock.
  for (ContextEntry& entry : entries) {
    if (entry.mListener) entry.mListener->Detach();
    if (entry.mIndicator) entry.mIndicator->SetListener(nullptr, nullptr);
    if (entry.mDereferenceTimer) entry.mDereferenceTimer->Cancel();
  }
}

// NewContext copies the maker under the same lock, so a change applies to contexts started
// afterwards and leaves one being built with the maker it began with.
void ovBitTorrentClient::SetContextMaker(ContextMaker aMaker) {
  ovMutexLock lock(mLock);
  mContextMaker = std::move(aMaker);
}

// Accept takes its own copy before calling, so replacing the handler does not disturb a socket
// already being handed over.
void ovBitTorrentClient::SetIncomingHandler(IncomingHandler aHandler) {
  ovMutexLock lock(mLock);
  mIncomingHandler = std::move(aHandler);
}

nsresult ovBitTorrentClient::KeyOf(ovIBTBinaryData* aInfoHash, std::string& aKey) {
  return HexKeyOf(aInfoHash, aKey);
}

NS_IMETHODIMP ovBitTorrentClient::GetNetworkContext(ovINetworkContext** aNetworkContext) {
  NS_ENSURE_TRUE(aNetworkContext, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mNetworkContext, NS_ERROR_NOT_INITIALIZED);
  NS_ADDREF(*aNetworkContext = mNetworkContext);
  return NS_OK;
}

NS_IMETHODIMP ovBitTorrentClient::GetEventQueue(nsIEventQueue** aEventQueue) {
  NS_ENSURE_TRUE(aEventQueue, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mEventQueue, NS_ERROR_NOT_INITIALIZED);
  NS_ADDREF(*aEventQueue = mEventQueue);
  return NS_OK;
}

// The 20-byte digest of the local user's id, the same at each call. It is computed on first use
// and kept in mPeerID; later calls return the stored object from within the first lock.
NS_IMETHODIMP ovBitTorrentClient::GetPeerID(ovIBTBinaryData** aPeerID) {
  NS_ENSURE_TRUE(aPeerID, NS_ERROR_INVALID_ARG);
  *aPeerID = nullptr;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mNetworkContext, NS_ERROR_NOT_INITIALIZED);
    if (mPeerID) {
      NS_ADDREF(*aPeerID = mPeerID);
      return NS_OK;
    }
  }
  // Computed outside the lock: the credentials and the hash utility are
  // services of their own. Two threads computing at once get equal values.
  nsresult rv;
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString userId;
  rv = credentials->GetUserId(userId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHashUtil> hash = do_CreateInstance(OV_HASHUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 hashLen = 0;
  rv = hash->Init(3, &hashLen);
  NS_ENSURE_SUCCESS(rv, rv);
  // Finish is given a bare pointer without a size, so the length the hash announced has to match
  // the 20-byte buffer below before anything is written into it.
  NS_ENSURE_TRUE((hashLen == 20), OV_ERROR_BT_BAD_DATA);
  rv = hash->Update(reinterpret_cast<const PRUint8*>(userId.get()), userId.Length());
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint8 digest[20];
  rv = hash->Finish(digest);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBTBinaryData> tmpPeerID;
  rv = ovBTBinaryData::Create(digest, sizeof(digest), getter_AddRefs(tmpPeerID));
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  // The first thread to get here stores its object and a later one drops its own, so both return
  // the same object.
  if (!mPeerID) mPeerID = tmpPeerID;
  NS_ADDREF(*aPeerID = mPeerID);
  return NS_OK;
}

// Twenty random bytes drawn once per process and shared by all client objects, so a peer sees one
// id until the process ends. Each call wraps the bytes in a new object.
nsresult ovBitTorrentClient::GetPublicPeerID(ovIBTBinaryData** aPeerID) {
  NS_ENSURE_TRUE(aPeerID, NS_ERROR_INVALID_ARG);
  *aPeerID = nullptr;
  static std::once_flag sDrawn;
  static PRUint8 sBytes[20];
  static bool sDrawnOk = false;
  // The lambda returns normally even when the random generator fails, so call_once counts it as
  // done: the draw is not repeated, and later calls report the same failure.
  std::call_once(sDrawn, [] { sDrawnOk = PK11_GenerateRandom(sBytes, sizeof(sBytes)) == SECSuccess; });
  NS_ENSURE_TRUE(sDrawnOk, NS_ERROR_FAILURE);
  return ovBTBinaryData::Create(sBytes, sizeof(sBytes), aPeerID);
}

// Gathers what the rest depends on under the lock, then registers with the protocol server and
// plans the first seeder pass without it. A second call is refused with
// NS_ERROR_ALREADY_INITIALIZED.
NS_IMETHODIMP ovBitTorrentClient::Init(ovINetworkContext* aNetworkContext) {
  NS_ENSURE_TRUE(aNetworkContext, NS_ERROR_INVALID_ARG);
  // Kept outside the locked block because the registration that uses it comes after the lock is
  // released.
  nsCOMPtr<ovIProtocolServer> server;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(!mNetworkContext, NS_ERROR_ALREADY_INITIALIZED);
    mNetworkContext = aNetworkContext;
    mUploadStatistics = new (std::nothrow) ovBTStatistics();
    NS_ENSURE_TRUE(mUploadStatistics, NS_ERROR_OUT_OF_MEMORY);
    mDownloadStatistics = new (std::nothrow) ovBTStatistics();
    NS_ENSURE_TRUE(mDownloadStatistics, NS_ERROR_OUT_OF_MEMORY);
    nsresult rv = aNetworkContext->GetEventQueue(getter_AddRefs(mEventQueue));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aNetworkContext->GetProtocolServer(getter_AddRefs(server));
    NS_ENSURE_SUCCESS(rv, rv);
    mTimer = do_GetService(OV_TIMER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The protocol server is told outside the lock: it may ask the client
  // for its name at once.
  nsresult rv = server->RegisterProtocol(this);
  NS_ENSURE_SUCCESS(rv, rv);
  // Needs mTimer and mEventQueue from the block above and takes mLock itself, so it can't move
  // into that block.
  rv = ScheduleSeeder(kFirstSeederDelay);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The verdict is 1 while fewer than 20 bytes are there, then 2 if they equal the prefix and 0 if
// not. Five bytes that already differ from the prefix still give 1, since nothing is compared
// before all 20 have arrived.
NS_IMETHODIMP ovBitTorrentClient::Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) {
  NS_ENSURE_ARG_POINTER(aVerdict);
  if (aLength < 20 || !aBytes) {
    *aVerdict = 1;
    return NS_OK;
  }
  *aVerdict = memcmp(aBytes, kHandshakePrefix, 20) == 0 ? 2 : 0;
  return NS_OK;
}

NS_IMETHODIMP ovBitTorrentClient::GetProtocolName(nsACString& aName) {
  aName.AssignLiteral("bittorrent");
  return NS_OK;
}

// Wraps the accepted socket in a shaped transport, works out who the peer is and passes everything
// to the incoming handler. The handler's failure is returned to the server.
NS_IMETHODIMP ovBitTorrentClient::Accept(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper) {
  ovISocketWrapper* fdWrapper = aSocketWrapper;
  NS_ENSURE_TRUE(fdWrapper, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aServer, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = transport->SetShaped(PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = transport->Attach(fdWrapper);
  NS_ENSURE_SUCCESS(rv, rv);
  // Stays empty if the transport has no security object, the object offers no identification, or
  // reading the id fails. The truncation on failure discards anything GetPeerId may have written
  // before it gave up.
  nsCString peerName;
  nsCOMPtr<nsISupports> security;
  if (NS_SUCCEEDED(transport->GetSecurityObject(getter_AddRefs(security))) && security) {
    nsCOMPtr<ovIPeerIdentification> identification = do_QueryInterface(security);
    if (!identification || NS_FAILED(identification->GetPeerId(peerName))) peerName.Truncate();
  }
  nsCOMPtr<ovINetworkContext> context;
  rv = aServer->GetNetworkContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(context, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIEventQueue> queue;
  // The queue belongs to the context of the server that accepted the socket; it is not taken from
  // mEventQueue.
  rv = context->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  // Copied out and called without mLock, because the default handler's HandshakeClient comes back
  // into GetTorrentContext, which takes that lock.
  IncomingHandler handler;
  {
    ovMutexLock lock(mLock);
    handler = mIncomingHandler;
  }
  rv = handler(this, peerName, transport, queue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Builds a complete entry that is not in the table yet, without holding mLock while the maker
// works. The steps build on each other: the listener needs the context's pointer, and the
// indicator is given the listener last.
nsresult ovBitTorrentClient::NewContext(ovIBTBinaryData* aInfoHash, ContextEntry& aEntry) {
  ContextMaker maker;
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    maker = mContextMaker;
    queue = mEventQueue;
  }
  // Without a queue the indicator would tell its listener right inside
  // GetReference, which runs under mLock.
  NS_ENSURE_TRUE(queue, NS_ERROR_NOT_INITIALIZED);
  nsresult rv;
  aEntry.mIndicator = do_CreateInstance(OV_REFERENCEINDICATOR_CONTRACTID, &rv);
  NS_ENSURE_TRUE_LOGGED(aEntry.mIndicator, "tc->mReferenceIndicator", NS_ERROR_OUT_OF_MEMORY);
  nsRefPtr<ovTorrentContextControl> tc;
  rv = maker(this, aInfoHash, getter_AddRefs(tc));
  // Passed on ahead of the check that would log it, as in the maker and in the callers up to
  // GetTorrentContext.
  if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(tc, NS_ERROR_OUT_OF_MEMORY);
  aEntry.mContext = tc;
  aEntry.mListener = new (std::nothrow) ReferenceListener(this, tc);
  NS_ENSURE_TRUE(aEntry.mListener, NS_ERROR_OUT_OF_MEMORY);
  rv = aEntry.mIndicator->SetListener(aEntry.mListener, queue);
  // The entry never reaches the table in this case, so the listener is cut off from the client and
  // the new context is closed here.
  if (NS_FAILED(rv)) {
    aEntry.mListener->Detach();
    tc->Close();
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Builds a context first and takes the lock afterwards, so two threads may build one for the same
// key. The first to insert wins; the other gets the winner's entry with aCreated false, and its
// own context is closed. With a null aReference, as the seeder passes, the entry goes in without a
// holder.
nsresult ovBitTorrentClient::CreateContext(ovIBTBinaryData* aInfoHash, const std::string& aKey, ContextEntry& aEntry,
                                           bool& aCreated, nsISupports** aReference) {
  aCreated = false;
  ContextEntry made;
  nsresult rv = NewContext(aInfoHash, made);
  if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  bool lost = false;
  {
    ovMutexLock lock(mLock);
    // The table is searched again because the caller's own search ended when it released the lock.
    if (ContextEntry* present = mTorrentContexts.Find(aKey)) {
      aEntry = *present;
      lost = true;
    } else {
      try {
        mTorrentContexts.Put(aKey, made);
      } catch (const std::bad_alloc&) {
        rv = NS_ERROR_OUT_OF_MEMORY;
      }
      aEntry = made;
      aCreated = NS_SUCCEEDED(rv);
    }
    // Under the lock, like every lookup's: the dereference timer decides
    // under it whether anyone holds the context.
    if (NS_SUCCEEDED(rv) && aReference) rv = aEntry.mIndicator->GetReference(aReference);
    // The entry went in but no reference could be taken, so it comes out again within the same
    // lock and no other thread can have seen it.
    if (NS_FAILED(rv) && aCreated) {
      mTorrentContexts.Remove(aKey);
      aCreated = false;
      lost = true;
    }
  }
  // Covers the lost race, a failed insert and a failed reference alike. It cleans up what was
  // built here and leaves the winner's entry in aEntry untouched. Detach is the reason this comes
  // after the lock is released.
  if (lost || NS_FAILED(rv)) {
    made.mListener->Detach();
    made.mIndicator->SetListener(nullptr, nullptr);
    made.mContext->Close();
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The second result is the caller's hold on the context: while it is kept the indicator counts as
// referenced and the dereference timer leaves the entry alone. Both results are set to null at the
// start and filled in at the very end, so a failure hands out neither.
NS_IMETHODIMP ovBitTorrentClient::GetTorrentContext(ovIBTBinaryData* aInfoHash, PRBool aCreate,
                                                    ovITorrentContext** aTorrentContext,
                                                    nsISupports** aTorrentContextLock) {
  NS_ENSURE_TRUE(aInfoHash, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aTorrentContext, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aTorrentContextLock, NS_ERROR_INVALID_ARG);
  *aTorrentContext = nullptr;
  *aTorrentContextLock = nullptr;
  std::string key;
  nsresult rv = KeyOf(aInfoHash, key);
  NS_ENSURE_SUCCESS(rv, rv);
  ContextEntry entry;
  nsCOMPtr<nsISupports> reference;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mNetworkContext, NS_ERROR_NOT_INITIALIZED);
    if (ContextEntry* found = mTorrentContexts.Find(key)) {
      entry = *found;
      // Taken under the lock (the indicator tells its listener later, on
      // the socket thread): a dereference timer that finds it unreferenced
      // has taken it out of the table before this lookup.
      rv = entry.mIndicator->GetReference(getter_AddRefs(reference));
      NS_ENSURE_SUCCESS(rv, rv);
    } else if (!aCreate) {
      return NS_ERROR_NOT_AVAILABLE;
    }
  }
  // No entry was copied above, so the key was absent and aCreate was set. Another thread may add
  // it before CreateContext gets the lock, which CreateContext allows for.
  if (!entry.mContext) {
    bool created = false;
    rv = CreateContext(aInfoHash, key, entry, created, getter_AddRefs(reference));
    if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aTorrentContextLock = reference.forget().take();
  NS_ADDREF(*aTorrentContext = entry.mContext);
  return NS_OK;
}

nsresult ovBitTorrentClient::OnTorrentContextReferenced(ovTorrentContextControl*) { return NS_OK; }

// Starts the countdown to closing. It is called through the listener with the listener's mutex
// held, and finds the entry by comparing pointers, since the listener knows the context but not
// its key.
nsresult ovBitTorrentClient::OnTorrentContextUnreferenced(ovTorrentContextControl* aContext) {
  ovMutexLock lock(mLock);
  for (const std::string& key : mTorrentContexts.Keys()) {
    ContextEntry* entry = mTorrentContexts.Find(key);
    if (!entry || entry->mContext != aContext) continue;
    PRBool referenced = PR_FALSE;
    // The news arrives through the event queue, so someone may have taken the context again in the
    // meantime; the present state decides.
    nsresult rv = entry->mIndicator->IsReferenced(&referenced);
    NS_ENSURE_SUCCESS(rv, rv);
    // A non-null mDereferenceTimer means a countdown is running, and a second one is not started
    // beside it.
    if (referenced || entry->mDereferenceTimer) return NS_OK;
    NS_ENSURE_TRUE(mTimer, NS_ERROR_NOT_INITIALIZED);
    // The context goes along as the timer's subject, by which OnDereferenceTimer finds the entry
    // again.
    rv = mTimer->ScheduleOnTimerWithName(kDereferenceDelay, mEventQueue, this, "TorrentContextDereferenced",
                                         aContext, getter_AddRefs(entry->mDereferenceTimer));
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  return NS_OK;  // closed already
}

// Expects an entry the caller has already removed from the table, and must be called without
// mLock. The listener is detached only after a successful close, so an entry that goes back can
// still report its next transition.
nsresult ovBitTorrentClient::CloseTaken(const std::string& aKey, ContextEntry& aEntry) {
  nsresult rv = aEntry.mContext->Close();
  if (NS_SUCCEEDED(rv)) {
    aEntry.mListener->Detach();
    aEntry.mIndicator->SetListener(nullptr, nullptr);
    return NS_OK;
  }
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Closing TorrentContext %p with infoHash %s failed with rv=0x%08x",
               aEntry.mContext.get(), aKey.c_str(), unsigned(rv));
  ovMutexLock lock(mLock);
  // A context for the same hash may have been created while this one was closing. It keeps its
  // place, and the failed one is not put over it.
  if (!mTorrentContexts.Find(aKey)) {
    try {
      mTorrentContexts.Put(aKey, aEntry);
    } catch (const std::bad_alloc&) {
    }
  }
  return rv;
}

// Decides in two locked steps with a question to the context in between. The first step drops out
// if the context is gone, held or seeded; the second repeats those checks, because the table may
// have changed while the peers were asked, and then either waits another round or removes the
// entry.
nsresult ovBitTorrentClient::OnDereferenceTimer(nsISupports* aSubject) {
  std::string key;
  ContextEntry taken;
  {
    ovMutexLock lock(mLock);
    ContextEntry* entry = nullptr;
    for (const std::string& candidate : mTorrentContexts.Keys()) {
      ContextEntry* e = mTorrentContexts.Find(candidate);
      if (e && static_cast<nsISupports*>(e->mContext.get()) == aSubject) {
        entry = e;
        key = candidate;
        break;
      }
    }
    if (!entry) return NS_OK;
    // This timer has fired, so the field is cleared before any return. Left set, it would look
    // like a running countdown and OnTorrentContextUnreferenced would not start another.
    entry->mDereferenceTimer = nullptr;
    PRBool referenced = PR_FALSE;
    nsresult rv = entry->mIndicator->IsReferenced(&referenced);
    NS_ENSURE_SUCCESS(rv, rv);
    if (referenced) return NS_OK;
    // A seeded torrent stays without a holder. StopSeeding closes it later, when its seeding ends.
    if (mSeedingTorrents.Find(key)) return NS_OK;
    taken = *entry;
  }
  // Asked outside the lock: the context walks its connections.
  PRBool interested = PR_FALSE;
  nsresult rv = taken.mContext->HasInterestedPeers(&interested);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    ContextEntry* entry = mTorrentContexts.Find(key);
    // Taken again, seeded or timed anew while the peers were asked.
    if (!entry || entry->mContext != taken.mContext || entry->mDereferenceTimer || mSeedingTorrents.Find(key))
      return NS_OK;
    PRBool referenced = PR_FALSE;
    rv = entry->mIndicator->IsReferenced(&referenced);
    NS_ENSURE_SUCCESS(rv, rv);
    if (referenced) return NS_OK;
    // Peers that still want data buy the context one more kDereferenceDelay, after which the whole
    // decision is made again.
    if (interested) {
      rv = mTimer->ScheduleOnTimerWithName(kDereferenceDelay, mEventQueue, this, "TorrentContextDereferenced",
                                           aSubject, getter_AddRefs(entry->mDereferenceTimer));
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Destroying TorrentContext %p with infoHash %s", taken.mContext.get(),
                key.c_str());
    // Removed under the same lock as the last check, so a lookup from here on builds a new context
    // and does not receive the one about to close.
    mTorrentContexts.Remove(key);
  }
  return CloseTaken(key, taken);
}

// Plans a single pass; the repetition comes from OnSeederTimer calling this again. No timer object
// is asked for, so the client keeps nothing to cancel it with.
nsresult ovBitTorrentClient::ScheduleSeeder(PRUint32 aDelay) {
  nsCOMPtr<ovITimer> timer;
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    timer = mTimer;
    queue = mEventQueue;
  }
  NS_ENSURE_TRUE(timer, NS_ERROR_NOT_INITIALIZED);
  nsresult rv = timer->ScheduleOnTimerWithName(aDelay, queue, this, "SeederTimer", nullptr, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The next pass is planned after the present one has ended, so the distance between two starts is
// kSeederDelay plus the time the pass took. If planning fails, that error is returned in place of
// the pass's own.
nsresult ovBitTorrentClient::OnSeederTimer() {
  nsresult pass = SeederPass();
  // A failed pass does not end seeding: the next one is planned whatever
  // this one met.
  nsresult rv = ScheduleSeeder(kSeederDelay);
  NS_ENSURE_SUCCESS(rv, rv);
  return pass;
}

// Called with mLock held. It ends the seeding and moves a context nobody needs from the table to
// aToClose, because closing has to wait until the caller has released the lock.
nsresult ovBitTorrentClient::StopSeeding(const std::string& aKey,
                                         std::vector<std::pair<std::string, ContextEntry>>& aToClose) {
  mSeedingTorrents.Remove(aKey);
  ContextEntry* entry = mTorrentContexts.Find(aKey);
  NS_ENSURE_TRUE(entry, NS_ERROR_UNEXPECTED);
  PRBool referenced = PR_FALSE;
  nsresult rv = entry->mIndicator->IsReferenced(&referenced);
  NS_ENSURE_SUCCESS(rv, rv);
  // The holder's release will start the dereference timer, which no longer finds the key among the
  // seeded ones and can close the context.
  if (referenced) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Torrent %p infohash %s removed from seeding. It is still referenced.",
                entry->mContext.get(), aKey.c_str());
    return NS_OK;
  }
  // The running timer makes the decision when it fires, and it also asks about interested peers,
  // which the immediate way below does not.
  if (entry->mDereferenceTimer) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE,
                "Torrent %p infohash %s removed from seeding. Dereference timer is active.", entry->mContext.get(),
                aKey.c_str());
    return NS_OK;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Torrent %p infohash %s removed from seeding. Destroying it immediately.",
              entry->mContext.get(), aKey.c_str());
  // Copied before the removal, since entry points into the table.
  aToClose.emplace_back(aKey, *entry);
  mTorrentContexts.Remove(aKey);
  return NS_OK;
}

// Asks the database for statistics with a Ratio below the limit and at least one complete chunk,
// ordered by Ratio, and appends them to mSeedCandidates. Called with mLock held. A result whose
// hash can't be read ends the refill with an error, and the candidates appended before it stay.
nsresult ovBitTorrentClient::RefillCandidates() {
  nsCOMPtr<nsISchemaComplexType> type;
  nsresult rv = ovBTResourceTypes::ComplexType("BitTorrentStats", getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  rv = ovBTResourceTypes::NewQuery(type, getter_AddRefs(query), getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = root->AddInt64Condition(NS_LITERAL_CSTRING("Ratio"), OV_QUERY_LESS, mSeedingRatioLimit);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = root->AddInt64Condition(NS_LITERAL_CSTRING("CompleteChunks"), OV_QUERY_GREATER, 0);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = query->AddOrdering(NS_LITERAL_CSTRING("Ratio"), 1);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> results;
  rv = database->ExecuteQuery(query, getter_AddRefs(results));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(results->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    rv = results->GetNext(getter_AddRefs(item));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> stats = do_QueryInterface(item, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIStorageStream> storage;
    rv = StorageOf(stats, "InfoHash", storage);
    NS_ENSURE_SUCCESS(rv, rv);
    nsRefPtr<ovBTBinaryData> infohash = new ovBTBinaryData();
    rv = infohash->InitWithStorageStream(storage);
    NS_ENSURE_SUCCESS(rv, rv);
    std::string key;
    rv = KeyOf(infohash, key);
    NS_ENSURE_SUCCESS(rv, rv);
    // Torrents being seeded now also match the query and would otherwise be picked a second time.
    if (mSeedingTorrents.Find(key)) continue;
    try {
      mSeedCandidates.push_back(stats);
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  return NS_OK;
}

// Hands out the next candidate and its key, with mLock held by the caller. The queue lasts over
// several passes and is refilled only when it runs empty, so its entries may be older than their
// present ratios.
nsresult ovBitTorrentClient::PickTorrentToSeed(std::string& aKey, nsCOMPtr<ovIResource>& aStatistics) {
  while (!mSeedCandidates.empty()) {
    PRInt64 ratio = 0;
    nsresult rv = mSeedCandidates.front()->GetInt64Property(NS_LITERAL_CSTRING("Ratio"), &ratio);
    NS_ENSURE_SUCCESS(rv, rv);
    // The ratio may have grown since the query ran. With a limit of 100, say, a front candidate at
    // 101 is dropped and one at exactly 100 is kept, which agrees with SeederPass stopping only
    // above the limit.
    if (ratio <= mSeedingRatioLimit) break;
    mSeedCandidates.pop_front();
  }
  if (mSeedCandidates.empty()) {
    nsresult rv = RefillCandidates();
    NS_ENSURE_SUCCESS(rv, rv);
    // Tells SeederPass that there is nothing more to seed, which it treats as the end of its loop
    // and not as an error.
    if (mSeedCandidates.empty()) return NS_ERROR_NOT_AVAILABLE;
  }
  aStatistics = mSeedCandidates.front();
  // Taken off before its hash is read, so a candidate with an unreadable hash does not stay at the
  // front and block the queue.
  mSeedCandidates.pop_front();
  nsCOMPtr<nsIStorageStream> storage;
  nsresult rv = StorageOf(aStatistics, "InfoHash", storage);
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovBTBinaryData> infohash = new ovBTBinaryData();
  rv = infohash->InitWithStorageStream(storage);
  NS_ENSURE_SUCCESS(rv, rv);
  return KeyOf(infohash, aKey);
}

// Makes sure a context exists for the key, then enters the torrent in the seeding table. That
// table entry, not a reference, is what keeps the context from being closed by the dereference
// timer.
nsresult ovBitTorrentClient::StartSeeding(const std::string& aKey, ovIResource* aStatistics) {
  bool present = false;
  {
    ovMutexLock lock(mLock);
    if (ContextEntry* entry = mTorrentContexts.Find(aKey)) {
      present = true;
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Start seeding alreday active torrent %p infohash %s.",
                  entry->mContext.get(), aKey.c_str());
    }
  }
  if (!present) {
    nsRefPtr<ovBTBinaryData> infohash = new ovBTBinaryData();
    // The candidate came down to its key, so the hash object the maker needs is rebuilt from the
    // hex text.
    nsresult rv = infohash->InitWithHexString(nsDependentCString(aKey.c_str()));
    NS_ENSURE_SUCCESS(rv, rv);
    ContextEntry entry;
    bool created = false;
    // A null reference argument: the seeder does not count as a holder, so IsReferenced continues
    // to speak for the other users alone.
    rv = CreateContext(infohash, aKey, entry, created, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    if (created)
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Created new torrent %p infohash %s for seeding.", entry.mContext.get(),
                  aKey.c_str());
  }
  nsresult rv;
  nsCOMPtr<ovIRandomGenerator> random = do_GetService(OV_RANDOMGENERATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 r = 0;
  rv = random->GetRandomInt(&r);
  NS_ENSURE_SUCCESS(rv, rv);
  auto seedingInfo = std::make_shared<SeedingInfo>();
  // The low two bits give 0 to 3, so a torrent gets 7 to 10 passes: r = 6 gives 2 + 7 = 9.
  // SeederPass subtracts before it tests, so 9 means the torrent is stopped in the ninth pass
  // after this one at the latest. The spread keeps torrents started together from all ending
  // together.
  seedingInfo->mPassesLeft = PRInt32(r & 3) + 7;
  // Kept so that later passes can read the ratio again from the same resource.
  seedingInfo->mStatistics = aStatistics;
  ovMutexLock lock(mLock);
  try {
    mSeedingTorrents.Put(aKey, seedingInfo);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

// First ends the seeding of torrents that have used up their passes or exceeded the ratio limit,
// then closes those left without a holder, and finally fills the free places. An error in the
// first walk still lets the collected contexts be closed, but no new torrent is started in that
// pass.
nsresult ovBitTorrentClient::SeederPass() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "OnSeederTimer called");
  std::vector<std::pair<std::string, ContextEntry>> toClose;
  nsresult result = NS_OK;
  {
    ovMutexLock lock(mLock);
    // A copy of the keys, last to first, because StopSeeding removes from the table during the
    // walk.
    std::vector<std::string> keys(mSeedingTorrents.Keys().rbegin(), mSeedingTorrents.Keys().rend());
    for (const std::string& key : keys) {
      std::shared_ptr<SeedingInfo>* info = mSeedingTorrents.Find(key);
      if (!info || !*info) {
        result = NS_ERROR_UNEXPECTED;
        break;
      }
      // Counted down before the ratio is read, so a torrent below the ratio limit also makes room
      // for others in the end.
      bool stop = --(*info)->mPassesLeft <= 0;
      if (!stop) {
        PRInt64 ratio = 0;
        nsresult rv = (*info)->mStatistics->GetInt64Property(NS_LITERAL_CSTRING("Ratio"), &ratio);
        if (NS_FAILED(rv)) {
          result = rv;
          break;
        }
        stop = ratio > mSeedingRatioLimit;
      }
      if (!stop) continue;
      nsresult rv = StopSeeding(key, toClose);
      if (NS_FAILED(rv))
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Stopping seeding torrent with infohash %s failed with rv=0x%08x",
                     key.c_str(), unsigned(rv));
    }
  }
  // CloseTaken takes mLock and detaches listeners, so it runs after the block above has released
  // the lock. One failed close is logged and the others go on.
  for (auto& closing : toClose) {
    nsresult rv = CloseTaken(closing.first, closing.second);
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Stopping seeding torrent with infohash %s failed with rv=0x%08x",
                   closing.first.c_str(), unsigned(rv));
  }
  NS_ENSURE_SUCCESS(result, result);
  PRInt32 free;
  {
    ovMutexLock lock(mLock);
    // With a maximum of 3 and one torrent seeded, 2 places are free. The count is cast to a signed
    // type so that a table larger than the maximum gives a negative number and the loop is
    // skipped.
    free = mMaxSeededTorrents - PRInt32(mSeedingTorrents.Count());
  }
  while (free > 0) {
    std::string key;
    nsCOMPtr<ovIResource> statistics;
    nsresult rv;
    {
      ovMutexLock lock(mLock);
      rv = PickTorrentToSeed(key, statistics);
    }
    if (rv == NS_ERROR_NOT_AVAILABLE) break;
    NS_ENSURE_SUCCESS(rv, rv);
    rv = StartSeeding(key, statistics);
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Starting seeding torrent with infohash %s failed with rv=0x%08x",
                   key.c_str(), unsigned(rv));
    // A failed start uses up its place too. With 2 places free at most two candidates are tried in
    // this pass, even if neither starts, so a row of bad candidates can't hold the pass up.
    --free;
  }
  return NS_OK;
}

// Records one sample in both statistics with the same time, so the two rates rest on the same
// moments. The parameters put the download first.
nsresult ovBitTorrentClient::AddTransferSample(PRTime aTime, PRUint32 aDownloaded, PRUint32 aUploaded) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mUploadStatistics && mDownloadStatistics, NS_ERROR_NOT_INITIALIZED);
  nsresult rv = mUploadStatistics->AddData(aTime, aUploaded, 0);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mDownloadStatistics->AddData(aTime, aDownloaded, 0);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The caller holds mLock, so the two rates come from one state of the statistics with no sample
// added between them.
nsresult ovBitTorrentClient::ReadSpeedsLocked(PRUint32* aDownload, PRUint32* aUpload) {
  NS_ENSURE_TRUE(mUploadStatistics && mDownloadStatistics, NS_ERROR_NOT_INITIALIZED);
  nsresult rv = mDownloadStatistics->GetRate(5, ovIBTStatistics::KIND_PAYLOAD, ovIBTStatistics::REFERENCE_NOW, aDownload);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mUploadStatistics->GetRate(5, ovIBTStatistics::KIND_PAYLOAD, ovIBTStatistics::REFERENCE_NOW, aUpload);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovBitTorrentClient::GetDownloadSpeed(PRUint32* aSpeed) {
  NS_ENSURE_TRUE(aSpeed, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mDownloadStatistics, NS_ERROR_NOT_INITIALIZED);
  // The same arguments as in ReadSpeedsLocked, so an observer that asks after a notification gets
  // a rate measured in the same way as the one that triggered it.
  return mDownloadStatistics->GetRate(5, ovIBTStatistics::KIND_PAYLOAD, ovIBTStatistics::REFERENCE_NOW, aSpeed);
}

NS_IMETHODIMP ovBitTorrentClient::GetUploadSpeed(PRUint32* aSpeed) {
  NS_ENSURE_TRUE(aSpeed, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mUploadStatistics, NS_ERROR_NOT_INITIALIZED);
  return mUploadStatistics->GetRate(5, ovIBTStatistics::KIND_PAYLOAD, ovIBTStatistics::REFERENCE_NOW, aSpeed);
}

// Adds without looking for duplicates: an observer added twice is told twice and has to be removed
// twice.
NS_IMETHODIMP ovBitTorrentClient::AddSpeedObserver(nsIObserver* aObserver) {
  NS_ENSURE_TRUE(aObserver, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mTimer, NS_ERROR_NOT_INITIALIZED);
  try {
    mSpeedObservers.emplace_back(aObserver);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  // Makes the next tick tell the observers even if the speeds have not changed, so a new one does
  // not wait for a change to hear the first values.
  mSpeedObserversAdded = true;
  // The ticking stops when a tick finds no observers, so the first one to be added starts it
  // again. A tick already planned is left as it is.
  if (!mSpeedNotificationTimer) {
    nsresult rv = mTimer->ScheduleOnTimerWithName(kSpeedDelay, mEventQueue, this, "SpeedNotificationTimer", nullptr,
                                                  getter_AddRefs(mSpeedNotificationTimer));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Erases the first match and succeeds if there is none. The timer is not cancelled; its next tick
// sees the empty list and plans no other. An observer removed while OnSpeedTimer is working on its
// copy of the list may still be told once.
NS_IMETHODIMP ovBitTorrentClient::RemoveSpeedObserver(nsIObserver* aObserver) {
  NS_ENSURE_TRUE(aObserver, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  auto found = std::find(mSpeedObservers.begin(), mSpeedObservers.end(), aObserver);
  if (found != mSpeedObservers.end()) mSpeedObservers.erase(found);
  return NS_OK;
}

nsresult ovBitTorrentClient::OnSpeedTimer() {
  std::vector<nsCOMPtr<nsIObserver>> observers;
  {
    ovMutexLock lock(mLock);
    // The tick has fired, so a null field again means that none is planned, which is what
    // AddSpeedObserver tests.
    mSpeedNotificationTimer = nullptr;
    observers = mSpeedObservers;
    // Planned before the rates are read, so a failed reading costs one notification and does not
    // end the ticking.
    if (!observers.empty()) {
      nsresult rv = mTimer->ScheduleOnTimerWithName(kSpeedDelay, mEventQueue, this, "SpeedNotificationTimer",
                                                    nullptr, getter_AddRefs(mSpeedNotificationTimer));
      NS_ENSURE_SUCCESS(rv, rv);
    }
    PRUint32 download = 0, upload = 0;
    nsresult rv = ReadSpeedsLocked(&download, &upload);
    NS_ENSURE_SUCCESS(rv, rv);
    // Two ticks at 500 down and 20 up tell the observers once; the second is dropped unless an
    // observer was added in between.
    if (download == mLastDownloadSpeed && upload == mLastUploadSpeed && !mSpeedObserversAdded) return NS_OK;
    mSpeedObserversAdded = false;
    mLastDownloadSpeed = download;
    mLastUploadSpeed = upload;
  }
  // Told from the copy and without mLock, so an observer may ask for the speeds or remove itself
  // from within Observe.
  for (auto& observer : observers)
    observer->Observe(static_cast<ovIBitTorrentClient*>(this), "", nullptr);
  return NS_OK;
}

// Tells the three timers apart by name, so the strings here must match those given when
// scheduling. Only the dereference timer carries a subject; an unknown or null name is an error.
NS_IMETHODIMP ovBitTorrentClient::OnTimer(const char* aName, nsISupports* aSubject) {
  if (!aName) return NS_ERROR_UNEXPECTED;
  if (!strcmp(aName, "TorrentContextDereferenced")) return OnDereferenceTimer(aSubject);
  if (!strcmp(aName, "SeederTimer")) return OnSeederTimer();
  if (!strcmp(aName, "SpeedNotificationTimer")) return OnSpeedTimer();
  return NS_ERROR_UNEXPECTED;
}

// Finds the files for a hash in two queries and returns the results as one list, those of the
// first query in front. If nothing matches, the caller gets an empty enumerator and not an error.
NS_IMETHODIMP ovBitTorrentClient::FindResourcesByInfoHash(nsIStorageStream* aInfoHash, nsISimpleEnumerator** aResult) {
  NS_ENSURE_TRUE(aInfoHash, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> descs = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> fileDesc;
  rv = descs->GetDescription(NS_LITERAL_CSTRING("File"), getter_AddRefs(fileDesc));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> torrentInfo;
  rv = ovBTResourceTypes::ComplexType("TorrentInfo", getter_AddRefs(torrentInfo));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIAppendingEnumerator> all = do_CreateInstance(OV_APPENDINGENUMERATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (int pass = 0; pass < 2; ++pass) {
    nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = query->SetItemDesc(fileDesc);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIQueryClause> root;
    rv = query->GetRootClause(getter_AddRefs(root));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResourceQuery> infoQuery;
    nsCOMPtr<ovIQueryClause> info;
    rv = ovBTResourceTypes::NewQuery(torrentInfo, getter_AddRefs(infoQuery), getter_AddRefs(info));
    NS_ENSURE_SUCCESS(rv, rv);
    // The first pass takes files whose TorrentInfo names the hash. The second takes files whose
    // own Hash equals it while their InfoHash is empty, which is the state before
    // FillTorrentInfoFromFile has copied the hash over. The empty condition also keeps a file from
    // the first pass from being added twice.
    if (pass == 0) {
      rv = info->AddBinaryCondition(NS_LITERAL_CSTRING("InfoHash"), OV_QUERY_EQUAL, aInfoHash);
    } else {
      rv = root->AddBinaryCondition(NS_LITERAL_CSTRING("Hash"), OV_QUERY_EQUAL, aInfoHash);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = info->AddCondition(NS_LITERAL_CSTRING("InfoHash"), OV_QUERY_EQUAL, EmptyCString());
    }
    NS_ENSURE_SUCCESS(rv, rv);
    // Ties the TorrentInfo conditions to the file query; without it the first pass would have no
    // condition on the file at all.
    rv = root->AddClause(info);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISimpleEnumerator> results;
    rv = database->ExecuteQuery(query, getter_AddRefs(results));
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(results->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> item;
      rv = results->GetNext(getter_AddRefs(item));
      NS_ENSURE_SUCCESS(rv, rv);
      rv = all->Add(item);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return CallQueryInterface(all, aResult);
}

// Describes a plain file as a torrent of one file, with the file's own hash serving as both
// InfoHash and FileHash. The resource must already have a TorrentInfo child.
NS_IMETHODIMP ovBitTorrentClient::FillTorrentInfoFromFile(ovIResource* aResource) {
  NS_ENSURE_TRUE(aResource, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIResource> info;
  nsresult rv =
      aResource->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"), getter_AddRefs(info));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(info, NS_ERROR_NOT_AVAILABLE);
  nsCString tracker;
  rv = info->GetProperty(NS_LITERAL_CSTRING("TrackerURL"), tracker);
  NS_ENSURE_SUCCESS(rv, rv);
  // A torrent with a tracker keeps its description: replacing the InfoHash would make it a
  // different torrent from the one its tracker knows.
  if (!tracker.IsEmpty()) return OV_ERROR_BT_HAS_TRACKER;
  // Hash and size are both read before the first write, so a file lacking either one is left
  // unchanged.
  nsCOMPtr<ovIBinaryStorage> hash;
  rv = aResource->GetBinaryProperty(NS_LITERAL_CSTRING("Hash"), getter_AddRefs(hash));
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt64 size = 0;
  rv = aResource->GetInt64Property(NS_LITERAL_CSTRING("Size"), &size);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = info->SetBinaryProperty(NS_LITERAL_CSTRING("InfoHash"), hash);
  NS_ENSURE_SUCCESS(rv, rv);
  // Old file entries go first, so that repeated calls do not pile up TorrentFileInfo children. The
  // result of the removal is not checked.
  info->RemoveChildren(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentFileInfo"));
  nsCOMPtr<ovIResource> file;
  rv = info->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentFileInfo"),
                         getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->SetBinaryProperty(NS_LITERAL_CSTRING("FileHash"), hash);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->SetInt64Property(NS_LITERAL_CSTRING("FileSize"), size);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// A copy made under the lock; the table may have changed by the time the caller looks at it.
std::vector<std::string> ovBitTorrentClient::ContextKeys() {
  ovMutexLock lock(mLock);
  return {mTorrentContexts.Keys().begin(), mTorrentContexts.Keys().end()};
}

std::vector<std::string> ovBitTorrentClient::SeedingKeys() {
  ovMutexLock lock(mLock);
  return {mSeedingTorrents.Keys().begin(), mSeedingTorrents.Keys().end()};
}
