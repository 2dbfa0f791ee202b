/*
 * Finds out whether a host's TCP port can be reached from outside, with one class as client,
 * server or tester. The client sends its port as "p"; the reply brings "o", reachable or not, and
 * "a", the address the server saw, which Publish puts into the host info. To answer, the server
 * starts a second object as tester, which connects back to that address and reports through
 * OnDiscover. The role, taken once by a Start method, steers the shared callbacks. mLock guards
 * what Close swaps out, and Close ends a conversation in any role.
 */
#include "netstate/src/ovNetStateProtocol.h"

#include <prnetdb.h>

#include <cstring>

#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIInterfaceRequestor.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsISocketTransport.h"
#include "nsServiceManagerUtils.h"
#include "ovIBencodedDictionary.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovICertificate.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovINetStateService.h"
#include "ovINetworkContext.h"
#include "ovIPeerIdentification.h"
#include "ovISocketTransport.h"
#include "ovISocketWrapper.h"
#include "ovITieCounter.h"
#include "ovITimer.h"
#include "ovLog.h"
#include "netstate/src/ovNetStateRequesters.h"
#include "network/core/src/ovProtocolServer.h"

#define OV_LOG_MODULE "tcp"

namespace {

// Address only, as the reply carries it.
bool AddressText(const PRNetAddr& aAddress, nsACString& aText) {
  // Holds the longest IPv6 text with room to spare. A failed conversion leaves aText as it was.
  char text[96] = {};
  if (PR_NetAddrToString(&aAddress, text, sizeof(text)) != PR_SUCCESS) return false;
  aText.Assign(text);
  return true;
}

// aResult is written only on success and then carries a reference for the caller.
nsresult NewAddress(const nsACString& aHost, PRInt32 aPort, PRBool aAccessible, ovIIPAddress** aResult) {
  nsresult rv;
  nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  address->SetHost(aHost);
  address->SetPort(aPort);
  address->SetAccessible(aAccessible);
  NS_ADDREF(*aResult = address);
  return NS_OK;
}

// A missing registry, a missing counter and a failed count all give 0, so what cannot be counted
// adds nothing to the sum that StartServer holds against its limit.
template <class T>
PRInt32 TiesOf(nsIInterfaceRequestor* aRegistry) {
  if (!aRegistry) return 0;
  T* counter = nullptr;
  if (NS_FAILED(aRegistry->GetInterface(NS_GET_IID(T), reinterpret_cast<void**>(&counter))) || !counter) return 0;
  PRInt32 count = 0;
  if (NS_FAILED(counter->GetTieCount(&count))) count = 0;
  NS_RELEASE(counter);
  return count;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovNetStateProtocol, ovIBinaryPacketProtocolListener, ovIConnectionMechanismListener,
                  ovINetStateCallback, ovITimerCallback)

ovNetStateProtocol::~ovNetStateProtocol() { ReleaseRequester(); }

ovNetStateProtocol::Role ovNetStateProtocol::GetRole() {
  ovMutexLock lock(mLock);
  return mRole;
}

// Works once per object: the role stays taken even when the Start method fails later, so another
// try needs a new object.
bool ovNetStateProtocol::TakeRole(Role aRole) {
  ovMutexLock lock(mLock);
  if (mRole != kIdle) return false;
  mRole = aRole;
  return true;
}

// Hands out a counted copy, which keeps the transport alive for the caller when another thread
// replaces the member.
nsCOMPtr<ovISocketTransport> ovNetStateProtocol::Transport() {
  ovMutexLock lock(mLock);
  return mTransport;
}

// May be called more than once: the swap under the lock gives the name to one caller only, so a
// place taken in OnRequest is given back once. The destructor calls it as well, for a conversation
// that ends without a verdict.
void ovNetStateProtocol::ReleaseRequester() {
  std::string held;
  {
    ovMutexLock lock(mLock);
    held.swap(mHeldRequester);
  }
  if (!held.empty() && mRequesters) mRequesters->Release(held);
}

nsresult OV_NetStateReadRequest(ovIBencodedDictionary* aPacket, PRInt32* aPort) {
  NS_ENSURE_TRUE(aPacket && aPort, NS_ERROR_INVALID_ARG);
  // The range is not checked here; OnRequest takes a negative port as nothing to test.
  return aPacket->GetInt32(nsCString("p"), aPort);
}

// The outputs count only with NS_OK: aAccessible may be written already when the address turns out
// to be unreadable.
nsresult OV_NetStateReadReply(ovIBencodedDictionary* aPacket, PRInt32* aAccessible, PRNetAddr* aGlobal) {
  NS_ENSURE_TRUE(aPacket && aAccessible && aGlobal, NS_ERROR_INVALID_ARG);
  nsresult rv = aPacket->GetInt32(nsCString("o"), aAccessible);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString text;
  rv = aPacket->GetString(nsCString("a"), text);
  NS_ENSURE_SUCCESS(rv, rv);
  // PR_StringToNetAddr reads up to a 0: text with one inside is no address.
  NS_ENSURE_TRUE_LOGGED(text.Length() == strlen(text.get()), "status == PR_SUCCESS", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(PR_StringToNetAddr(text.get(), aGlobal) == PR_SUCCESS, "status == PR_SUCCESS",
                        NS_ERROR_UNEXPECTED);
  return NS_OK;
}

// Server and tester pass a connected socket, for which a transport is made on the context's event
// queue. The client passes null and uses the transport that StartClient has stored.
nsresult ovNetStateProtocol::CreateProtocol(ovISocketWrapper* aWrapper, bool aIncoming) {
  nsresult rv;
  nsCOMPtr<ovISocketTransport> transport = Transport();
  if (aWrapper) {
    transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIEventQueue> queue;
    rv = mNetworkContext->GetEventQueue(getter_AddRefs(queue));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = transport->Init(queue);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = transport->Attach(aWrapper);
    NS_ENSURE_SUCCESS(rv, rv);
    // Stored only after Attach has worked: OnMechanismResult takes a missing transport as the sign
    // that it must close the socket itself.
    ovMutexLock lock(mLock);
    mTransport = transport;
  }
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // Stored before the Init call below, so that a callback arriving from then on, and a Close it
    // leads to, finds the protocol.
    ovMutexLock lock(mLock);
    mBinaryProtocol = protocol;
  }
  rv = aIncoming ? protocol->InitIncoming(transport, this, OV_NETSTATE_SIGNATURE, nullptr)
                 : protocol->InitOutgoing(transport, this, OV_NETSTATE_SIGNATURE, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// ---- client ----

nsresult ovNetStateProtocol::StartClient(ovINetworkContext* aContext, const nsACString& aServerName,
                                         ovINetStateCallback* aCallback, PRUint32 aTimeoutMs) {
  NS_ENSURE_TRUE_LOGGED(aContext, "mNetworkContext", NS_ERROR_INVALID_ARG);
  // Comes before any member is written, so a second Start call fails without disturbing a running
  // conversation.
  NS_ENSURE_TRUE(TakeRole(kClient), NS_ERROR_ALREADY_INITIALIZED);
  mNetworkContext = aContext;
  mServerName.Assign(aServerName);
  mTimeoutMs = aTimeoutMs;
  // Read before the conversation starts: the reply publishes them.
  aContext->GetExternalTcpPort(&mAdvertisedPort);
  aContext->GetPort(&mListeningPort);
  // External -1 and listening 7000 advertise 7000. External 8000 and listening 7000 stay apart:
  // the server is asked to test 8000, and Publish uses 8000 for the global address and 7000 for
  // the local one.
  if (mAdvertisedPort == -1) mAdvertisedPort = mListeningPort;
  {
    ovMutexLock lock(mLock);
    mCallback = aCallback;
  }
  nsCOMPtr<nsISocketTransport> plain;
  nsresult rv = aContext->Connect(mServerName.get(), nullptr, 0, nullptr, getter_AddRefs(plain));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISocketTransport> transport = do_QueryInterface(plain, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mTransport = transport;
  }
  rv = CreateProtocol(nullptr, false);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIBencodedDictionaryMutable> request = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = request->SetInt32(nsCString("p"), mAdvertisedPort);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(request, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBinaryPacketProtocol> protocol;
  {
    // Read again under the lock, as a Close on another thread may have emptied the member since
    // CreateProtocol; the start then ends with NS_ERROR_ABORT.
    ovMutexLock lock(mLock);
    protocol = mBinaryProtocol;
  }
  NS_ENSURE_TRUE(protocol, NS_ERROR_ABORT);
  rv = protocol->SendPacket(readable);
  NS_ENSURE_SUCCESS(rv, rv);
  // The wait for the reply is not timed from here but from OnSignatureSent, so the time spent
  // connecting does not count against mTimeoutMs.
  rv = protocol->StartReceiving();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// For the server the timer bounds the whole conversation, for the client the wait for the reply;
// the tester sets none. The failure status makes Close tell the client's callback.
NS_IMETHODIMP ovNetStateProtocol::OnTimer(const char*, nsISupports*) {
  if (GetRole() == kServer) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "netstate conversation not done within %u s, closing",
                   unsigned(mServerLimitMs / 1000));
  } else {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "netstate reply from %s timed out", mServerName.get());
  }
  Close(NS_ERROR_NET_TIMEOUT);
  return NS_OK;
}

// The local address comes from the socket, the verdict and the global address from the packet. An
// error returned here leaves mCallback in place, so the close that follows can still report it.
nsresult ovNetStateProtocol::OnReply(ovIBencodedDictionary* aPacket) {
  nsCOMPtr<ovISocketWrapper> wrapper;
  PRNetAddr local{};
  nsCOMPtr<ovISocketTransport> transport = Transport();
  if (!transport || NS_FAILED(transport->GetFileDesc(getter_AddRefs(wrapper))) || !wrapper ||
      NS_FAILED(wrapper->GetSelfAddr(&local))) {
    NS_LOG_FAILED_CHECK("NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", CLASS_E_CLASSNOTAVAILABLE);
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  PRInt32 accessible = 0;
  PRNetAddr global{};
  nsresult rv = OV_NetStateReadReply(aPacket, &accessible, &global);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Publish(local, accessible, global);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovINetStateCallback> callback;
  {
    // Taken out before it is called, so that neither a late timer nor OnClose can report a second
    // result.
    ovMutexLock lock(mLock);
    callback.swap(mCallback);
  }
  // Publish has succeeded by now, so the callback already finds the new addresses in the host
  // info.
  if (callback) callback->OnDiscover(NS_OK);
  Close(NS_OK);
  return NS_OK;
}

// Both addresses are built and compared before the host info is opened for editing, so an address
// that cannot be built leaves it unchanged.
nsresult ovNetStateProtocol::Publish(const PRNetAddr& aLocal, PRInt32 aAccessible, const PRNetAddr& aGlobal) {
  nsCString localText, globalText;
  NS_ENSURE_TRUE_LOGGED(AddressText(aLocal, localText), "status == PR_SUCCESS", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(AddressText(aGlobal, globalText), "status == PR_SUCCESS", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIIPAddress> local, global;
  nsresult rv = NewAddress(localText, mListeningPort, aAccessible ? PR_TRUE : PR_FALSE, getter_AddRefs(local));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = NewAddress(globalText, mAdvertisedPort, aAccessible ? PR_TRUE : PR_FALSE, getter_AddRefs(global));
  NS_ENSURE_SUCCESS(rv, rv);
  // If the two are equal, the server saw the host under its own address and the verdict holds for
  // both. If they differ, with verdict 0 and listening port 7000, the global address is
  // inaccessible and the local one is still marked accessible.
  PRBool same = PR_FALSE;
  rv = local->Equals(global, &same);
  NS_ENSURE_SUCCESS(rv, rv);
  // Behind a translator the local address is reachable from its own
  // network whenever something listens on it.
  if (!same) local->SetAccessible(mListeningPort > 0 ? PR_TRUE : PR_FALSE);

  nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHostInfoStructureMutable> thisHost;
  rv = hosts->EditThisHostInfoStructure(PR_FALSE, getter_AddRefs(thisHost));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(thisHost, NS_ERROR_UNEXPECTED);
  rv = thisHost->SetLocalAddress(local);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = thisHost->SetGlobalAddress(global);
  NS_ENSURE_SUCCESS(rv, rv);
  thisHost = nullptr;

  nsCString text;
  local->ToString(text);
  OV_LOG_INFO("initial_connection", OV_LOG_FLESH, "discovered local TCP address : %s", text.get());
  global->ToString(text);
  OV_LOG_INFO("initial_connection", OV_LOG_FLESH, "discovered %s global TCP address : %s",
              aAccessible ? "accessible" : "inaccessible", text.get());
  return NS_OK;
}

// ---- server ----

nsresult ovNetStateProtocol::StartServer(ovINetworkContext* aContext, ovISocketWrapper* aSocketWrapper,
                                         std::shared_ptr<ovNetStateRequesters> aRequesters) {
  NS_ENSURE_TRUE_LOGGED(aContext, "mNetworkContext", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aSocketWrapper, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(TakeRole(kServer), NS_ERROR_ALREADY_INITIALIZED);
  mNetworkContext = aContext;
  // May be null: OnRequest then does not limit the tests per requester, and ReleaseRequester has
  // nothing to do.
  mRequesters = std::move(aRequesters);

  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  PRInt32 limit = 0;
  // Without a readable limit, the ties are not counted and the request is served.
  if (prefs && NS_SUCCEEDED(prefs->GetIntPref(OV_NETSTATE_SESSIONS_LIMIT_PREF, &limit))) {
    nsCOMPtr<nsIInterfaceRequestor> registry = do_QueryInterface(aContext);
    // Signed sum, as both counts are; equal to the limit is still served.
    PRInt64 ties = PRInt64(TiesOf<ovISessionTieCounter>(registry)) + TiesOf<ovIRelayTieCounter>(registry);
    // With a limit of 10, 6 session ties and 5 relay ties make 11 and are refused, while 6 and 4
    // are served. The sum is 64 bits wide because two large 32-bit counts could overflow.
    if (ties > limit) {
      OV_LOG_WARNING("initial_connection", OV_LOG_FLESH,
                     "Refusing netstate because number of ties (%d) exceeded number of allowed limit (%d)",
                     int(ties), int(limit));
      return CLASS_E_CLASSNOTAVAILABLE;
    }
  }
  // A certificate spares the requester the protocol server's bound on
  // strangers, not this one: a requester that stays silent, or a test that
  // never ends, would hold the connection and the requester's place.
  mServerLimitMs = OV_ReadQuietLimit() * 1000;
  nsresult rv = CreateProtocol(aSocketWrapper, true);
  NS_ENSURE_SUCCESS(rv, rv);
  // Has to follow CreateProtocol: ScheduleTimer takes an empty mBinaryProtocol for a closed
  // conversation and cancels the new timer at once. It is not set again on packets, so it also
  // covers the time the tester needs.
  rv = ScheduleTimer(mServerLimitMs);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovNetStateProtocol::OnRequest(ovIBencodedDictionary* aPacket) {
  nsCOMPtr<ovISocketWrapper> wrapper;
  nsCOMPtr<ovISocketTransport> transport = Transport();
  NS_ENSURE_TRUE(transport, NS_ERROR_UNEXPECTED);
  nsresult rv = transport->GetFileDesc(getter_AddRefs(wrapper));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(wrapper, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIPeerIdentification> peer;
  // Without an identity there would be no certificate for the tester to compare and no name to
  // hold a place under.
  if (NS_FAILED(wrapper->GetPeerIdentification(getter_AddRefs(peer))) || !peer) {
    OV_LOG_WARNING("initial_connection", OV_LOG_FLESH, "Discarding TCP netstate test request from unauthenticated peer");
    return NS_ERROR_ABORT;
  }
  PRNetAddr observed{};
  // The address comes from the socket and not from the packet. A requester thus chooses only the
  // port, and the test goes to the address it was seen at.
  rv = wrapper->GetPeerAddr(&observed);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 port = -1;
  rv = OV_NetStateReadRequest(aPacket, &port);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // The identification doubles as the mark that a request was accepted. A second one would
    // otherwise overwrite the address and port while the first test still runs.
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(!mRemotePeerIdentification, NS_ERROR_UNEXPECTED);  // one request per conversation
    mRemotePeerIdentification = peer;
    mObserved = observed;
    mTestedPort = port;
  }
  // The client sends -1 when it has neither an external nor a listening port. It still learns its
  // address, and no place is taken for it.
  if (port < 0) return SendReply(0);

  // One test per requester at a time: the connections back wait in one
  // queue for every peer.
  nsCString peerId;
  peer->GetPeerId(peerId);
  const std::string requester(peerId.get(), peerId.Length());
  if (mRequesters) {
    // An empty id is refused before Take, since all peers without one would share a single place.
    if (requester.empty() || !mRequesters->Take(requester)) {
      OV_LOG_WARNING("initial_connection", OV_LOG_FLESH, "Refusing netstate of peer %s, its last test still runs",
                     peerId.get());
      return NS_ERROR_ABORT;
    }
    // Noted only after Take has succeeded. ReleaseRequester gives back whatever name stands here,
    // so noting it for a refused request would free the place of the test still running.
    ovMutexLock lock(mLock);
    mHeldRequester = requester;
  }
  // The tester keeps this object as its callback, and the verdict arrives later in OnDiscover.
  // NS_OK below therefore means that the test is under way, not that the port was reached.
  nsRefPtr<ovNetStateProtocol> tester = new (std::nothrow) ovNetStateProtocol();
  rv = tester ? tester->StartTester(mNetworkContext, observed, port, peer, this) : NS_ERROR_OUT_OF_MEMORY;
  if (NS_FAILED(rv)) {
    // The tester did not get going: the client still hears the verdict.
    ReleaseRequester();
    return SendReply(0);
  }
  return NS_OK;
}

NS_IMETHODIMP ovNetStateProtocol::OnDiscover(nsresult aStatus) {
  // The tester's verdict (server role): the requester may ask again.
  ReleaseRequester();
  nsresult rv = SendReply(NS_SUCCEEDED(aStatus) ? 1 : 0);
  // Covers the failures before SendReply reaches its own Close, for instance a reply that could
  // not be created. Without it the requester would wait until the time limit.
  if (NS_FAILED(rv)) Close(rv);
  return NS_OK;
}

// Ends the conversation as well as answering. An error comes back only when the reply could not be
// built; a failed send goes to Close, and the result is still NS_OK.
nsresult ovNetStateProtocol::SendReply(PRInt32 aAccessible) {
  PRNetAddr address{};
  {
    ovMutexLock lock(mLock);
    address = mObserved;
  }
  nsCString observed;
  NS_ENSURE_TRUE_LOGGED(AddressText(address, observed), "status == PR_SUCCESS", NS_ERROR_UNEXPECTED);
  nsresult rv;
  nsCOMPtr<ovIBencodedDictionaryMutable> reply = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  reply->SetInt32(nsCString("o"), aAccessible);
  reply->SetString(nsCString("a"), observed);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(reply, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBinaryPacketProtocol> protocol;
  {
    // When the time limit has already closed the conversation, the protocol is gone. A late
    // verdict then gives NS_ERROR_ABORT, and Close finds nothing left to end.
    ovMutexLock lock(mLock);
    protocol = mBinaryProtocol;
  }
  rv = protocol ? protocol->SendPacket(readable) : NS_ERROR_ABORT;
  // Close is orderly: the reply still goes out.
  Close(rv);
  return NS_OK;
}

// ---- tester ----

nsresult ovNetStateProtocol::StartTester(ovINetworkContext* aContext, const PRNetAddr& aObserved, PRInt32 aPort,
                                         ovIPeerIdentification* aPeer, ovINetStateCallback* aCallback) {
  NS_ENSURE_TRUE_LOGGED(aContext, "mNetworkContext", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aPeer, "mRemotePeerIdentification", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(TakeRole(kTester), NS_ERROR_ALREADY_INITIALIZED);
  mNetworkContext = aContext;
  {
    ovMutexLock lock(mLock);
    mRemotePeerIdentification = aPeer;
    mObserved = aObserved;
    mTestedPort = aPort;
  }
  nsCString peerId;
  aPeer->GetPeerId(peerId);
  OV_LOG_INFO("initial_connection", OV_LOG_FLESH, "Testing TCP netstate of peer %s", peerId.get());

  nsCString observed;
  NS_ENSURE_TRUE_LOGGED(AddressText(aObserved, observed), "status == PR_SUCCESS", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIIPAddress> address;
  // Entered as accessible before anything has shown it; the verdict comes from the connection and
  // not from this flag.
  nsresult rv = NewAddress(observed, aPort, PR_TRUE, getter_AddRefs(address));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHostInfoStructureMutable> structure;
  rv = hosts->CreateHostInfoStructure(peerId.get(), getter_AddRefs(structure));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(structure, NS_ERROR_UNEXPECTED);
  rv = structure->SetGlobalAddress(address);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = structure->SetPeerIdentification(aPeer);
  NS_ENSURE_SUCCESS(rv, rv);
  // Taken after the address and the identification are set, because Connect gets this snapshot and
  // not the structure being edited.
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  rv = structure->GetHostInfoStructure(getter_AddRefs(snapshot));
  NS_ENSURE_SUCCESS(rv, rv);
  structure = nullptr;

  // Only the direct mechanism is asked: a connection made in some other way would say nothing
  // about the port.
  nsCOMPtr<ovIConnectionMechanism> direct =
      do_CreateInstance(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX "direct", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // Set before Connect, so that OnMechanismResult finds it however soon the result comes.
    ovMutexLock lock(mLock);
    mCallback = aCallback;
  }
  rv = direct->Connect(aContext, nullptr, snapshot, nullptr, 0, this);
  // OnRequest answers by itself when StartTester fails. The callback is dropped so that a later
  // Close of the tester cannot deliver a second verdict.
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    mCallback = nullptr;
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// A connection alone is no success yet: the tester takes the outgoing side of the packet protocol,
// and the verdict waits for OnSignatureSent. On a failure, Close passes the status to the server's
// OnDiscover, which replies with 0.
NS_IMETHODIMP ovNetStateProtocol::OnMechanismResult(ovIConnectionMechanism*, nsresult aStatus,
                                                    ovISocketWrapper* aSocketWrapper) {
  nsresult rv = aStatus;
  if (NS_SUCCEEDED(rv) && !aSocketWrapper) rv = NS_ERROR_UNEXPECTED;
  if (NS_SUCCEEDED(rv)) rv = CreateProtocol(aSocketWrapper, false);
  if (NS_FAILED(rv)) {
    // Without a transport the socket was never attached, and nothing else here would close it.
    if (aSocketWrapper && !Transport()) aSocketWrapper->Close();
    Close(rv);
  }
  return NS_OK;
}

// An open port shows only that something answers at the address, perhaps another host behind the
// same translator. Comparing certificates ties the connection to the peer that asked.
nsresult ovNetStateProtocol::CheckReachedPeer() {
  nsCOMPtr<ovISocketWrapper> wrapper;
  nsCOMPtr<ovISocketTransport> transport = Transport();
  NS_ENSURE_TRUE(transport, NS_ERROR_UNEXPECTED);
  nsresult rv = transport->GetFileDesc(getter_AddRefs(wrapper));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPeerIdentification> reached;
  if (wrapper) wrapper->GetPeerIdentification(getter_AddRefs(reached));
  NS_ENSURE_TRUE_LOGGED(reached, "peerIdent", NS_ERROR_ABORT);
  nsCOMPtr<ovIPeerIdentification> tested;
  {
    ovMutexLock lock(mLock);
    tested = mRemotePeerIdentification;
  }
  NS_ENSURE_TRUE_LOGGED(tested, "mRemotePeerIdentification", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovICertificate> expected, found;
  // Neither result needs a check: a getter that fails leaves its pointer null, and equal then
  // stays PR_FALSE.
  tested->GetCertificate(getter_AddRefs(expected));
  reached->GetCertificate(getter_AddRefs(found));
  PRBool equal = PR_FALSE;
  // Without both certificates nothing proves it is the same peer.
  if (expected && found && NS_FAILED(expected->Equals(found, &equal))) equal = PR_FALSE;
  NS_ENSURE_TRUE_LOGGED(equal, "equale", NS_ERROR_ABORT);
  return NS_OK;
}

nsresult ovNetStateProtocol::ScheduleTimer(PRUint32 aMilliseconds) {
  nsresult rv;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = mNetworkContext->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITimerHandle> old;
  {
    // Taken out under the lock and cancelled outside it, so that an object never has two timers
    // running for it.
    ovMutexLock lock(mLock);
    old.swap(mTimer);
  }
  if (old) old->Cancel();
  nsCOMPtr<ovITimerHandle> handle;
  rv = timer->ScheduleOnTimer(aMilliseconds, queue, this, getter_AddRefs(handle));
  NS_ENSURE_SUCCESS(rv, rv);
  bool closed;
  {
    // A Close on another thread may have run while the timer was being made and could not cancel a
    // handle it never saw. The empty mBinaryProtocol shows this, and the handle is cancelled here
    // instead.
    ovMutexLock lock(mLock);
    closed = !mBinaryProtocol;
    if (!closed) mTimer = handle;
  }
  if (closed) handle->Cancel();
  return NS_OK;
}

// ---- packet protocol listener ----

NS_IMETHODIMP ovNetStateProtocol::OnSignatureSent(ovIBinaryPacketProtocol*) {
  // Nothing is left to do for the server, whose timer has been running since StartServer.
  const Role role = GetRole();
  if (role == kClient) return ScheduleTimer(mTimeoutMs);
  if (role == kTester) {
    nsresult rv = CheckReachedPeer();
    // A failure closes through the packet protocol, which tells the server.
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovINetStateCallback> callback;
    {
      ovMutexLock lock(mLock);
      callback.swap(mCallback);
    }
    // The right peer at the tested port is the whole verdict. The tester sends no packet, and
    // OnPacketReceived answers one that arrives for it with an error.
    if (callback) callback->OnDiscover(NS_OK);
    Close(NS_OK);
  }
  return NS_OK;
}

NS_IMETHODIMP ovNetStateProtocol::OnSignatureReceived(ovIBinaryPacketProtocol* aProtocol) {
  return aProtocol->StartReceiving();
}

NS_IMETHODIMP ovNetStateProtocol::OnPacketReceived(ovIBinaryPacketProtocol*, ovIBencodedDictionary* aPacket) {
  const Role role = GetRole();
  if (role == kServer) return OnRequest(aPacket);
  if (role == kClient) return OnReply(aPacket);
  return NS_ERROR_UNEXPECTED;
}

NS_IMETHODIMP ovNetStateProtocol::OnPacketSent(ovIBinaryPacketProtocol*) { return NS_OK; }

// Close calls the callback only for a failure. Passing NS_OK on would leave a client whose server
// hangs up early without any result, so it becomes NS_BASE_STREAM_CLOSED.
NS_IMETHODIMP ovNetStateProtocol::OnClose(ovIBinaryPacketProtocol*, nsresult aStatus) {
  // The peer went away before the end: that is no success.
  Close(NS_SUCCEEDED(aStatus) ? NS_BASE_STREAM_CLOSED : aStatus);
  return NS_OK;
}

// May be called repeatedly and from several threads: whoever swaps a member out is the one to
// cancel, close or call it. On success the callback stays untouched, because OnReply and
// OnSignatureSent take it before they close.
void ovNetStateProtocol::Close(nsresult aStatus) {
  // The timer, the protocol or the callback may hold the last reference to this object, and
  // letting go of them below would delete it in the middle of the method.
  nsRefPtr<ovNetStateProtocol> kungFuDeathGrip(this);
  nsCOMPtr<ovITimerHandle> timer;
  nsCOMPtr<ovIBinaryPacketProtocol> protocol;
  nsCOMPtr<ovINetStateCallback> callback;
  {
    ovMutexLock lock(mLock);
    timer.swap(mTimer);
    protocol.swap(mBinaryProtocol);
    if (NS_FAILED(aStatus)) callback.swap(mCallback);
  }
  // Called without the lock, since closing the protocol may lead back through OnClose into this
  // method, which takes mLock again.
  if (timer) timer->Cancel();
  if (protocol) protocol->Close();
  if (callback) callback->OnDiscover(aStatus);
}
