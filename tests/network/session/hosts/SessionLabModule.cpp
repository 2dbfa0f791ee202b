// A component library for runs of the real host in the two-host session
// tests: loaded after the Ovelandi module, it starts with "app-startup",
// registers the lab's namespaces with the namespace packet dispatcher and
// listens for the test on the Unix socket named by OV_SESSION_LAB_SOCKET.
// The test drives it with one line per command and reads the answer lines
// ("ok ...", "error ..."; lists end with "end"):
//   hello                      waits for the sessions layer; "ok <user> <port>"
//   prime <peer> <port> [server]  caches the peer at 127.0.0.1:<port>, accessible,
//                              identified, preferring "direct", with that
//                              rendezvous server when one is named
//   primeany <peer> <port> [udp]  the same with no preferred mechanism: the
//                              connection manager tries its mechanisms in turn;
//                              with 127.0.0.1:<udp> as its UDP addresses
// Sessions over UDP: MfpLabCommands.h.
//   session <peer> [robust]    GetSession and wait until it is open; with
//                              "robust" the peer's preferred mechanism becomes
//                              the lab's "robustrelay" (the relay, robust flag
//                              set) first
//   find <peer>                wait for a usable session the peer opened
//   close <peer>               closes the session the last session/find gave
//                              and waits until the service let it go
//   answer <hex> <message>     what this host answers each lab packet with
//   hold                       lab packets are taken and never acknowledged
//   send <peer> <n> <level> <bytes> [namespace]  n lab packets, Seq 0..n-1
//                              (in another namespace when one is named)
//   statuses <n> <ms>          the first n statuses, in the order they came
//   received <n> <ms>          the first n received Seq values, in order
//   count <n> <ms>             how many were received once n were (or time ran out)
//   rtt <peer> <n> <bytes>     n level-3 packets one after another; each round trip in µs
//   level <peer>               a connection to the peer on the sessions' road
//                              (the context's Connect); its security level
//   road <peer> [mechanism] [flags] [seconds]  the same connection (by that
//                              mechanism, "default" for the manager's list, with
//                              those flags), once it reached level 6 (within [seconds], 30):
//                              "ok <level> <fashion> <peer id it proved>"
//   tunnel <peer>              the peer's tunnel in the tunnel maps:
//                              "ok <address>", "ok none" without one
//   cut                        the network context closes all connections
//   connections <peer> <n> [mechanism]  n connections to the peer, kept open;
//                              "ok <how many were made>" once each was or failed
//   release                    closes what connections keeps
//   features <feature>         the features client asks the built-in hub;
//                              "ok <status> <1 when the feature is disabled>"
//   forget                     drops what was recorded
//   sign <peer> <changed>      a payload signed as this host's user, changed
//                              afterwards when <changed> is 1, sent to the peer
//   verified <n> <ms>          the peer signatures checked here, in order:
//                              "<status> <certificate nickname> <common name>"
//   senders <n> <ms>           the peer each received lab packet came from
//   open <name> <peer> <keep>  an output channel to the peer (keep online 0/1)
//   call <name> <namespace>    the channel's Call
//   csend <name> <first> <n> <flags>  n channel packets, Seq first.., in the
//                              lab's channel namespace, statuses recorded
//   cpeer <name> <hex> <ms>    waits until the channel's GetPeerIdentification
//                              gives <hex>; "ok <what it gave last>"
//   cclose <name>              Close(NS_OK) and let the channel go
//   accepted                   how many channels the lab accepted
//   creceived <n> <ms>         Seq of packets that came on accepted channels,
//                              each with "own" when the lab's receive thread
//                              took it, "other" when another thread did
//   mcast <hub> <flags> <seq> <peer>...  one lab packet through a multicast
//                              sender with that hub and recipients
//   tapped <n> <ms>            multicast envelopes that reached this host's
//                              multicast service: "<name> <To>
//                              <ReliabilityLevel> <From> <payload name> <payload Seq>"
//   store <hex>                a hub's offline store that answers <hex>
//   envelope <peer> <kind> <seq> <forged> [copies]  an envelope (Datagram,
//                              Offline) for the peer signed as this host's user,
//                              around a lab packet whose Seq is
//                              raised by 1000 after signing when <forged> is 1,
//                              sent at level 3 on the session with the peer,
//                              the same signed envelope <copies> times (1)
//   stored <n> <ms>            envelopes it took: "<name> <To> <payload Seq>"
//   envprep <peer> <kind> <first> <n> <bytes>  n such envelopes (Seq first..,
//                              a Pad of <bytes> in each lab packet), signed and
//                              kept for envsend
//   envsend <peer>             sends the kept ones at level 3 on the session
//                              with the peer, statuses recorded
// The registrar's client side (packets as the account clients send them):
//   keypair <subject>          a key pair in the token under the credentials'
//                              nickname; "ok <Base64 of a request for subject>"
//   xsend <peer> <sign> <hex>  the packet whose XML text is <hex> at level 3 on
//                              the session with the peer, its "Announce" child
//                              signed as this host's user when <sign> is 1;
//                              "ok <status> <ack message>" once acknowledged
//   xanswers <n> <ms>          packets that came in the account clients'
//                              namespaces: "<name> <hex of their XML text>"
//   xclosed <peer> <ms>        "ok closed" once the session with the peer
//                              closed, "ok open" when it is still open then
//   mcastpad <hub> <flags> <seq> <bytes> <peer>...  the same with a Pad of
//                              <bytes> characters in the lab packet
//   mcastn <hub> <flags> <first> <n> <bytes> <peer>...  n of those, Seq
//                              first.., each through a sender of its own
//   restore <email>            the product's account restore client, started
//                              in the tap's place, asks the registrar for a
//                              restore of the account with that address
//   confirm                    that client waits for the mailed link
//   restored <n> <ms>          what it finished with: "<status> <message>"
//   rstatus                    "ok <its restore status>"
//   offline <hub>              "ReceiveOffline" to the hub's offline storage
//                              on the session with it (session <hub> first)
//   completions <n> <ms>       the ends of offline delivery that came:
//                              "<root element> <sender>"
// A hub's servers through the product's clients:
//   resolver <name>            the host information service asks <name> too
//                              (already asking it is fine)
//   hisupload                  this host's setup uploaded to the resolvers:
//                              "ok <status> <notify period> <global address>"
//   hisget <peer>              the peer's structure, not cached, from the
//                              resolvers: "ok <status> <global address> <version>"
//   hubs                       the hub information client's forced query:
//                              "ok <status> <hub>..."
//   addhub <hub>               the hub information client knows <hub> as a
//                              hub (its known list, asked before any server)
// The relay's roles:
//   tie <hub>                  ovIHubTie::TieHub, waiting for its first
//                              answer: "ok <hex>"
//   tieanswer <n> <ms>         the n-th answer the tie's owner heard
//   untie                      the tie's Untie
//   relays                     "ok <relays> <bound users>" of this host
//   prefer <peer> <mechanism>  the peer's cached preferred mechanism
//   lastrelay                  the relay host of the last "road"
// The source exchange's commands: SourceLabCommands.h; remote resource
// queries': DistributionLabCommands.h; mediated MFP set-up's:
// MediationLabCommands.h; MFP behind NAT routers: MFPNatLabCommands.h.
// Reaching a peer through its hub: CallbackLabCommands.h.
// Only this host's own calls are made; everything else is the module's.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsIGenericFactory.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovINetworkContext.h"
#include "ovIHubTie.h"
#include "ovIOnlineService.h"
#include "ovIRelayServerService.h"
#include "ovIPacketReceiveListener.h"
#include "ovIPacketSender.h"
#include "ovIPeerIdentification.h"
#include "ovIPropertyGetter.h"
#include "ovIProtocolServer.h"
#include "ovIPropertySetter.h"
#include "ovISession.h"
#include "ovISocketTransport.h"
#include "ovISocketWrapper.h"
#include "ovISessionService.h"
#include "ovIAccountRestoreClientService.h"
#include "ovICertificate.h"
#include "ovIUserCredentials.h"
#include "ovIXmlPacket.h"
#include "ovIXmlPacketSigner.h"
#include "ovIMulticastSender.h"
#include "ovIMutablePropertyBag.h"
#include "ovIMuxTunnelMap.h"
#include "ovIFeaturesClientService.h"
#include "ovIHubInfoClientService.h"
#include "nsIAsyncInputStream.h"
#include "nsITransport.h"
#include "ovISMUXTunnel.h"
#include "ovIPacketChannelService.h"
#include "ovIXmlChildList.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsISimpleEnumerator.h"
#include "nsIVariant.h"
#include "ovIOperationListener.h"
#include "ovIXmlDocument.h"
#include "prthread.h"
#include "ovCoreErrors.h"
#include "ovNetworkErrors.h"
#include "SessionLabProtocol.h"
#include "CallbackLabCommands.h"
#include "MediationLabCommands.h"
#include "MfpLabCommands.h"
#include "MFPNatLabCommands.h"
#include "SessionLabText.h"
#include "HttpLabCommands.h"
#include "TorrentLabCommands.h"
#include "ProductTorrentLabCommands.h"
#include "DistributionLabCommands.h"
#include "SourceLabCommands.h"
#include "LabRobustRelayMechanism.h"
#include "ovIBase64Utils.h"
#include "ovIThreadsafeVariant.h"
#include "nsIUTF8StringEnumerator.h"
#include "ovICertificateRequest.h"
#include "ovIPrivateKey.h"
#include "ovIPublicKey.h"
#include "ovIXmlSigner.h"
#include "nsIStorageStream.h"
#include "nsIInputStream.h"

#define OV_LOG_MODULE "session_lab"

namespace {

using Clock = std::chrono::steady_clock;

using ovlab::FromHex;
using ovlab::Hex;
using ovlab::HexOf;

class SessionLab;

// Each packet its own listener: a second status for one packet shows as
// a second entry with the same Seq.
class StatusRecorder final : public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  StatusRecorder(SessionLab* aLab, PRUint32 aSeq, Clock::time_point aSent) : mLab(aLab), mSeq(aSeq), mSent(aSent) {}
  NS_IMETHOD OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) override;

 private:
  ~StatusRecorder() = default;
  SessionLab* mLab;
  PRUint32 mSeq;
  Clock::time_point mSent;
};
NS_IMPL_ISUPPORTS(StatusRecorder, ovIPacketStatusListener)

// Tells the waiting command when a session it asked for opened or closed.
// Reads a connection nobody else reads, so that its TLS handshake, which
// moves only on reads and writes, runs to its end.
class ReadWatch final : public nsIInputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream* aStream) override {
    char byte;
    PRUint32 read = 0;
    nsresult rv = aStream->Read(&byte, 1, &read);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK || (NS_SUCCEEDED(rv) && read > 0)) aStream->AsyncWait(this, 0, 0, nullptr);
    return NS_OK;
  }

 private:
  ~ReadWatch() = default;
};
NS_IMPL_ISUPPORTS(ReadWatch, nsIInputStreamCallback)

// The first result of an asynchronous operation.
class ResultWatch final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnAsyncResult(nsISupports*, nsISupports*, const char*, nsresult aStatus) override {
    ovMutexLock lock(mLock);
    if (!mDone) mStatus = aStatus;
    mDone = true;
    mChanged.notify_all();
    return NS_OK;
  }
  // False when nothing came within the time.
  bool Wait(std::chrono::milliseconds aTime, nsresult* aStatus) {
    ovMutexLock lock(mLock);
    mChanged.wait_for(mLock, aTime, [&]() OV_NO_THREAD_SAFETY_ANALYSIS { return mDone; });
    *aStatus = mStatus;
    return mDone;
  }

 private:
  ~ResultWatch() = default;
  ovMutex mLock;
  std::condition_variable_any mChanged;
  bool mDone OV_GUARDED_BY(mLock) = false;
  nsresult mStatus OV_GUARDED_BY(mLock) = NS_OK;
};
NS_IMPL_ISUPPORTS(ResultWatch, ovIOperationListener)

// A hub tie's owner: every "ovIHubTie.tieHub" it hears, and the tie.
class TieWatch final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnAsyncResult(nsISupports* aSubject, nsISupports*, const char*, nsresult aStatus) override {
    ovMutexLock lock(mLock);
    if (!mTie) mTie = do_QueryInterface(aSubject);
    mStatuses.push_back(aStatus);
    mChanged.notify_all();
    return NS_OK;
  }
  // The aCount-th answer (1 the first), if it came within the time.
  bool Wait(size_t aCount, std::chrono::milliseconds aTime, nsresult* aStatus) {
    ovMutexLock lock(mLock);
    mChanged.wait_for(mLock, aTime, [&]() OV_NO_THREAD_SAFETY_ANALYSIS { return mStatuses.size() >= aCount; });
    if (mStatuses.size() < aCount) return false;
    *aStatus = mStatuses[aCount - 1];
    return true;
  }
  size_t Count() {
    ovMutexLock lock(mLock);
    return mStatuses.size();
  }
  nsCOMPtr<ovIHubTieHandle> Tie() {
    ovMutexLock lock(mLock);
    return mTie;
  }

 private:
  ~TieWatch() = default;
  ovMutex mLock;
  std::condition_variable_any mChanged;
  std::vector<nsresult> mStatuses OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIHubTieHandle> mTie OV_GUARDED_BY(mLock);
};
NS_IMPL_ISUPPORTS(TieWatch, ovIOperationListener)

class SessionWatch final : public ovISessionListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnSessionOpened(ovISession*) override {
    ovMutexLock lock(mLock);
    mOpened = true;
    mChanged.notify_all();
    return NS_OK;
  }
  NS_IMETHOD OnSessionClosed(ovISession*, nsresult aStatus) override {
    ovMutexLock lock(mLock);
    mClosed = true;
    mStatus = aStatus;
    mChanged.notify_all();
    return NS_OK;
  }
  // 1 opened, -1 closed first, 0 neither within the time.
  int Wait(std::chrono::milliseconds aTime) {
    ovMutexLock lock(mLock);
    mChanged.wait_for(mLock, aTime, [&]() OV_NO_THREAD_SAFETY_ANALYSIS { return mOpened || mClosed; });
    return mOpened ? 1 : (mClosed ? -1 : 0);
  }

 private:
  ~SessionWatch() = default;
  ovMutex mLock;
  std::condition_variable_any mChanged;
  bool mOpened OV_GUARDED_BY(mLock) = false;
  bool mClosed OV_GUARDED_BY(mLock) = false;
  nsresult mStatus OV_GUARDED_BY(mLock) = NS_OK;
};
NS_IMPL_ISUPPORTS(SessionWatch, ovISessionListener)

// Checks the signature of each envelope that reaches the lab's signed
// namespace. Runs on the host's UI thread (the asynchronous receive
// listener moves packets there), where the signer's completion comes too.
class SignedReceiver final : public ovIPacketReceiveListener, public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  explicit SignedReceiver(SessionLab* aLab) : mLab(aLab) {}
  OV_DECL_OVIPACKETRECEIVELISTENER
  OV_DECL_OVIOPERATIONLISTENER

 private:
  ~SignedReceiver() = default;
  SessionLab* mLab;
  // Each signer lives until its completion.
  std::vector<nsCOMPtr<ovIXmlPacketSigner>> mSigners;
};
NS_IMPL_ISUPPORTS(SignedReceiver, ovIPacketReceiveListener, ovIOperationListener)

// A property's text, "-" when the document has none.
std::string TextOf(ovIXmlDocument* aDocument, const char* aName) {
  nsCOMPtr<nsIVariant> value;
  nsCString text;
  if (!aDocument || NS_FAILED(aDocument->GetProperty(nsCString(aName), getter_AddRefs(value))) || !value ||
      NS_FAILED(value->GetAsAUTF8String(text)) || text.IsEmpty())
    return "-";
  return text.get();
}

nsCOMPtr<ovIXmlDocument> FirstChild(ovIXmlDocument* aDocument) {
  nsCOMPtr<ovIXmlChildList> children;
  nsCOMPtr<nsISimpleEnumerator> items;
  PRBool more = PR_FALSE;
  if (NS_FAILED(aDocument->GetChildren(getter_AddRefs(children))) || !children ||
      NS_FAILED(children->Enumerate(getter_AddRefs(items))) || !items || NS_FAILED(items->HasMoreElements(&more)) ||
      !more)
    return nullptr;
  nsCOMPtr<nsISupports> item;
  items->GetNext(getter_AddRefs(item));
  nsCOMPtr<ovIXmlDocument> child = do_QueryInterface(item);
  return child;
}

std::string NameOf(ovIXmlDocument* aDocument) {
  nsCString name;
  if (!aDocument || NS_FAILED(aDocument->GetName(name)) || name.IsEmpty()) return "-";
  return name.get();
}

// Kept as text only: a packet held here would hold its session.
class Lines {
 public:
  void Add(const std::string& aLine) {
    ovMutexLock lock(mLock);
    mLines.push_back(aLine);
    mChanged.notify_all();
  }
  std::string List(size_t aCount, int aMs) {
    ovMutexLock lock(mLock);
    mChanged.wait_for(mLock, std::chrono::milliseconds(aMs),
                      [&]() OV_NO_THREAD_SAFETY_ANALYSIS { return mLines.size() >= aCount; });
    std::string answer = "ok " + std::to_string(mLines.size());
    for (const std::string& line : mLines) answer += "\n" + line;
    return answer + "\nend";
  }
  void Clear() {
    ovMutexLock lock(mLock);
    mLines.clear();
  }

 private:
  ovMutex mLock;
  std::condition_variable_any mChanged;
  std::vector<std::string> mLines OV_GUARDED_BY(mLock);
};

// Multicast envelopes as they reach this host's multicast service: the
// lab registers itself for the namespace in the service's place and hands
// each envelope on, its answer unchanged. (A raw-filter listener would
// not do: the raw filter answers with its last listener's result.)
class EnvelopeTap final : public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  explicit EnvelopeTap(ovIPacketReceiveListener* aService) : mService(aService) {}
  NS_IMETHOD OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) override {
    if (aPacket) {
      nsCOMPtr<ovIXmlDocument> payload = FirstChild(aPacket);
      mLines.Add(NameOf(aPacket) + " " + TextOf(aPacket, "To") + " " + TextOf(aPacket, "ReliabilityLevel") + " " +
                 TextOf(aPacket, "From") + " " + NameOf(payload) + " " + TextOf(payload, "Seq"));
    }
    return mService->OnPacketReceived(aSession, aPacket, aPeer);
  }
  Lines mLines;
  const nsCOMPtr<ovIPacketReceiveListener> mService;

 private:
  ~EnvelopeTap() = default;
};
NS_IMPL_ISUPPORTS(EnvelopeTap, ovIPacketReceiveListener)

// The ends of offline deliveries, in the offline client's namespace.
class CompletionTap final : public ovINetworkService, public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override {
    aResult.AssignLiteral("urn:Ovelandi:Offline.Client.Service");
    return NS_OK;
  }
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override {
    *aResult = nullptr;
    return NS_OK;
  }
  NS_IMETHOD OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) override {
    nsCString peer;
    if (aPeer) aPeer->GetPeerId(peer);
    mLines.Add(NameOf(aPacket) + " " + (peer.IsEmpty() ? "-" : peer.get()));
    return NS_OK;
  }
  Lines mLines;

 private:
  ~CompletionTap() = default;
};
NS_IMPL_ISUPPORTS(CompletionTap, ovINetworkService, ovIPacketReceiveListener)

// The hub's offline store, standing in for the hub installation's: keeps
// what it is given as text and answers each with mAnswer.
class OfflineStore final : public ovIMulticastOfflineStore {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD StoreEnvelope(ovIXmlPacket* aEnvelope) override {
    nsCOMPtr<ovIXmlDocument> payload = aEnvelope ? FirstChild(aEnvelope) : nullptr;
    mLines.Add(NameOf(aEnvelope) + " " + TextOf(aEnvelope, "To") + " " + TextOf(payload, "Seq"));
    return mAnswer.load();
  }
  std::atomic<nsresult> mAnswer{NS_OK};
  Lines mLines;

 private:
  ~OfflineStore() = default;
};
NS_IMPL_ISUPPORTS(OfflineStore, ovIMulticastOfflineStore)

// A thread of the lab's own with an event queue: the asynchronous
// receive listener of accepted channels hands their packets to it.
class ReceiveThread {
 public:
  bool Start() {
    if (mThread.joinable()) return mQueue != nullptr;
    mThread = std::thread([this] {
      nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
      nsCOMPtr<nsIEventQueue> queue;
      if (service && NS_SUCCEEDED(service->CreateMonitoredThreadEventQueue()))
        service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
      {
        ovMutexLock lock(mLock);
        mPRThread = PR_GetCurrentThread();
        mQueue = queue;
        mReady = true;
        mChanged.notify_all();
      }
      if (!queue) return;
      queue->EventLoop();
      service->DestroyThreadEventQueue();
    });
    ovMutexLock lock(mLock);
    mChanged.wait(mLock, [&]() OV_NO_THREAD_SAFETY_ANALYSIS { return mReady; });
    return mQueue != nullptr;
  }
  void Stop() {
    if (!mThread.joinable()) return;
    nsCOMPtr<nsIEventQueue> queue;
    {
      ovMutexLock lock(mLock);
      queue = mQueue;
    }
    if (queue) queue->StopAcceptingEvents();
    mThread.join();
    ovMutexLock lock(mLock);
    mQueue = nullptr;
  }
  PRThread* Thread() {
    ovMutexLock lock(mLock);
    return mPRThread;
  }

 private:
  ovMutex mLock;
  std::condition_variable_any mChanged;
  bool mReady OV_GUARDED_BY(mLock) = false;
  PRThread* mPRThread OV_GUARDED_BY(mLock) = nullptr;
  nsCOMPtr<nsIEventQueue> mQueue OV_GUARDED_BY(mLock);
  std::thread mThread;
};

// What an accepted channel's asynchronous listener calls on the receive
// thread.
class ChannelReceiver final : public ovIPacketChannelListener {
 public:
  NS_DECL_ISUPPORTS
  explicit ChannelReceiver(SessionLab* aLab) : mLab(aLab) {}
  OV_DECL_OVIPACKETRECEIVELISTENER
  OV_DECL_OVIPACKETCHANNELLISTENER

 private:
  ~ChannelReceiver() = default;
  SessionLab* mLab;
};
NS_IMPL_ISUPPORTS(ChannelReceiver, ovIPacketChannelListener, ovIPacketReceiveListener)

// The service of the lab's channel namespace: accepts every channel,
// with an asynchronous receive listener onto the receive thread.
class ChannelService final : public ovINetworkService,
                             public ovIPacketChannelAcceptor,
                             public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  explicit ChannelService(SessionLab* aLab) : mLab(aLab) {}
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override {
    aResult.AssignLiteral(OV_SESSION_LAB_CHANNEL_NAMESPACE);
    return NS_OK;
  }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AcceptChannel(ovIPacketInputChannel* aChannel, const nsACString& aNamespace) override;
  // Only channel packets belong here.
  NS_IMETHOD OnPacketReceived(ovIPacketSender*, ovIXmlPacket*, ovIPeerIdentification*) override {
    return OV_ERROR_UNKNOWN_PACKET;
  }

 private:
  ~ChannelService() = default;
  SessionLab* mLab;
};
NS_IMPL_ISUPPORTS(ChannelService, ovINetworkService, ovIPacketChannelAcceptor, ovIPacketReceiveListener)

// The namespaces the registrar answers on: the account clients' own.
const char* const kAccountClientNamespaces[] = {
    "urn:Ovelandi:Registration.Client.Service", "urn:Ovelandi:AccountRestore.Client.Service",
    "urn:Ovelandi:Invite.Client.Service", "urn:Ovelandi:Client.Add.Contact"};


// A typed child read from the wire lacks the empty elements of its form,
// and cannot be written again until it has them back.
void FillEmpty(ovIXmlDocument* aDocument) {
  nsCOMPtr<nsIUTF8StringEnumerator> names;
  PRBool more = PR_FALSE;
  if (NS_SUCCEEDED(aDocument->GetKeyEnumerator(getter_AddRefs(names))) && names)
    while (NS_SUCCEEDED(names->HasMore(&more)) && more) {
      nsCString name;
      names->GetNext(name);
      nsCOMPtr<nsIVariant> value;
      if (aDocument->GetProperty(name, getter_AddRefs(value)) != NS_ERROR_NOT_AVAILABLE) continue;
      nsCOMPtr<nsIWritableVariant> empty = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
      if (!empty) return;
      empty->SetAsEmpty();
      aDocument->SetProperty(name, empty);
    }
  nsCOMPtr<nsISimpleEnumerator> children;
  if (NS_FAILED(aDocument->EnumerateChildren(getter_AddRefs(children))) || !children) return;
  while (NS_SUCCEEDED(children->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    children->GetNext(getter_AddRefs(next));
    nsCOMPtr<ovIXmlDocument> child = do_QueryInterface(next);
    if (child) FillEmpty(child);
  }
}

// What the registrar sends the account clients, kept as XML text.
class AccountClientTap final : public ovINetworkService, public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override {
    aResult.Assign(kAccountClientNamespaces[0]);
    return NS_OK;
  }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket, ovIPeerIdentification*) override {
    nsCString text;
    if (!aPacket) return NS_ERROR_INVALID_ARG;
    FillEmpty(aPacket);
    nsresult rv = aPacket->ToString(text);
    if (NS_FAILED(rv)) return rv;
    mLines.Add(NameOf(aPacket) + " " + HexOf(std::string(text.get(), text.Length())));
    return NS_OK;
  }
  Lines mLines;

 private:
  ~AccountClientTap() = default;
};
NS_IMPL_ISUPPORTS(AccountClientTap, ovINetworkService, ovIPacketReceiveListener)

// The ends of the account restore client's operations.
class RestoreListener final : public ovIRegistrationListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnFinished(nsresult aResult, const nsACString& aMessage) override {
    mLines.Add(Hex(aResult) + " " + (aMessage.IsEmpty() ? "-" : std::string(aMessage.BeginReading(), aMessage.Length())));
    return NS_OK;
  }
  NS_IMETHOD OnProgress(const nsACString&) override { return NS_OK; }
  Lines mLines;

 private:
  ~RestoreListener() = default;
};
NS_IMPL_ISUPPORTS(RestoreListener, ovIRegistrationListener)

// One packet's final status, waited for by the control thread.
class StatusWait final : public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) override {
    nsCString message;
    if (aPacket) aPacket->GetAckMessage(message);
    ovMutexLock lock(mLock);
    mDone = true;
    mStatus = aStatus;
    mMessage = message.get();
    mChanged.notify_all();
    return NS_OK;
  }
  std::string Wait(std::chrono::milliseconds aTime) {
    ovMutexLock lock(mLock);
    if (!mChanged.wait_for(mLock, aTime, [&]() OV_NO_THREAD_SAFETY_ANALYSIS { return mDone; }))
      return "error no status";
    return "ok " + Hex(mStatus) + (mMessage.empty() ? "" : " " + mMessage);
  }

 private:
  ~StatusWait() = default;
  ovMutex mLock;
  std::condition_variable_any mChanged;
  bool mDone OV_GUARDED_BY(mLock) = false;
  nsresult mStatus OV_GUARDED_BY(mLock) = NS_OK;
  std::string mMessage OV_GUARDED_BY(mLock);
};
NS_IMPL_ISUPPORTS(StatusWait, ovIPacketStatusListener)

// Tells when a session closes (an open session's opening is no news here).
class CloseWatch final : public ovISessionListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnSessionOpened(ovISession*) override { return NS_OK; }
  NS_IMETHOD OnSessionClosed(ovISession*, nsresult) override {
    ovMutexLock lock(mLock);
    mClosed = true;
    mChanged.notify_all();
    return NS_OK;
  }
  bool Wait(std::chrono::milliseconds aTime) {
    ovMutexLock lock(mLock);
    return mChanged.wait_for(mLock, aTime, [&]() OV_NO_THREAD_SAFETY_ANALYSIS { return mClosed; });
  }

 private:
  ~CloseWatch() = default;
  ovMutex mLock;
  std::condition_variable_any mChanged;
  bool mClosed OV_GUARDED_BY(mLock) = false;
};
NS_IMPL_ISUPPORTS(CloseWatch, ovISessionListener)

// The service of the lab's open namespace: it declares that it needs no
// authenticated peer; its packets go to the lab's own listener.
class OpenService final : public ovINetworkService, public ovINetworkServiceAccess {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override {
    aResult.AssignLiteral(OV_SESSION_LAB_OPEN_NAMESPACE);
    return NS_OK;
  }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNeedsPeer(PRBool* aNeedsPeer) override {
    *aNeedsPeer = PR_FALSE;
    return NS_OK;
  }

 private:
  ~OpenService() = default;
};
NS_IMPL_ISUPPORTS(OpenService, ovINetworkService, ovINetworkServiceAccess)

// With OV_SESSION_LAB_UNREAD set, connections that start with
// "@lab/unread" are taken and held without a byte read: an application
// that stops reading its connection.
class UnreadSink final : public ovIProtocolServerListener {
 public:
  NS_DECL_ISUPPORTS
  static constexpr char kSignature[] = "@lab/unread";
  NS_IMETHOD Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) override {
    const PRUint32 length = sizeof(kSignature) - 1;
    const PRUint32 compared = aLength < length ? aLength : length;
    if (memcmp(aBytes, kSignature, compared) != 0)
      *aVerdict = OV_PROTOCOL_REFUSE;
    else
      *aVerdict = aLength < length ? OV_PROTOCOL_NEED_MORE : OV_PROTOCOL_ACCEPT;
    return NS_OK;
  }
  NS_IMETHOD Accept(ovIProtocolServer*, ovISocketWrapper* aSocketWrapper) override {
    ovMutexLock lock(mLock);
    mHeld.push_back(aSocketWrapper);
    return NS_OK;
  }
  NS_IMETHOD GetProtocolName(nsACString& aName) override {
    aName.AssignLiteral("lab-unread");
    return NS_OK;
  }
  size_t Held() {
    ovMutexLock lock(mLock);
    return mHeld.size();
  }
  void CloseAll() {
    std::vector<nsCOMPtr<ovISocketWrapper>> held;
    {
      ovMutexLock lock(mLock);
      held.swap(mHeld);
    }
    for (auto& wrapper : held) wrapper->Close();
  }

 private:
  ~UnreadSink() = default;
  ovMutex mLock;
  std::vector<nsCOMPtr<ovISocketWrapper>> mHeld OV_GUARDED_BY(mLock);
};

NS_IMPL_ISUPPORTS(UnreadSink, ovIProtocolServerListener)

class SessionLab final : public nsIObserver, public ovINetworkService, public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char* aTopic, const PRUnichar*) override;
  // As the lab namespace's service.
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override {
    aResult.AssignLiteral(OV_SESSION_LAB_NAMESPACE);
    return NS_OK;
  }
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override {
    nsresult rv;
    nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ADDREF(*aResult = context);
    return NS_OK;
  }
  OV_DECL_OVIPACKETRECEIVELISTENER

  void Recorded(PRUint32 aSeq, nsresult aStatus, const nsACString& aMessage, Clock::time_point aSent);
  void Verified(nsresult aStatus, ovICertificate* aCertificate);
  nsresult ChannelReceived(ovIXmlPacket* aPacket);
  nsresult Accepted(ovIPacketInputChannel* aChannel, const nsACString& aNamespace);

 private:
  ~SessionLab() = default;
  void Serve();
  std::string Handle(const std::string& aLine);
  std::string Hello();
  std::string Prime(const std::string& aPeer, int aPort, const std::string& aServer, bool aPreferDirect = true,
                    int aUdpPort = 0);
  std::string Session(const std::string& aPeer, bool aOwn);
  std::string Send(const std::string& aPeer, PRUint32 aCount, PRUint32 aLevel, size_t aBytes,
                   const std::string& aNamespace);
  std::string Statuses(size_t aCount, int aMs);
  std::string Received(size_t aCount, int aMs, bool aOnlyCount);
  std::string RoundTrips(const std::string& aPeer, PRUint32 aCount, size_t aBytes);
  std::string Sign(const std::string& aPeer, bool aChanged);
  std::string Level(const std::string& aPeer, bool aRoad = false, const std::string& aMechanism = "",
                    PRUint32 aFlags = 0, int aSeconds = 30);
  std::string Tunnel(const std::string& aPeer);
  // The hub roles: a tie to aHub, its answers, untie; the relay counts.
  std::string TieHub(const std::string& aHub);
  std::string TieAnswer(size_t aCount, int aMs);
  std::string Untie();
  std::string Relays();
  std::string AddHub(const std::string& aHub);
  std::string Prefer(const std::string& aPeer, const std::string& aMechanism);
  std::string SetUpThisHost();
  std::string Cut();
  std::string Hold(const std::string& aPeer, size_t aCount, const std::string& aMechanism);
  std::string Features(const std::string& aFeature);
  std::string UploadThisHost();
  std::string Resolve(const std::string& aPeer);
  std::string Hubs();
  std::string Channel(const std::string& aCommand, std::istringstream& aIn);
  std::string Multicast(std::istringstream& aIn, bool aPadded, bool aCounted);
  std::string Store(const std::string& aHex);
  std::string ReceiveOffline(const std::string& aHub);
  std::string Restore(const std::string& aEmail);
  std::string Envelope(const std::string& aPeer, const std::string& aKind, PRUint32 aSeq, bool aForged,
                       PRUint32 aCopies, size_t aPad = 0);
  std::string SendPrepared(const std::string& aPeer);
  nsresult Answer(ovIXmlPacket* aPacket, PRUint32 aSeq);
  std::string KeyPair(const std::string& aSubject);
  std::string SendXml(const std::string& aPeer, bool aSign, const std::string& aHex);
  std::string Closed(const std::string& aPeer, int aMs);
  nsCOMPtr<ovIXmlPacket> MakePacket(PRUint32 aSeq, const std::string& aPad,
                                    const char* aNamespace = OV_SESSION_LAB_NAMESPACE);
  template <class T>
  nsresult FromContext(nsCOMPtr<T>& aResult);

  struct Status {
    PRUint32 seq;
    nsresult status;
    std::string message;
    long long micros;
  };

  ovMutex mLock;
  std::condition_variable_any mChanged;
  std::vector<Status> mStatuses OV_GUARDED_BY(mLock);
  std::vector<PRUint32> mReceived OV_GUARDED_BY(mLock);
  size_t mReceivedCount OV_GUARDED_BY(mLock) = 0;
  // What the control thread waits for: notifiers wake it only once their
  // count reaches it.
  size_t mStatusesWanted OV_GUARDED_BY(mLock) = 0;
  size_t mReceivedWanted OV_GUARDED_BY(mLock) = 0;
  bool mKeepReceived OV_GUARDED_BY(mLock) = true;
  bool mHold OV_GUARDED_BY(mLock) = false;
  nsresult mAnswer OV_GUARDED_BY(mLock) = NS_OK;
  std::string mAnswerMessage OV_GUARDED_BY(mLock);
  // Held packets stay until the host goes: never acknowledged.
  std::vector<nsCOMPtr<ovIXmlPacket>> mHeld OV_GUARDED_BY(mLock);
  Lines mVerified;
  // The peer of each kept received lab packet.
  Lines mSenders;
  size_t mAccepted OV_GUARDED_BY(mLock) = 0;
  Lines mChannelReceived;
  nsCOMPtr<CompletionTap> mCompletions;
  nsCOMPtr<EnvelopeTap> mTap;
  nsCOMPtr<AccountClientTap> mAccountTap;
  // Signed envelopes made by "envprep", sent by "envsend".
  std::vector<nsCOMPtr<ovIXmlPacket>> mPrepared;
  nsCOMPtr<ovIAccountRestoreClientService> mRestore;
  nsCOMPtr<RestoreListener> mRestoreListener;
  // Sessions being watched for their close, from their first xsend.
  std::map<std::string, nsCOMPtr<CloseWatch>> mCloseWatches;
  nsCOMPtr<ovINetworkService> mMulticastService;
  nsCOMPtr<UnreadSink> mUnreadSink;
  nsCOMPtr<OfflineStore> mStore OV_GUARDED_BY(mLock);
  ReceiveThread mReceiveThread;

  // The control thread's own.
  std::map<std::string, nsCOMPtr<ovISession>> mSessions;
  // What "connections" keeps open (the lab's thread only).
  std::vector<nsCOMPtr<ovISocketTransport>> mHeldConnections;
  nsCOMPtr<TieWatch> mTieWatch;
  // The relay host of the last connection "road" made.
  std::string mLastRelayHost;
  std::map<std::string, nsCOMPtr<ovIPacketOutputChannel>> mChannels;
  std::vector<nsCOMPtr<ovIMulticastSender>> mMulticastSenders;
  std::thread mThread;
  int mListenFd = -1;
  std::atomic<int> mClientFd{-1};
  bool mRegistered = false;
  PRThread* mUiThread = nullptr;
};

NS_IMPL_ISUPPORTS(SessionLab, nsIObserver, ovINetworkService, ovIPacketReceiveListener)

NS_IMETHODIMP StatusRecorder::OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) {
  nsCString message;
  if (aPacket) aPacket->GetAckMessage(message);
  mLab->Recorded(mSeq, aStatus, message, mSent);
  return NS_OK;
}

void SessionLab::Recorded(PRUint32 aSeq, nsresult aStatus, const nsACString& aMessage, Clock::time_point aSent) {
  long long micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - aSent).count();
  bool wake;
  {
    ovMutexLock lock(mLock);
    mStatuses.push_back({aSeq, aStatus, std::string(nsCString(aMessage).get()), micros});
    wake = mStatuses.size() >= mStatusesWanted;
  }
  // After the lock is let go: a waiter woken under it would only sleep
  // again on the lock.
  if (wake) mChanged.notify_all();
}

void SessionLab::Verified(nsresult aStatus, ovICertificate* aCertificate) {
  nsCString nickname, commonName;
  if (aCertificate) {
    aCertificate->GetNickname(nickname);
    aCertificate->GetCommonName(commonName);
  }
  mVerified.Add(Hex(aStatus) + " " + (nickname.IsEmpty() ? "-" : nickname.get()) + " " +
                (commonName.IsEmpty() ? "-" : commonName.get()));
}

NS_IMETHODIMP SignedReceiver::OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket, ovIPeerIdentification*) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aPacket);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString text;
  rv = getter->GetPropertyAsString(nsCString("Payload"), text);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> payload = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = payload->ParseString(text);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMutablePropertyBag> envelope = do_QueryInterface(aPacket, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlPacketSigner> signer = do_CreateInstance(OV_XMLPACKETSIGNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mSigners.push_back(signer);
  rv = signer->VerifyPacket(payload, envelope, this);
  if (NS_FAILED(rv)) mLab->Verified(rv, nullptr);
  return rv;
}

NS_IMETHODIMP SignedReceiver::OnAsyncResult(nsISupports*, nsISupports* aContext, const char* aOperation,
                                            nsresult aStatus) {
  if (strcmp(aOperation, OV_XMLPACKETSIGNER_VERIFY_OPERATION) != 0) return NS_OK;
  nsCOMPtr<ovICertificate> certificate = do_QueryInterface(aContext);
  mLab->Verified(aStatus, certificate);
  return NS_OK;
}

nsresult ReadSeq(ovIXmlPacket* aPacket, PRUint32* aSeq) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aPacket);
  NS_ENSURE_SUCCESS(rv, rv);
  return getter->GetPropertyAsUint32(nsCString("Seq"), aSeq);
}

NS_IMETHODIMP SessionLab::OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) {
  PRUint32 seq = 0;
  nsresult rv = ReadSeq(aPacket, &seq);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString from;
  if (aPeer) aPeer->GetPeerId(from);
  nsresult answer = OV_SUCCESS_PACKET_POSTED;
  std::string message;
  bool held, wake;
  {
    ovMutexLock lock(mLock);
    ++mReceivedCount;
    if (mKeepReceived) {
      mReceived.push_back(seq);
      mSenders.Add(from.IsEmpty() ? "-" : from.get());
    }
    // The waiter is woken once what it waits for is there, not for every
    // packet: the receiving thread would pay a wake-up per packet.
    wake = mReceivedCount >= mReceivedWanted;
    held = mHold;
    if (held) {
      mHeld.push_back(aPacket);
    } else {
      message = mAnswerMessage + " " + std::to_string(seq);
      answer = mAnswer;
    }
  }
  if (wake) mChanged.notify_all();
  if (held) return answer;
  aPacket->SetAckMessage(nsCString(message.c_str()));
  return answer;
}

nsresult SessionLab::ChannelReceived(ovIXmlPacket* aPacket) {
  PRUint32 seq = 0;
  nsresult rv = ReadSeq(aPacket, &seq);
  NS_ENSURE_SUCCESS(rv, rv);
  const bool own = PR_GetCurrentThread() == mReceiveThread.Thread();
  mChannelReceived.Add(std::to_string(seq) + (own ? " own" : " other"));
  ovMutexLock lock(mLock);
  aPacket->SetAckMessage(nsCString((mAnswerMessage + " " + std::to_string(seq)).c_str()));
  return mAnswer;
}

nsresult SessionLab::Accepted(ovIPacketInputChannel* aChannel, const nsACString& aNamespace) {
  PRThread* thread = mReceiveThread.Thread();
  NS_ENSURE_TRUE(thread, NS_ERROR_NOT_INITIALIZED);
  nsresult rv;
  nsCOMPtr<ovIAsyncPacketReceiveListener> async = do_CreateInstance(OV_ASYNCPACKETRECEIVELISTENER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = async->Init(new ChannelReceiver(this), thread);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aChannel->AddListener(async, aNamespace);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  ++mAccepted;
  mChanged.notify_all();
  return NS_OK;
}

NS_IMETHODIMP ChannelReceiver::OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket, ovIPeerIdentification*) {
  return mLab->ChannelReceived(aPacket);
}

NS_IMETHODIMP ChannelReceiver::OnChannelClosed(nsISupports*, nsresult) { return NS_OK; }

NS_IMETHODIMP ChannelService::AcceptChannel(ovIPacketInputChannel* aChannel, const nsACString& aNamespace) {
  NS_ENSURE_TRUE(aChannel, NS_ERROR_INVALID_ARG);
  return mLab->Accepted(aChannel, aNamespace);
}

template <class T>
nsresult SessionLab::FromContext(nsCOMPtr<T>& aResult) {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<T> found = do_GetInterface(context, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(found, NS_ERROR_NOT_AVAILABLE);
  aResult = found;
  return NS_OK;
}

NS_IMETHODIMP SessionLab::Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar*) {
  if (!strcmp(aTopic, "app-startup")) {
    const char* path = getenv("OV_SESSION_LAB_SOCKET");
    if (!path || mThread.joinable()) return NS_OK;
    mUiThread = PR_GetCurrentThread();
    mListenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (mListenFd < 0 || strlen(path) >= sizeof(address.sun_path)) return NS_ERROR_FAILURE;
    strcpy(address.sun_path, path);
    unlink(path);
    if (bind(mListenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(mListenFd, 1) != 0) {
      fprintf(stderr, "session lab: cannot listen on %s\n", path);
      return NS_ERROR_FAILURE;
    }
    nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1");
    if (observers) {
      observers->AddObserver(this, "quit-application", PR_FALSE);
      observers->AddObserver(this, "xpcom-shutdown", PR_FALSE);
      // Tests of the transports alone keep the peer from going online, which
      // would talk to the hub they stand in: the online service goes before
      // the network context's first work-online notice reaches it.
      if (getenv("OV_SESSION_LAB_STAY_OFF_HUB")) observers->AddObserver(this, "ovelandi-post-startup", PR_FALSE);
      if (getenv("OV_SESSION_LAB_UNREAD")) observers->AddObserver(this, "ovelandi-network-post-init", PR_FALSE);
    }
    NS_ADDREF_THIS();  // the thread's reference, dropped at xpcom-shutdown
    mThread = std::thread([this] { Serve(); });
  } else if (!strcmp(aTopic, "ovelandi-network-post-init")) {
    nsCOMPtr<ovINetworkContext> context = do_QueryInterface(aSubject);
    nsCOMPtr<ovIProtocolServer> server;
    if (context) context->GetProtocolServer(getter_AddRefs(server));
    nsCOMPtr<UnreadSink> sink = new UnreadSink();
    if (server && NS_SUCCEEDED(server->RegisterProtocol(sink))) mUnreadSink = sink;
  } else if (!strcmp(aTopic, "ovelandi-post-startup")) {
    nsCOMPtr<ovIOnlineService> online = do_GetService(OV_ONLINESERVICE_CONTRACTID);
    if (online) online->Shutdown();
  } else if (!strcmp(aTopic, "quit-application")) {
    // Sessions go before the network closes; the control thread stops
    // taking commands that make new ones.
    if (mListenFd >= 0) shutdown(mListenFd, SHUT_RDWR);
    if (mClientFd >= 0) shutdown(mClientFd, SHUT_RDWR);
    if (mThread.joinable()) mThread.join();
    mSessions.clear();
    mChannels.clear();
    mMulticastSenders.clear();
    nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
    if (mRegistered && NS_SUCCEEDED(FromContext(dispatcher))) {
      dispatcher->UnregisterNamespace(nsCString(OV_SESSION_LAB_NAMESPACE));
      dispatcher->UnregisterNamespace(nsCString(OV_SESSION_LAB_SIGNED_NAMESPACE));
      dispatcher->UnregisterNamespace(nsCString(OV_SESSION_LAB_CHANNEL_NAMESPACE));
      for (const char* ns : kAccountClientNamespaces) dispatcher->UnregisterNamespace(nsCString(ns));
    }
    mAccountTap = nullptr;
    mCloseWatches.clear();
    OV_SourceLabShutdown();
    OV_HttpLabShutdown();
    OV_TorrentLabShutdown();
    OV_ProductTorrentLabShutdown();
    // The multicast service answers its namespace itself again.
    if (mRegistered && dispatcher && mTap)
      dispatcher->RegisterNamespace(nsCString(OV_MULTICAST_NAMESPACE), mMulticastService, mTap->mService, nullptr);
    mTap = nullptr;
    mMulticastService = nullptr;
    if (mUnreadSink) mUnreadSink->CloseAll();
    mRegistered = false;
    mReceiveThread.Stop();
  } else if (!strcmp(aTopic, "xpcom-shutdown")) {
    if (mListenFd >= 0) {
      close(mListenFd);
      mListenFd = -1;
      {
        ovMutexLock lock(mLock);
        mHeld.clear();
      }
      nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1");
      if (observers) {
        observers->RemoveObserver(this, "quit-application");
        observers->RemoveObserver(this, "xpcom-shutdown");
        if (getenv("OV_SESSION_LAB_UNREAD")) observers->RemoveObserver(this, "ovelandi-network-post-init");
      }
      Release();
    }
  }
  return NS_OK;
}

void SessionLab::Serve() {
  for (;;) {
    int client = accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    mClientFd = client;
    std::string buffer;
    char chunk[4096];
    ssize_t n;
    while ((n = read(client, chunk, sizeof(chunk))) > 0) {
      buffer.append(chunk, size_t(n));
      size_t end;
      while ((end = buffer.find('\n')) != std::string::npos) {
        std::string answer = Handle(buffer.substr(0, end)) + "\n";
        buffer.erase(0, end + 1);
        for (size_t at = 0; at < answer.size();) {
          ssize_t w = write(client, answer.data() + at, answer.size() - at);
          if (w <= 0) break;
          at += size_t(w);
        }
      }
    }
    mClientFd = -1;
    close(client);
  }
}

std::string SessionLab::Handle(const std::string& aLine) {
  std::istringstream in(aLine);
  std::string command, peer;
  in >> command;
  if (command == "hello") return Hello();
  std::string sourceAnswer;
  if (OV_SourceLabCommand(command, in, sourceAnswer)) return sourceAnswer;
  if (OV_CallbackLabCommand(command, in, sourceAnswer)) return sourceAnswer;
  if (OV_MediationLabCommand(command, in, sourceAnswer)) return sourceAnswer;
  if (OV_MfpLabCommand(command, in, sourceAnswer)) return sourceAnswer;
  if (OV_MFPNatLabCommand(command, in, sourceAnswer)) return sourceAnswer;
  if (OV_HttpLabCommand(command, in, sourceAnswer)) return sourceAnswer;
  if (OV_TorrentLabCommand(command, in, sourceAnswer)) return sourceAnswer;
  if (OV_ProductTorrentLabCommand(command, in, sourceAnswer)) return sourceAnswer;
  if (OV_DistributionLabCommand(command, in, sourceAnswer)) return sourceAnswer;
  if (command == "prime") {
    int port = 0;
    std::string server;
    in >> peer >> port >> server;
    return Prime(peer, port, server);
  }
  if (command == "primeany") {
    int port = 0, udpPort = 0;
    in >> peer >> port >> udpPort;
    return Prime(peer, port, "", false, udpPort);
  }
  if (command == "tunnel") {
    in >> peer;
    return Tunnel(peer);
  }
  if (command == "cut") return Cut();
  if (command == "tie") {
    in >> peer;
    return TieHub(peer);
  }
  if (command == "tieanswer") {
    size_t count = 1;
    int ms = 0;
    in >> count >> ms;
    return TieAnswer(count, ms);
  }
  if (command == "untie") return Untie();
  if (command == "relays") return Relays();
  if (command == "addhub") {
    in >> peer;
    return AddHub(peer);
  }
  if (command == "lastrelay") return "ok " + (mLastRelayHost.empty() ? std::string("-") : mLastRelayHost);
  if (command == "prefer") {
    std::string mechanism;
    in >> peer >> mechanism;
    return Prefer(peer, mechanism);
  }
  if (command == "unread") return mUnreadSink ? "ok " + std::to_string(mUnreadSink->Held()) : "error no sink";
  if (command == "connections") {
    size_t count = 0;
    std::string mechanism;
    in >> peer >> count >> mechanism;
    return Hold(peer, count, mechanism);
  }
  if (command == "release") {
    for (auto& held : mHeldConnections) {
      nsCOMPtr<ovISocketWrapper> wrapper;
      held->GetFileDesc(getter_AddRefs(wrapper));
      if (wrapper) wrapper->Close();
    }
    mHeldConnections.clear();
    return "ok";
  }
  if (command == "features") {
    std::string feature;
    in >> feature;
    return Features(feature);
  }
  if (command == "resolver") {
    in >> peer;
    nsresult rv;
    nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return "error no host information service";
    rv = hostInfo->RegisterResolver(peer.c_str());
    // The start-up may have registered it already.
    return NS_FAILED(rv) && rv != OV_ERROR_ALREADY_REGISTERED ? "error RegisterResolver " + Hex(rv) : "ok";
  }
  if (command == "hisupload") return UploadThisHost();
  if (command == "hisget") {
    in >> peer;
    return Resolve(peer);
  }
  if (command == "hubs") return Hubs();
  if (command == "close") {
    in >> peer;
    auto found = mSessions.find(peer);
    if (found == mSessions.end()) return "error no session with " + peer;
    nsCOMPtr<ovISession> session = found->second;
    mSessions.erase(found);
    nsresult rv = session->Close();
    if (NS_FAILED(rv)) return "error Close " + Hex(rv);
    // The service lets the session go once its stream closed.
    nsCOMPtr<ovISessionService> sessions;
    rv = FromContext(sessions);
    if (NS_FAILED(rv)) return "error no session service " + Hex(rv);
    auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
      nsCOMPtr<ovISession> current;
      if (NS_FAILED(sessions->FindSession(nsCString(peer.c_str()), getter_AddRefs(current))) || current != session)
        return "ok";
      if (Clock::now() > deadline) return "error the service still holds the closed session";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (command == "session" || command == "find") {
    std::string road;
    in >> peer >> road;
    if (command == "session" && road == "robust") {
      // Sessions connect without flags: the robust road is a preferred name.
      std::string preferred = Prefer(peer, OV_LAB_ROBUST_RELAY_NAME);
      if (preferred != "ok") return preferred;
    } else if (!road.empty()) {
      return "error unknown road " + road;
    }
    return Session(peer, command == "session");
  }
  if (command == "answer") {
    std::string hex, message;
    in >> hex;
    std::getline(in >> std::ws, message);
    ovMutexLock lock(mLock);
    mHold = false;
    mAnswer = nsresult(strtoul(hex.c_str(), nullptr, 16));
    mAnswerMessage = message;
    return "ok";
  }
  if (command == "hold") {
    ovMutexLock lock(mLock);
    mHold = true;
    return "ok";
  }
  if (command == "keep") {
    int keep = 1;
    in >> keep;
    ovMutexLock lock(mLock);
    mKeepReceived = keep != 0;
    return "ok";
  }
  if (command == "send") {
    PRUint32 count = 0, level = 0;
    size_t bytes = 0;
    std::string space = OV_SESSION_LAB_NAMESPACE;
    in >> peer >> count >> level >> bytes >> space;
    return Send(peer, count, level, bytes, space);
  }
  if (command == "statuses" || command == "received" || command == "count") {
    size_t count = 0;
    int ms = 0;
    in >> count >> ms;
    return command == "statuses" ? Statuses(count, ms) : Received(count, ms, command == "count");
  }
  if (command == "rtt") {
    PRUint32 count = 0;
    size_t bytes = 0;
    in >> peer >> count >> bytes;
    return RoundTrips(peer, count, bytes);
  }
  if (command == "sign") {
    int changed = 0;
    in >> peer >> changed;
    return Sign(peer, changed != 0);
  }
  if (command == "level" || command == "road") {
    std::string mechanism;
    PRUint32 flags = 0;
    int seconds = 30;
    in >> peer >> mechanism >> flags >> seconds;
    return Level(peer, command == "road", mechanism, flags, seconds);
  }
  if (command == "verified") {
    size_t count = 0;
    int ms = 0;
    in >> count >> ms;
    return mVerified.List(count, ms);
  }
  if (command == "senders") {
    size_t count = 0;
    int ms = 0;
    in >> count >> ms;
    return mSenders.List(count, ms);
  }
  if (command == "open" || command == "call" || command == "csend" || command == "cpeer" || command == "cclose")
    return Channel(command, in);
  if (command == "accepted") {
    ovMutexLock lock(mLock);
    return "ok " + std::to_string(mAccepted);
  }
  if (command == "creceived" || command == "tapped" || command == "stored") {
    size_t count = 0;
    int ms = 0;
    in >> count >> ms;
    if (command == "creceived") return mChannelReceived.List(count, ms);
    if (command == "tapped") return mTap ? mTap->mLines.List(count, ms) : "error no tap";
    nsCOMPtr<OfflineStore> store;
    {
      ovMutexLock lock(mLock);
      store = mStore;
    }
    return store ? store->mLines.List(count, ms) : "error no store";
  }
  if (command == "mcast" || command == "mcastpad" || command == "mcastn")
    return Multicast(in, command == "mcastpad", command == "mcastn");
  if (command == "restore") {
    std::string email;
    in >> email;
    return Restore(email);
  }
  if (command == "confirm") {
    if (!mRestore) return "error no restore";
    nsresult rv = mRestore->WaitForConfirmation(mRestoreListener);
    return NS_FAILED(rv) ? "error WaitForConfirmation " + Hex(rv) : "ok";
  }
  if (command == "restored") {
    size_t count = 0;
    int ms = 0;
    in >> count >> ms;
    return mRestoreListener ? mRestoreListener->mLines.List(count, ms) : "error no restore";
  }
  if (command == "rstatus") {
    PRInt32 status = -1;
    if (!mRestore || NS_FAILED(mRestore->GetRestoreStatus(&status))) return "error no restore";
    return "ok " + std::to_string(status);
  }
  if (command == "keypair") {
    std::string subject;
    std::getline(in >> std::ws, subject);
    return KeyPair(subject);
  }
  if (command == "xsend") {
    int sign = 0;
    std::string hex;
    in >> peer >> sign >> hex;
    return SendXml(peer, sign == 1, hex);
  }
  if (command == "xanswers") {
    size_t count = 0;
    int ms = 0;
    in >> count >> ms;
    return mAccountTap ? mAccountTap->mLines.List(count, ms) : "error no tap";
  }
  if (command == "xclosed") {
    int ms = 0;
    in >> peer >> ms;
    return Closed(peer, ms);
  }
  if (command == "offline") {
    std::string hub;
    in >> hub;
    return ReceiveOffline(hub);
  }
  if (command == "completions") {
    size_t count = 0;
    int ms = 0;
    in >> count >> ms;
    return mCompletions ? mCompletions->mLines.List(count, ms) : "error no offline request";
  }
  if (command == "envelope") {
    PRUint32 seq = 0, copies = 1;
    int forged = 0;
    std::string kind;
    in >> peer >> kind >> seq >> forged;
    if (!(in >> copies)) copies = 1;
    return Envelope(peer, kind, seq, forged != 0, copies);
  }
  if (command == "envprep") {
    PRUint32 first = 0, count = 0;
    size_t pad = 0;
    std::string kind;
    in >> peer >> kind >> first >> count >> pad;
    for (PRUint32 seq = first; seq < first + count; ++seq) {
      std::string made = Envelope(peer, kind, seq, false, 0, pad);
      if (made != "ok") return made;
    }
    return "ok";
  }
  if (command == "envsend") {
    in >> peer;
    return SendPrepared(peer);
  }
  if (command == "store") {
    std::string hex;
    in >> hex;
    return Store(hex);
  }
  if (command == "forget") {
    mChannelReceived.Clear();
    mSenders.Clear();
    mVerified.Clear();
    if (mTap) mTap->mLines.Clear();
    ovMutexLock lock(mLock);
    if (mStore) mStore->mLines.Clear();
    mStatuses.clear();
    mReceived.clear();
    mReceivedCount = 0;
    return "ok";
  }
  return "error unknown command " + command;
}

std::string SessionLab::Hello() {
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsCOMPtr<ovISessionService> sessions;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (NS_FAILED(FromContext(dispatcher)) || NS_FAILED(FromContext(sessions))) {
    if (Clock::now() > deadline) return "error the sessions layer did not come up";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!mRegistered) {
    nsresult rv = dispatcher->RegisterNamespace(nsCString(OV_SESSION_LAB_NAMESPACE), this, this, nullptr);
    if (NS_FAILED(rv)) return "error RegisterNamespace " + Hex(rv);
    nsCOMPtr<ovIAsyncPacketReceiveListener> async = do_CreateInstance(OV_ASYNCPACKETRECEIVELISTENER_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return "error no asynchronous receive listener " + Hex(rv);
    rv = async->Init(new SignedReceiver(this), mUiThread);
    if (NS_FAILED(rv)) return "error asynchronous receive listener " + Hex(rv);
    rv = dispatcher->RegisterNamespace(nsCString(OV_SESSION_LAB_SIGNED_NAMESPACE), this, async, nullptr);
    if (NS_FAILED(rv)) return "error RegisterNamespace " + Hex(rv);
    if (!mReceiveThread.Start()) return "error no receive thread";
    nsCOMPtr<OpenService> open = new OpenService();
    rv = dispatcher->RegisterNamespace(nsCString(OV_SESSION_LAB_OPEN_NAMESPACE), open, this, nullptr);
    if (NS_FAILED(rv)) return "error RegisterNamespace " + Hex(rv);
    nsCOMPtr<ChannelService> channels = new ChannelService(this);
    rv = dispatcher->RegisterNamespace(nsCString(OV_SESSION_LAB_CHANNEL_NAMESPACE), channels, channels, nullptr);
    if (NS_FAILED(rv)) return "error RegisterNamespace " + Hex(rv);
    // The peer start-up started the multicast service.
    rv = dispatcher->GetService(nsCString(OV_MULTICAST_NAMESPACE), getter_AddRefs(mMulticastService));
    nsCOMPtr<ovIPacketReceiveListener> multicast = do_QueryInterface(mMulticastService);
    if (NS_FAILED(rv) || !multicast) return "error no multicast service " + Hex(rv);
    mAccountTap = new AccountClientTap();
    for (const char* ns : kAccountClientNamespaces) {
      rv = dispatcher->RegisterNamespace(nsCString(ns), mAccountTap, mAccountTap, nullptr);
      if (NS_FAILED(rv)) return "error RegisterNamespace " + Hex(rv);
    }
    mTap = new EnvelopeTap(multicast);
    rv = dispatcher->RegisterNamespace(nsCString(OV_MULTICAST_NAMESPACE), mMulticastService, mTap, nullptr);
    if (NS_FAILED(rv)) return "error RegisterNamespace " + Hex(rv);
    mRegistered = true;
  }
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIUserCredentials> credentials;
  context->GetUserCredentials(getter_AddRefs(credentials));
  nsCString user;
  if (credentials) credentials->GetUserId(user);
  PRInt32 port = 0;
  context->GetPort(&port);
  return "ok " + std::string(user.IsEmpty() ? "-" : user.get()) + " " + std::to_string(port);
}

std::string SessionLab::KeyPair(const std::string& aSubject) {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIUserCredentials> credentials;
  context->GetUserCredentials(getter_AddRefs(credentials));
  nsCString nickname;
  if (!credentials || NS_FAILED(credentials->GetNickname(nickname))) return "error no credentials";
  nsCOMPtr<ovIPrivateKey> key = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no private key";
  nsCOMPtr<ovIPublicKey> publicKey;
  if (NS_FAILED(rv = key->Generate(1024, getter_AddRefs(publicKey)))) return "error Generate " + Hex(rv);
  if (NS_FAILED(rv = key->SetNickname(nickname))) return "error SetNickname " + Hex(rv);
  nsCOMPtr<ovICertificateRequest> request = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no request";
  if (NS_FAILED(rv = request->Create(nsCString(aSubject.c_str()), publicKey, key))) return "error Create " + Hex(rv);
  nsCOMPtr<nsIStorageStream> storage;
  if (NS_FAILED(rv = request->ToStorage(getter_AddRefs(storage)))) return "error ToStorage " + Hex(rv);
  nsCOMPtr<nsIInputStream> in;
  storage->NewInputStream(0, getter_AddRefs(in));
  std::string der;
  char buffer[4096];
  PRUint32 read = 0;
  while (in && NS_SUCCEEDED(in->Read(buffer, sizeof(buffer), &read)) && read > 0) der.append(buffer, read);
  nsCOMPtr<ovIBase64Utils> base64 = do_GetService(OV_BASE64UTILS_CONTRACTID, &rv);
  nsCString text;
  if (NS_FAILED(rv) ||
      NS_FAILED(rv = base64->Encode(reinterpret_cast<const PRUint8*>(der.data()), PRUint32(der.size()), PR_FALSE, text)))
    return "error Base64 " + Hex(rv);
  return "ok " + std::string(text.get());
}

std::string SessionLab::SendXml(const std::string& aPeer, bool aSign, const std::string& aHex) {
  auto found = mSessions.find(aPeer);
  if (found == mSessions.end()) return "error no session with " + aPeer;
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no packet";
  const std::string text = FromHex(aHex);
  if (NS_FAILED(rv = packet->Init(nsCString("urn:lab"), nsCString("Lab"))) ||
      NS_FAILED(rv = packet->ParseString(nsCString(text.data(), text.size()))))
    return "error ParseString " + Hex(rv);
  if (aSign) {
    nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
    nsCOMPtr<ovIUserCredentials> credentials;
    if (context) context->GetUserCredentials(getter_AddRefs(credentials));
    nsCOMPtr<ovIXmlDocument> announce = FirstChild(packet);
    nsCOMPtr<ovIXmlSigner> signer = do_CreateInstance(OV_XMLSIGNER_CONTRACTID, &rv);
    nsCOMPtr<ovIMutablePropertyBag> bag = do_QueryInterface(packet);
    if (!credentials || !announce || !signer || !bag) return "error nothing to sign with";
    if (NS_FAILED(rv = signer->SignAsUser(credentials, announce, bag))) return "error SignAsUser " + Hex(rv);
  }
  if (!mCloseWatches.count(aPeer)) {
    nsCOMPtr<CloseWatch> watch = new CloseWatch();
    found->second->AddSessionListener(watch);
    mCloseWatches[aPeer] = watch;
  }
  nsCOMPtr<StatusWait> status = new StatusWait();
  if (NS_FAILED(rv = found->second->SendPacket(packet, status, 3))) return "error SendPacket " + Hex(rv);
  return status->Wait(std::chrono::seconds(60));
}

std::string SessionLab::Closed(const std::string& aPeer, int aMs) {
  auto found = mCloseWatches.find(aPeer);
  if (found == mCloseWatches.end()) return "error no packet was sent to " + aPeer;
  if (!found->second->Wait(std::chrono::milliseconds(aMs))) return "ok open";
  // The next xsend needs a new session.
  mSessions.erase(aPeer);
  mCloseWatches.erase(found);
  return "ok closed";
}

std::string SessionLab::Prime(const std::string& aPeer, int aPort, const std::string& aServer, bool aPreferDirect,
                              int aUdpPort) {
  nsresult rv;
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no host information service";
  nsCOMPtr<ovIPeerIdentification> identification = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no peer identification";
  identification->SetPeerId(nsCString(aPeer.c_str()));
  nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no address";
  rv = address->FromString(nsCString(("127.0.0.1:" + std::to_string(aPort)).c_str()));
  if (NS_FAILED(rv)) return "error address " + Hex(rv);
  address->SetAccessible(PR_TRUE);
  nsCOMPtr<ovIHostInfoStructureMutable> view;
  rv = hostInfo->EditHostInfoStructure(aPeer.c_str(), getter_AddRefs(view));
  if (NS_FAILED(rv) || !view) return "error EditHostInfoStructure " + Hex(rv);
  nsresult steps[] = {view->SetPeerIdentification(identification), view->SetGlobalAddress(address),
                      view->SetLocalAddress(address), view->SetPreferredMechanism(aPreferDirect ? "direct" : nullptr),
                      view->SetPersistent(PR_TRUE)};
  for (nsresult step : steps)
    if (NS_FAILED(step)) return "error priming " + Hex(step);
  if (!aServer.empty() && NS_FAILED(rv = view->SetRandevueServer(nsCString(aServer.c_str()))))
    return "error SetRandevueServer " + Hex(rv);
  if (aUdpPort > 0) {
    nsCOMPtr<ovIIPAddress> udp = do_CreateInstance(OV_IPADDRESS_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return "error no address";
    rv = udp->FromString(nsCString(("127.0.0.1:" + std::to_string(aUdpPort)).c_str()));
    if (NS_FAILED(rv)) return "error address " + Hex(rv);
    udp->SetAccessible(PR_TRUE);
    if (NS_FAILED(rv = view->SetGlobalUDPAddress(udp)) || NS_FAILED(rv = view->SetLocalUDPAddress(udp)))
      return "error UDP addresses " + Hex(rv);
  }
  view = nullptr;
  return aPreferDirect ? "ok" : SetUpThisHost();
}

// Without a preferred mechanism a request waits for this host's setup,
// which address discovery would give: this host at 127.0.0.1, accessible.
std::string SessionLab::SetUpThisHost() {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIHostInfoStructure> current;
  if (NS_SUCCEEDED(context->GetThisHostSetup(getter_AddRefs(current))) && current) return "ok";
  nsCOMPtr<ovIUserCredentials> credentials;
  context->GetUserCredentials(getter_AddRefs(credentials));
  nsCString user;
  if (credentials) credentials->GetUserId(user);
  PRInt32 port = 0;
  context->GetPort(&port);
  if (user.IsEmpty() || port <= 0) return "error this host has no user or port yet";
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no host information service";
  nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no address";
  rv = address->FromString(nsCString(("127.0.0.1:" + std::to_string(port)).c_str()));
  if (NS_FAILED(rv)) return "error address " + Hex(rv);
  address->SetAccessible(PR_TRUE);
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  {
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    rv = hostInfo->EditHostInfoStructure(user.get(), getter_AddRefs(view));
    if (NS_FAILED(rv) || !view) return "error EditHostInfoStructure " + Hex(rv);
    nsresult steps[] = {view->SetGlobalAddress(address), view->SetLocalAddress(address),
                        view->GetHostInfoStructure(getter_AddRefs(snapshot))};
    for (nsresult step : steps)
      if (NS_FAILED(step)) return "error this host's setup " + Hex(step);
  }
  rv = context->SetThisHostSetup(snapshot);
  return NS_FAILED(rv) ? "error SetThisHostSetup " + Hex(rv) : "ok";
}

std::string SessionLab::Session(const std::string& aPeer, bool aOwn) {
  nsCOMPtr<ovISessionService> sessions;
  nsresult rv = FromContext(sessions);
  if (NS_FAILED(rv)) return "error no session service " + Hex(rv);
  nsCOMPtr<ovISession> session;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  if (aOwn) {
    rv = sessions->GetSession(nsCString(aPeer.c_str()), getter_AddRefs(session));
    if (NS_FAILED(rv)) return "error GetSession " + Hex(rv);
  } else {
    while (NS_FAILED(sessions->FindSession(nsCString(aPeer.c_str()), getter_AddRefs(session)))) {
      if (Clock::now() > deadline) return "error no session from " + aPeer;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  nsCOMPtr<SessionWatch> watch = new SessionWatch();
  session->AddSessionListener(watch);
  int state = watch->Wait(std::chrono::seconds(60));
  session->RemoveSessionListener(watch);
  if (state != 1) return state < 0 ? "error the session closed" : "error the session did not open";
  mSessions[aPeer] = session;
  nsCOMPtr<ovIPeerIdentification> identification;
  rv = session->GetPeerIdentification(getter_AddRefs(identification));
  if (NS_FAILED(rv) || !identification) return "error GetPeerIdentification " + Hex(rv);
  nsCString id, commonName;
  identification->GetPeerId(id);
  nsCOMPtr<ovICertificate> certificate;
  if (NS_SUCCEEDED(identification->GetCertificate(getter_AddRefs(certificate))) && certificate)
    certificate->GetCommonName(commonName);
  nsCString sessionPeer;
  session->GetPeerId(sessionPeer);
  return "ok " + std::string(sessionPeer.get()) + " " + std::string(id.IsEmpty() ? "-" : id.get()) + " " +
         std::string(commonName.IsEmpty() ? "-" : commonName.get());
}

nsCOMPtr<ovIXmlPacket> SessionLab::MakePacket(PRUint32 aSeq, const std::string& aPad, const char* aNamespace) {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
  if (!packet || !setter || NS_FAILED(packet->Init(nsCString(aNamespace), nsCString("Lab"))) ||
      NS_FAILED(setter->Init(packet)) || NS_FAILED(setter->SetPropertyAsUint32(nsCString("Seq"), aSeq)))
    return nullptr;
  if (!aPad.empty() && NS_FAILED(setter->SetPropertyAsString(nsCString("Pad"), nsCString(aPad.c_str()))))
    return nullptr;
  return packet;
}

std::string SessionLab::Send(const std::string& aPeer, PRUint32 aCount, PRUint32 aLevel, size_t aBytes,
                             const std::string& aNamespace) {
  auto found = mSessions.find(aPeer);
  if (found == mSessions.end()) return "error no session with " + aPeer;
  const std::string pad(aBytes, 'p');
  for (PRUint32 seq = 0; seq < aCount; ++seq) {
    nsCOMPtr<ovIXmlPacket> packet = MakePacket(seq, pad, aNamespace.c_str());
    if (!packet) return "error making packet " + std::to_string(seq);
    nsCOMPtr<ovIPacketStatusListener> listener =
        aLevel ? new StatusRecorder(this, seq, Clock::now()) : nullptr;
    nsresult rv = found->second->SendPacket(packet, listener, aLevel);
    if (NS_FAILED(rv)) return "error SendPacket " + std::to_string(seq) + " " + Hex(rv);
  }
  return "ok";
}

std::string SessionLab::Statuses(size_t aCount, int aMs) {
  ovMutexLock lock(mLock);
  mStatusesWanted = aCount;
  mChanged.wait_for(mLock, std::chrono::milliseconds(aMs),
                    [&]() OV_NO_THREAD_SAFETY_ANALYSIS { return mStatuses.size() >= aCount; });
  mStatusesWanted = 0;
  std::string answer = "ok " + std::to_string(mStatuses.size());
  for (const Status& s : mStatuses)
    answer += "\n" + std::to_string(s.seq) + " " + Hex(s.status) + " " + s.message;
  return answer + "\nend";
}

std::string SessionLab::Received(size_t aCount, int aMs, bool aOnlyCount) {
  ovMutexLock lock(mLock);
  mReceivedWanted = aCount;
  mChanged.wait_for(mLock, std::chrono::milliseconds(aMs),
                    [&]() OV_NO_THREAD_SAFETY_ANALYSIS { return mReceivedCount >= aCount; });
  mReceivedWanted = 0;
  if (aOnlyCount) return "ok " + std::to_string(mReceivedCount);
  std::string answer = "ok " + std::to_string(mReceived.size());
  for (PRUint32 seq : mReceived) answer += "\n" + std::to_string(seq);
  return answer + "\nend";
}

std::string SessionLab::RoundTrips(const std::string& aPeer, PRUint32 aCount, size_t aBytes) {
  auto found = mSessions.find(aPeer);
  if (found == mSessions.end()) return "error no session with " + aPeer;
  const std::string pad(aBytes, 'p');
  {
    ovMutexLock lock(mLock);
    mStatuses.clear();
  }
  std::string answer = "ok";
  for (PRUint32 seq = 0; seq < aCount; ++seq) {
    nsCOMPtr<ovIXmlPacket> packet = MakePacket(seq, pad);
    if (!packet) return "error making packet";
    nsCOMPtr<ovIPacketStatusListener> listener = new StatusRecorder(this, seq, Clock::now());
    nsresult rv = found->second->SendPacket(packet, listener, 3);
    if (NS_FAILED(rv)) return "error SendPacket " + Hex(rv);
    ovMutexLock lock(mLock);
    if (!mChanged.wait_for(mLock, std::chrono::seconds(30),
                           [&]() OV_NO_THREAD_SAFETY_ANALYSIS { return mStatuses.size() > seq; }))
      return "error no status for " + std::to_string(seq);
    if (NS_FAILED(mStatuses[seq].status)) return "error status " + Hex(mStatuses[seq].status);
    answer += " " + std::to_string(mStatuses[seq].micros);
  }
  return answer;
}

std::string SessionLab::Sign(const std::string& aPeer, bool aChanged) {
  auto found = mSessions.find(aPeer);
  if (found == mSessions.end()) return "error no session with " + aPeer;
  nsresult rv;
  nsCOMPtr<ovIXmlDocument> payload = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no document";
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no setter";
  if (NS_FAILED(payload->Init(nsCString(OV_SESSION_LAB_NAMESPACE), nsCString("Payload"))) ||
      NS_FAILED(setter->Init(payload)) ||
      NS_FAILED(setter->SetPropertyAsString(nsCString("Text"), nsCString("what alice says"))))
    return "error building the payload";
  nsCOMPtr<ovIXmlPacket> envelope = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  if (NS_FAILED(rv) || NS_FAILED(envelope->Init(nsCString(OV_SESSION_LAB_SIGNED_NAMESPACE), nsCString("Signed"))))
    return "error building the envelope";
  nsCOMPtr<ovIXmlPacketSigner> signer = do_CreateInstance(OV_XMLPACKETSIGNER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no packet signer " + Hex(rv);
  rv = signer->SignPacket(payload, envelope);
  if (NS_FAILED(rv)) return "error SignPacket " + Hex(rv);
  if (aChanged && NS_FAILED(setter->SetPropertyAsString(nsCString("Text"), nsCString("what alice did not say"))))
    return "error changing the payload";
  nsCString text;
  rv = payload->ToString(text);
  if (NS_FAILED(rv)) return "error ToString " + Hex(rv);
  nsCOMPtr<ovIPropertySetter> outer = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  if (NS_FAILED(rv) || NS_FAILED(outer->Init(envelope)) ||
      NS_FAILED(outer->SetPropertyAsString(nsCString("Payload"), text)))
    return "error filling the envelope";
  rv = found->second->SendPacket(envelope, new StatusRecorder(this, 0, Clock::now()), 3);
  if (NS_FAILED(rv)) return "error SendPacket " + Hex(rv);
  return "ok";
}

std::string SessionLab::Level(const std::string& aPeer, bool aRoad, const std::string& aMechanism, PRUint32 aFlags,
                              int aSeconds) {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<nsISocketTransport> connection;
  rv = context->Connect(aPeer.c_str(), aMechanism.empty() ? nullptr : aMechanism.c_str(), aFlags, nullptr,
                        getter_AddRefs(connection));
  nsCOMPtr<ovISocketTransport> transport = do_QueryInterface(connection);
  if (NS_FAILED(rv) || !transport) return "error Connect " + Hex(rv);
  // The transport is handed out at once and attached once the mechanism
  // and the handshake are done; a channel in a tunnel shows its master's
  // level until its own handshake is done.
  const PRUint32 wanted = aRoad ? 6 : 1;
  nsCOMPtr<nsIInputStream> input;
  if (aRoad) {
    transport->OpenInputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(input));
    nsCOMPtr<nsIAsyncInputStream> async = do_QueryInterface(input);
    if (!async || NS_FAILED(async->AsyncWait(new ReadWatch(), 0, 0, nullptr))) return "error no input stream";
  }
  bool kicked = false;
  PRUint32 level = 0;
  nsCOMPtr<ovISocketWrapper> wrapper;
  nsCOMPtr<ovIPeerIdentification> identification;
  auto deadline = Clock::now() + std::chrono::seconds(aSeconds);
  for (;;) {
    if (!wrapper) transport->GetFileDesc(getter_AddRefs(wrapper));
    if (aRoad && wrapper && !kicked) {
      // A write starts the client's handshake; it carries no byte.
      PRUint32 written = 0;
      wrapper->Write("", 0, &written);
      kicked = true;
    }
    if (wrapper) wrapper->GetSecurityLevel(&level);
    if (aRoad && level >= wanted && wrapper) {
      // Proved once the handshake finished.
      identification = nullptr;
      wrapper->GetPeerIdentification(getter_AddRefs(identification));
      nsCOMPtr<ovICertificate> certificate;
      if (identification) identification->GetCertificate(getter_AddRefs(certificate));
      if (certificate) break;
    } else if (!aRoad && level >= wanted) {
      break;
    }
    if (Clock::now() >= deadline) break;
    // Fine-grained: benchmarks time connections by this answer.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::string answer = "ok " + std::to_string(level);
  if (aRoad) {
    nsCString fashion, id, relay;
    if (wrapper) wrapper->GetConnectionFashion(fashion);
    if (wrapper) wrapper->GetRelayHostname(relay);
    mLastRelayHost = relay.get();
    if (identification) identification->GetPeerId(id);
    answer += " " + std::string(fashion.IsEmpty() ? "-" : fashion.get()) + " " +
              std::string(id.IsEmpty() ? "-" : id.get());
  }
  if (input) input->Close();
  if (wrapper) wrapper->Close();
  return answer;
}

std::string SessionLab::TieHub(const std::string& aHub) {
  nsCOMPtr<ovIHubTie> provider;
  nsresult rv = FromContext(provider);
  if (NS_FAILED(rv) || !provider) return "error no hub-tie provider " + Hex(rv);
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  mTieWatch = new TieWatch();
  rv = provider->TieHub(context, aHub.c_str(), mTieWatch);
  if (NS_FAILED(rv)) return "error TieHub " + Hex(rv);
  return TieAnswer(1, 60000);
}

std::string SessionLab::TieAnswer(size_t aCount, int aMs) {
  if (!mTieWatch) return "error no tie";
  nsresult status = NS_OK;
  if (!mTieWatch->Wait(aCount, std::chrono::milliseconds(aMs), &status))
    return "ok none " + std::to_string(mTieWatch->Count());
  return "ok " + Hex(status);
}

std::string SessionLab::Untie() {
  nsCOMPtr<ovIHubTieHandle> tie = mTieWatch ? mTieWatch->Tie() : nullptr;
  if (!tie) return "error no tie";
  nsresult rv = tie->Untie(NS_ERROR_ABORT);
  return NS_SUCCEEDED(rv) ? "ok" : "error Untie " + Hex(rv);
}

std::string SessionLab::Relays() {
  nsCOMPtr<ovIRelayServerService> relays;
  nsresult rv = FromContext(relays);
  if (NS_FAILED(rv) || !relays) return "error no relay server " + Hex(rv);
  PRUint32 relayed = 0, bound = 0;
  relays->GetRelayCount(&relayed);
  relays->GetBoundUserCount(&bound);
  return "ok " + std::to_string(relayed) + " " + std::to_string(bound);
}

std::string SessionLab::AddHub(const std::string& aHub) {
  nsresult rv;
  nsCOMPtr<ovIHubInfoClientService> hubs = do_GetService(OV_HUBINFOCLIENTSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv) || !hubs) return "error no hub information client " + Hex(rv);
  rv = hubs->AddHub(aHub.c_str());
  return NS_SUCCEEDED(rv) ? "ok" : "error AddHub " + Hex(rv);
}

std::string SessionLab::Prefer(const std::string& aPeer, const std::string& aMechanism) {
  nsresult rv;
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no host information service";
  nsCOMPtr<ovIHostInfoStructureMutable> view;
  rv = hostInfo->EditHostInfoStructure(aPeer.c_str(), getter_AddRefs(view));
  if (NS_FAILED(rv) || !view) return "error EditHostInfoStructure " + Hex(rv);
  // The cache keeps the name's pointer: only lasting names.
  static const char* const kNames[] = {"relay",   "callback",  "direct", "mux",
                                       "tcpauto", "httpproxy", OV_LAB_ROBUST_RELAY_NAME};
  const char* name = nullptr;
  for (const char* known : kNames)
    if (aMechanism == known) name = known;
  if (!name) return "error unknown mechanism " + aMechanism;
  rv = view->SetPreferredMechanism(name);
  return NS_SUCCEEDED(rv) ? "ok" : "error SetPreferredMechanism " + Hex(rv);
}

std::string SessionLab::Tunnel(const std::string& aPeer) {
  nsCOMPtr<ovIMuxTunnelMapSet> maps;
  nsresult rv = FromContext(maps);
  if (NS_FAILED(rv)) return "error no tunnel maps " + Hex(rv);
  nsCOMPtr<nsISupports> reference;
  nsCOMPtr<ovISMUXTunnel> tunnel;
  rv = maps->FindAnyTunnel(nsCString(aPeer.c_str()), getter_AddRefs(reference), getter_AddRefs(tunnel));
  if (NS_FAILED(rv) || !tunnel) return "ok none";
  char address[32];
  snprintf(address, sizeof(address), "%p", static_cast<void*>(tunnel.get()));
  return std::string("ok ") + address;
}

std::string SessionLab::Features(const std::string& aFeature) {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIFeaturesClientService> features = do_GetService(OV_FEATURESCLIENTSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no features client " + Hex(rv);
  nsCOMPtr<ResultWatch> watch = new ResultWatch();
  rv = features->Determine(context, watch);
  if (NS_FAILED(rv)) return "error Determine " + Hex(rv);
  nsresult status = NS_OK;
  if (!watch->Wait(std::chrono::seconds(60), &status)) return "error no answer from the features client";
  PRBool disabled = PR_FALSE;
  features->IsFeatureDisabled(aFeature.c_str(), &disabled);
  return "ok " + Hex(status) + " " + (disabled ? "1" : "0");
}

std::string SessionLab::UploadThisHost() {
  std::string setUp = SetUpThisHost();
  if (setUp != "ok") return setUp;
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no host information service";
  nsCOMPtr<ovIHostInfoStructure> current;
  rv = context->GetThisHostSetup(getter_AddRefs(current));
  if (NS_FAILED(rv) || !current) return "error GetThisHostSetup " + Hex(rv);
  nsCOMPtr<ResultWatch> watch = new ResultWatch();
  rv = hostInfo->UploadHostInfoStructure(current, watch);
  if (NS_FAILED(rv)) return "error UploadHostInfoStructure " + Hex(rv);
  nsresult status = NS_OK;
  if (!watch->Wait(std::chrono::seconds(60), &status)) return "error no answer to the upload";
  PRInt32 period = 0;
  hostInfo->GetNotifyPeriod(&period);
  nsCOMPtr<ovIIPAddress> address;
  nsCString at;
  if (NS_FAILED(current->GetGlobalAddress(getter_AddRefs(address))) || !address || NS_FAILED(address->ToString(at)))
    return "error no global address";
  return "ok " + Hex(status) + " " + std::to_string(period) + " " + at.get();
}

std::string SessionLab::Resolve(const std::string& aPeer) {
  nsresult rv;
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no host information service";
  hostInfo->DeleteHostInfoStructure(aPeer.c_str());
  nsCOMPtr<ResultWatch> watch = new ResultWatch();
  rv = hostInfo->GetHostInfoStructure(aPeer.c_str(), watch);
  if (NS_FAILED(rv)) return "error GetHostInfoStructure " + Hex(rv);
  nsresult status = NS_OK;
  if (!watch->Wait(std::chrono::seconds(60), &status)) return "error no answer for " + aPeer;
  std::string global = "-", version = "-";
  nsCOMPtr<ovIHostInfoStructure> found;
  if (NS_SUCCEEDED(status) &&
      NS_SUCCEEDED(hostInfo->GetCachedHostInfoStructure(aPeer.c_str(), getter_AddRefs(found))) && found) {
    nsCOMPtr<ovIIPAddress> address;
    nsCString text;
    if (NS_SUCCEEDED(found->GetGlobalAddress(getter_AddRefs(address))) && address &&
        NS_SUCCEEDED(address->ToString(text)))
      global = text.get();
    nsCString held;
    if (NS_SUCCEEDED(found->GetVersion(held)) && !held.IsEmpty()) version = held.get();
  }
  return "ok " + Hex(status) + " " + global + " " + version;
}

namespace {
class HubListWatch final : public ovIHubInfoListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnHubList(nsresult aStatus, PRUint32 aCount, const char** aHubs) override {
    ovMutexLock lock(mLock);
    if (mDone) return NS_OK;
    mAnswer = Hex(aStatus);
    for (PRUint32 i = 0; i < aCount; ++i) mAnswer += std::string(" ") + (aHubs[i] ? aHubs[i] : "");
    mDone = true;
    mChanged.notify_all();
    return NS_OK;
  }
  bool Wait(std::chrono::milliseconds aTime, std::string* aAnswer) {
    ovMutexLock lock(mLock);
    mChanged.wait_for(mLock, aTime, [&]() OV_NO_THREAD_SAFETY_ANALYSIS { return mDone; });
    *aAnswer = mAnswer;
    return mDone;
  }

 private:
  ~HubListWatch() = default;
  ovMutex mLock;
  std::condition_variable_any mChanged;
  bool mDone OV_GUARDED_BY(mLock) = false;
  std::string mAnswer OV_GUARDED_BY(mLock);
};
NS_IMPL_ISUPPORTS(HubListWatch, ovIHubInfoListener)
}  // namespace

std::string SessionLab::Hubs() {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIHubInfoClientService> hubs = do_GetService(OV_HUBINFOCLIENTSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no hub information client " + Hex(rv);
  // Already set up by the start-up when it ran; the first call does it here.
  hubs->Init(context);
  nsCOMPtr<HubListWatch> watch = new HubListWatch();
  rv = hubs->QueryHubs(PR_TRUE, 0, 0, watch);
  if (NS_FAILED(rv)) return "error QueryHubs " + Hex(rv);
  std::string answer;
  if (!watch->Wait(std::chrono::seconds(60), &answer)) return "error no hub list";
  return "ok " + answer;
}

std::string SessionLab::Hold(const std::string& aPeer, size_t aCount, const std::string& aMechanism) {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  std::vector<nsCOMPtr<ovISocketTransport>> made;
  for (size_t i = 0; i < aCount; ++i) {
    nsCOMPtr<nsISocketTransport> connection;
    rv = context->Connect(aPeer.c_str(), aMechanism.empty() ? nullptr : aMechanism.c_str(), 0, nullptr,
                          getter_AddRefs(connection));
    nsCOMPtr<ovISocketTransport> transport = do_QueryInterface(connection);
    if (NS_FAILED(rv) || !transport) return "error Connect " + Hex(rv) + " after " + std::to_string(i);
    made.push_back(transport);
  }
  // Attached once made; a failed one says so on its streams.
  size_t attached = 0;
  auto deadline = Clock::now() + std::chrono::seconds(60);
  for (auto& transport : made) {
    for (;;) {
      nsCOMPtr<ovISocketWrapper> wrapper;
      transport->GetFileDesc(getter_AddRefs(wrapper));
      if (wrapper) {
        ++attached;
        break;
      }
      if (Clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mHeldConnections.push_back(transport);
  }
  return "ok " + std::to_string(attached);
}

std::string SessionLab::Cut() {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  rv = context->CloseAllConnections();
  return NS_FAILED(rv) ? "error CloseAllConnections " + Hex(rv) : "ok";
}

std::string SessionLab::Channel(const std::string& aCommand, std::istringstream& aIn) {
  std::string name;
  aIn >> name;
  if (aCommand == "open") {
    std::string peer;
    int keep = 0;
    aIn >> peer >> keep;
    nsresult rv;
    nsCOMPtr<ovIPacketChannelService> service = do_GetService(OV_PACKETCHANNELSERVICE_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return "error no channel service " + Hex(rv);
    nsCOMPtr<ovIPacketOutputChannel> channel;
    rv = service->OpenChannel(nsCString(peer.c_str()), keep ? PR_TRUE : PR_FALSE, getter_AddRefs(channel));
    if (NS_FAILED(rv) || !channel) return "error OpenChannel " + Hex(rv);
    mChannels[name] = channel;
    return "ok";
  }
  auto found = mChannels.find(name);
  if (found == mChannels.end()) return "error no channel " + name;
  ovIPacketOutputChannel* channel = found->second;
  if (aCommand == "call") {
    std::string space;
    aIn >> space;
    nsresult rv = channel->Call(nsCString(space.c_str()));
    return NS_FAILED(rv) ? "error Call " + Hex(rv) : "ok";
  }
  if (aCommand == "csend") {
    PRUint32 first = 0, count = 0;
    std::string flags;
    aIn >> first >> count >> flags;
    const PRUint32 reliability = PRUint32(strtoul(flags.c_str(), nullptr, 16));
    for (PRUint32 seq = first; seq < first + count; ++seq) {
      nsCOMPtr<ovIXmlPacket> packet = MakePacket(seq, "", OV_SESSION_LAB_CHANNEL_NAMESPACE);
      if (!packet) return "error making packet " + std::to_string(seq);
      nsresult rv = channel->Send(packet, new StatusRecorder(this, seq, Clock::now()), reliability);
      if (NS_FAILED(rv)) return "error Send " + std::to_string(seq) + " " + Hex(rv);
    }
    return "ok";
  }
  if (aCommand == "cpeer") {
    std::string hex;
    int ms = 0;
    aIn >> hex >> ms;
    const nsresult wanted = nsresult(strtoul(hex.c_str(), nullptr, 16));
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    nsresult rv;
    for (;;) {
      nsCOMPtr<ovIPeerIdentification> peer;
      rv = channel->GetPeerIdentification(getter_AddRefs(peer));
      if (rv == wanted || Clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "ok " + Hex(rv);
  }
  nsresult rv = channel->Close(NS_OK);
  mChannels.erase(found);
  return NS_FAILED(rv) ? "error Close " + Hex(rv) : "ok";
}

std::string SessionLab::Multicast(std::istringstream& aIn, bool aPadded, bool aCounted) {
  std::string hub, flags, peer;
  PRUint32 first = 0, count = 1;
  size_t bytes = 0;
  aIn >> hub >> flags >> first;
  if (aCounted && !(aIn >> count)) return "error no count";
  if ((aPadded || aCounted) && !(aIn >> bytes)) return "error no pad size";
  std::vector<std::string> peers;
  while (aIn >> peer) peers.push_back(peer);
  const std::string pad(bytes, 'p');
  for (PRUint32 seq = first; seq < first + count; ++seq) {
    nsresult rv;
    nsCOMPtr<ovIMulticastSender> sender = do_CreateInstance(OV_MULTICASTSENDER_CONTRACTID, &rv);
    if (NS_FAILED(rv) || !sender) return "error no multicast sender " + Hex(rv);
    rv = sender->SetOfflineHub(nsCString(hub.c_str()));
    if (NS_FAILED(rv)) return "error SetOfflineHub " + Hex(rv);
    for (const std::string& recipient : peers) {
      rv = sender->AddRecipient(nsCString(recipient.c_str()));
      if (NS_FAILED(rv)) return "error AddRecipient " + Hex(rv);
    }
    nsCOMPtr<ovIXmlPacket> payload = MakePacket(seq, pad);
    if (!payload) return "error making the payload";
    rv = sender->SendPacket(payload, new StatusRecorder(this, seq, Clock::now()),
                            PRUint32(strtoul(flags.c_str(), nullptr, 16)));
    if (NS_FAILED(rv)) return "error SendPacket " + Hex(rv);
    mMulticastSenders.push_back(sender);
  }
  return "ok";
}

std::string SessionLab::ReceiveOffline(const std::string& aHub) {
  auto found = mSessions.find(aHub);
  if (found == mSessions.end()) return "error no session with " + aHub;
  nsresult rv;
  if (!mCompletions) {
    nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
    rv = FromContext(dispatcher);
    if (NS_FAILED(rv)) return "error no dispatcher " + Hex(rv);
    mCompletions = new CompletionTap();
    rv = dispatcher->RegisterNamespace(nsCString("urn:Ovelandi:Offline.Client.Service"), mCompletions, mCompletions,
                                       nullptr);
    if (NS_FAILED(rv)) return "error RegisterNamespace " + Hex(rv);
  }
  nsCOMPtr<ovIXmlPacket> request = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no packet " + Hex(rv);
  rv = request->Init(nsCString("urn:Ovelandi:Offline.Hub.Service"), nsCString("ReceiveOffline"));
  if (NS_FAILED(rv)) return "error Init " + Hex(rv);
  rv = found->second->SendPacket(request, nullptr, 0);
  return NS_FAILED(rv) ? "error SendPacket " + Hex(rv) : "ok";
}

std::string SessionLab::Restore(const std::string& aEmail) {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  if (!mRestore) {
    nsCOMPtr<ovIAccountRestoreClientService> service = do_CreateInstance(OV_ACCOUNTRESTORECLIENTSERVICE_CONTRACTID, &rv);
    if (NS_FAILED(rv) || !service) return "error no account restore client " + Hex(rv);
    rv = service->Init(context);
    if (NS_SUCCEEDED(rv)) rv = service->Start();
    if (NS_FAILED(rv)) return "error starting the account restore client " + Hex(rv);
    mRestore = service;
    mRestoreListener = new RestoreListener();
  }
  rv = mRestore->RestoreAccount(nsCString(aEmail.c_str()), mRestoreListener);
  return NS_FAILED(rv) ? "error RestoreAccount " + Hex(rv) : "ok";
}

std::string SessionLab::SendPrepared(const std::string& aPeer) {
  auto found = mSessions.find(aPeer);
  if (found == mSessions.end()) return "error no session with " + aPeer;
  std::vector<nsCOMPtr<ovIXmlPacket>> prepared;
  prepared.swap(mPrepared);
  for (const nsCOMPtr<ovIXmlPacket>& envelope : prepared) {
    PRUint32 seq = 0;
    nsCOMPtr<ovIXmlDocument> payload = FirstChild(envelope);
    seq = PRUint32(strtoul(TextOf(payload, "Seq").c_str(), nullptr, 10));
    nsresult rv = found->second->SendPacket(envelope, new StatusRecorder(this, seq, Clock::now()), 3);
    if (NS_FAILED(rv)) return "error SendPacket " + Hex(rv);
  }
  return "ok";
}

std::string SessionLab::Store(const std::string& aHex) {
  nsCOMPtr<OfflineStore> store;
  bool made = false;
  {
    ovMutexLock lock(mLock);
    if (!mStore) {
      mStore = new OfflineStore();
      made = true;
    }
    store = mStore;
  }
  store->mAnswer = nsresult(strtoul(aHex.c_str(), nullptr, 16));
  if (!made) return "ok";
  nsresult rv;
  nsCOMPtr<ovIInterfaceRegistry> registry = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv) || !registry) return "error no interface registry";
  rv = registry->RegisterInterface(NS_GET_IID(ovIMulticastOfflineStore), store);
  return NS_FAILED(rv) ? "error RegisterInterface " + Hex(rv) : "ok";
}

std::string SessionLab::Envelope(const std::string& aPeer, const std::string& aKind, PRUint32 aSeq, bool aForged,
                                 PRUint32 aCopies, size_t aPad) {
  auto found = mSessions.find(aPeer);
  if (found == mSessions.end() && aCopies > 0) return "error no session with " + aPeer;
  nsCOMPtr<ovIXmlPacket> payload = MakePacket(aSeq, std::string(aPad, 'p'));
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> envelope = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  if (!payload || NS_FAILED(rv) ||
      NS_FAILED(envelope->Init(nsCString(OV_MULTICAST_NAMESPACE), nsCString(aKind.c_str()))))
    return "error building the envelope";
  nsCOMPtr<ovIXmlChildList> children;
  rv = envelope->GetChildren(getter_AddRefs(children));
  if (NS_FAILED(rv) || !children || NS_FAILED(children->Add(payload))) return "error adding the payload";
  nsCOMPtr<ovIXmlPacketSigner> signer = do_CreateInstance(OV_XMLPACKETSIGNER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no packet signer " + Hex(rv);
  rv = signer->SignPacket(payload, envelope);
  if (NS_FAILED(rv)) return "error SignPacket " + Hex(rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  if (NS_FAILED(rv) || NS_FAILED(setter->Init(envelope)) ||
      NS_FAILED(setter->SetPropertyAsString(nsCString(OV_MULTICAST_TO), nsCString(aPeer.c_str()))))
    return "error addressing the envelope";
  nsCOMPtr<ovIPropertySetter> changer = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  if (aForged && (NS_FAILED(rv) || NS_FAILED(changer->Init(payload)) ||
                  NS_FAILED(changer->SetPropertyAsUint32(nsCString("Seq"), aSeq + 1000))))
    return "error changing the payload";
  if (aCopies == 0) {
    mPrepared.push_back(envelope);
    return "ok";
  }
  for (PRUint32 copy = 0; copy < aCopies; ++copy) {
    // Each copy its own packet: the session writes its header into it.
    nsCOMPtr<ovIXmlPacket> sent;
    rv = envelope->Clone(getter_AddRefs(sent));
    if (NS_FAILED(rv)) return "error Clone " + Hex(rv);
    rv = found->second->SendPacket(sent, new StatusRecorder(this, aSeq, Clock::now()), 3);
    if (NS_FAILED(rv)) return "error SendPacket " + Hex(rv);
  }
  return "ok";
}

NS_GENERIC_FACTORY_CONSTRUCTOR(SessionLab)

nsresult RegisterStartup(nsIComponentManager*, nsIFile*, const char*, const char*, const nsModuleComponentInfo*) {
  nsresult rv;
  nsCOMPtr<nsICategoryManager> categories = do_GetService("@mozilla.org/categorymanager;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return categories->AddCategoryEntry("app-startup", "session-lab", "service," OV_SESSION_LAB_CONTRACTID, PR_FALSE,
                                      PR_TRUE, nullptr);
}

const nsModuleComponentInfo kComponents[] = {
    {"Session lab",
     {0x3c5e9a40, 0x7d21, 0x4f6b, {0x8a, 0x0e, 0x51, 0x9c, 0x2b, 0x77, 0x10, 0x01}},
     OV_SESSION_LAB_CONTRACTID,
     SessionLabConstructor,
     RegisterStartup},
    {"Lab robust relay road",
     OV_LAB_ROBUST_RELAY_CID,
     OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX OV_LAB_ROBUST_RELAY_NAME,
     LabRobustRelayMechanismConstructor,
     nullptr},
};

}  // namespace

NS_IMPL_NSGETMODULE(ovSessionLab, kComponents)
