// The callback conversation at each of its three hosts, on a running
// network context: the requester S (the "callback" mechanism and its
// acceptor), the hub H (a "req" forwarded through D's tunnel) and the
// destination D (a "fwd" from its own hub, dialled back). The far end of
// every connection is a raw loopback socket the test speaks bytes on; the
// connection manager, the direct mechanism, host information and D's tunnel
// are doubles; the 45 s bound runs on a clock the test moves.
#include <gtest/gtest.h>
#include <prerror.h>
#include <prio.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackSocket.h"
#include "RuntimeTestSupport.h"
#include "StunTestSupport.h"
#include "network/core/src/ovHostInfoStructureMutable.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovICallbackService.h"
#include "ovIConnectionManager.h"
#include "ovIConnectionMechanism.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovIMuxTunnelMap.h"
#include "ovINetworkContext.h"
#include "ovIOperationListener.h"
#include "ovIPeerIdentification.h"
#include "ovIProtocolServer.h"
#include "ovISMUXTunnel.h"
#include "ovISocketConfigurator.h"
#include "ovISocketWrapper.h"
#include "ovITimer.h"
#include "ovCoreErrors.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/callback/ovCallbackConnectionMechanism.h"
#include "p2p/tcp/callback/ovCallbackService.h"

// Tests drive the callback service and mechanism through doubles that take their orders from, and
// log their calls in, one Plan per test, which they reach through gPlan. The fixture starts the
// network context, puts a tunnel map double in its registry and has a mechanism register the
// service on the shared port. A test then feeds connections in with Incoming, or takes the far end
// of one that a double opened with Adopt. Either way it holds a RawEnd, on which it sends and
// checks exact bytes. Waiting always pumps the test thread's event queue, so a plain blocking wait
// would stall the work under test.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// This bound runs on real time and only limits how long a failing test waits. The mechanism's own
// time-out runs on TestTimer, so the two never race.
constexpr auto kDeadline = std::chrono::seconds(60);
// The signature is 21 characters long; the recogniser test cuts it at 20 to get a text that is one
// byte short.
const std::string kSignature = "@ovelandi/02:callback";

// Frames a payload with its length in four bytes, highest byte first. "d3:cmd3:acke" has 12 bytes,
// so 00 00 00 0C goes before it. The prefix counts the payload alone, not its own four bytes.
std::string Packet(const std::string& aBencoded) {
  const uint32_t length = uint32_t(aBencoded.size());
  std::string out(4, '\0');
  out[0] = char(length >> 24);
  out[1] = char(length >> 16);
  out[2] = char(length >> 8);
  out[3] = char(length);
  return out + aBencoded;
}

std::string Str(const std::string& aText) { return std::to_string(aText.size()) + ":" + aText; }

nsCOMPtr<ovIPeerIdentification> Ident(const char* aId) {
  nsCOMPtr<ovIPeerIdentification> ident = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  ident->SetPeerId(nsCString(aId));
  return ident;
}

// The accessible flag is set apart from the text, since the text cannot carry it. Capability and
// the dial tests depend on this flag as much as on the address itself.
nsCOMPtr<ovIIPAddress> Address(const std::string& aText, bool aAccessible) {
  nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
  address->FromString(nsCString(aText.c_str()));
  address->SetAccessible(aAccessible ? PR_TRUE : PR_FALSE);
  return address;
}

std::string Text(ovIIPAddress* aAddress) {
  nsCString text;
  if (aAddress) aAddress->ToString(text);
  return text.get();
}

// The test's end of a connection, read without blocking the queue.
class RawEnd {
 public:
  // Takes ownership of the descriptor, which the destructor closes. It must be non-blocking: Poll
  // runs inside the queue pump on the test's own thread, and a blocking read there would stop the
  // events that should produce the bytes.
  explicit RawEnd(PRFileDesc* aFd) : mFd(aFd) {
    PRSocketOptionData option;
    option.option = PR_SockOpt_Nonblocking;
    option.value.non_blocking = PR_TRUE;
    PR_SetSocketOption(mFd, &option);
  }
  ~RawEnd() {
    if (mFd) PR_Close(mFd);
  }
  void Poll() {
    char buffer[4096];
    // Reads until the socket would block, so one call drains everything that has arrived, however
    // many chunks of 4096 bytes it takes. Later calls do nothing once the end has been seen.
    while (!mClosed) {
      PRInt32 n = PR_Recv(mFd, buffer, sizeof(buffer), 0, PR_INTERVAL_NO_WAIT);
      if (n > 0) {
        mIn.append(buffer, size_t(n));
        continue;
      }
      // Zero bytes mean the other side closed in order; an error other than "would block" counts
      // as closed too. Bytes read before that stay in mIn and can still be taken.
      if (n == 0 || PR_GetError() != PR_WOULD_BLOCK_ERROR) mClosed = true;
      break;
    }
  }
  bool Send(const std::string& aBytes) {
    // A send may take just part of the bytes, so the loop goes on from the first unsent one. False
    // means the connection took no more, and the tests assert on it.
    size_t done = 0;
    while (done < aBytes.size()) {
      PRInt32 n = PR_Send(mFd, aBytes.data() + done, PRInt32(aBytes.size() - done), 0, PR_SecondsToInterval(10));
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  // The next whole packet's payload, once polled in.
  bool TakePacket(std::string& aPayload) {
    // Until the prefix and the whole payload are there, nothing is removed, so the caller can
    // simply poll and try again. With the prefix 00 00 00 0C it needs 16 bytes in the buffer; a
    // 17th stays for the next packet.
    if (mIn.size() < 4) return false;
    // The casts to uint8_t matter where char is signed: without them a length byte of 0x80 or more
    // would be sign-extended and set all the higher bits.
    const uint32_t length = (uint32_t(uint8_t(mIn[0])) << 24) | (uint32_t(uint8_t(mIn[1])) << 16) |
                            (uint32_t(uint8_t(mIn[2])) << 8) | uint32_t(uint8_t(mIn[3]));
    if (mIn.size() < 4 + length) return false;
    aPayload = mIn.substr(4, length);
    mIn.erase(0, 4 + length);
    return true;
  }
  bool TakeSignature() {
    // Removes the signature only when it stands whole at the front of the buffer. A part of it
    // stays in place until a later poll brings the rest.
    if (mIn.compare(0, kSignature.size(), kSignature) != 0 || mIn.size() < kSignature.size()) return false;
    mIn.erase(0, kSignature.size());
    return true;
  }
  bool Closed() const { return mClosed; }
  const std::string& Pending() const { return mIn; }

 private:
  PRFileDesc* mFd;
  std::string mIn;
  bool mClosed = false;
};

// What the doubles did and will do.
struct Plan {
  // The doubles let go of this lock before they call a listener back, since that call can lead
  // into another double that takes it again, and std::mutex must not be locked twice by one
  // thread.
  std::mutex lock;
  std::vector<std::string> connects;       // "peer/mechanism" asked of the connection manager
  // Each far end belongs to the plan until Adopt swaps it for null; the entry itself stays, so
  // indexes keep their meaning. TearDown closes what was never adopted. The other two lists of
  // ends work the same way.
  std::vector<PRFileDesc*> managerEnds;    // their far ends
  std::vector<std::string> dialled;        // "global|local" the direct mechanism was given
  std::vector<PRFileDesc*> dialledEnds;
  // Makes the direct double answer with NS_ERROR_CONNECTION_REFUSED. It has no effect while
  // holdDials is set, because holding is checked first.
  bool refuseDial = false;
  // A held dial is logged and its listener kept, but no answer comes until the test calls that
  // listener itself. This opens a gap in which the test can let the hub leave.
  bool holdDials = false;
  std::vector<nsCOMPtr<ovIConnectionMechanismListener>> heldDials;
  std::string dialledIdentity = "alice";   // whom D's connection to S proves
  std::vector<std::string> resolved;       // peers whose host information was asked for
  std::string resolvedGlobal = "203.0.113.7:36010";
  std::vector<std::string> edited, deleted;
  std::vector<nsCOMPtr<ovIHostInfoStructureMutable>> editedHosts;
  std::vector<std::string> tunnelPeers;    // D's tunnels at this host
  bool holdChannels = false;
  std::vector<nsCOMPtr<ovIConnectionMechanismListener>> heldChannels;
  std::vector<PRFileDesc*> channelEnds;
  std::vector<std::string> channelRequests;
};
// The doubles are registered once for the whole suite while each test has its own Plan, so they
// look the plan up here at every call. It is set first thing in SetUp and is null again after
// TearDown; no double may be called outside that span.
Plan* gPlan = nullptr;

class ManagerDouble final : public ovIConnectionManager {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD RegisterMechanism(const char*, PRInt32) override { return NS_OK; }
  // Logs the request as "hub/mux" and answers before it returns, with no mechanism and with one
  // half of a connected pair. Request relies on this: right after the mechanism's Connect the
  // newest entry of managerEnds is the connection it caused.
  NS_IMETHOD Connect(const char* aPeer, const char* aMechanism, PRUint32, ovIConnectionMechanismListener* aListener,
                     nsISupports*) override {
    PRFileDesc* other = nullptr;
    nsCOMPtr<ovtest::LoopbackSocket> mine = ovtest::NewWrappedTcpPair(&other);
    {
      std::lock_guard<std::mutex> guard(gPlan->lock);
      gPlan->connects.push_back(std::string(aPeer) + "/" + (aMechanism ? aMechanism : ""));
      gPlan->managerEnds.push_back(other);
    }
    return aListener->OnMechanismResult(nullptr, NS_OK, mine);
  }

 private:
  ~ManagerDouble() = default;
};
NS_IMPL_ISUPPORTS(ManagerDouble, ovIConnectionManager)

class DirectDouble final : public ovIConnectionMechanism {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Capability(ovIHostInfoStructure*, ovIHostInfoStructure*, PRBool* aCapable) override {
    *aCapable = PR_TRUE;
    return NS_OK;
  }
  // Logs both addresses, then holds, refuses or connects as the plan says. An address not flagged
  // accessible gets "(inaccessible)" in the log, so a dial that forgot to set the flag fails the
  // tests' text comparison.
  NS_IMETHOD Connect(ovINetworkContext*, ovIHostInfoStructure*, ovIHostInfoStructure* aPeer, nsISupports*, PRUint32,
                     ovIConnectionMechanismListener* aListener) override {
    nsCOMPtr<ovIIPAddress> global, local;
    aPeer->GetGlobalAddress(getter_AddRefs(global));
    aPeer->GetLocalAddress(getter_AddRefs(local));
    PRBool accessible = PR_FALSE;
    if (global) global->GetAccessible(&accessible);
    nsCOMPtr<ovtest::LoopbackSocket> mine;
    {
      std::lock_guard<std::mutex> guard(gPlan->lock);
      gPlan->dialled.push_back(Text(global) + (accessible ? "" : "(inaccessible)") + "|" + Text(local));
      if (gPlan->holdDials) {
        // The listener is kept with a reference, so it outlives the hub's leg and the test can
        // still answer it after that leg is gone.
        gPlan->heldDials.push_back(aListener);
        return NS_OK;
      }
      if (!gPlan->refuseDial) {
        PRFileDesc* other = nullptr;
        mine = ovtest::NewWrappedTcpPair(&other);
        gPlan->dialledEnds.push_back(other);
        // The identity goes on before the listener sees the connection, as a real dial would have
        // proved it by then.
        mine->SetPeerIdentification(Ident(gPlan->dialledIdentity.c_str()));
      }
    }
    // With a refused dial no pair was made and mine is still null. The answer is given outside the
    // lock, and here too it comes before Connect returns.
    if (!mine) return aListener->OnMechanismResult(this, NS_ERROR_CONNECTION_REFUSED, nullptr);
    return aListener->OnMechanismResult(this, NS_OK, mine);
  }
  NS_IMETHOD Clone(ovIConnectionMechanism** aResult) override {
    // The clone is the same object with one more reference. That is enough because the double
    // keeps no state of its own.
    NS_ADDREF(*aResult = this);
    return NS_OK;
  }
  NS_IMETHOD GetName(nsACString& aName) override {
    aName.AssignLiteral("direct");
    return NS_OK;
  }

 private:
  ~DirectDouble() = default;
};
NS_IMPL_ISUPPORTS(DirectDouble, ovIConnectionMechanism)

class HostsDouble final : public ovIHostInfoService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*, PRBool) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD GetNotifyPeriod(PRInt32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetNotifyPeriod(PRInt32) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD StartNotification() override { return NS_OK; }
  NS_IMETHOD StopNotification() override { return NS_OK; }
  NS_IMETHOD GetHostInfoStructure(const char* aPeer, ovIOperationListener* aCallback) override {
    std::string global;
    {
      // The address is copied out under the lock, and the listener is called after the lock is
      // released. The answer therefore arrives inside the call, before GetHostInfoStructure
      // returns.
      std::lock_guard<std::mutex> guard(gPlan->lock);
      gPlan->resolved.push_back(aPeer);
      global = gPlan->resolvedGlobal;
    }
    nsCOMPtr<ovHostInfoStructureMutable> host = new ovHostInfoStructureMutable(nullptr, nsCString(aPeer));
    // As a hub publishes it: not marked accessible.
    host->SetGlobalAddress(Address(global, false));
    nsCOMPtr<ovIHostInfoStructure> snapshot;
    host->GetHostInfoStructure(getter_AddRefs(snapshot));
    return aCallback->OnAsyncResult(snapshot, nullptr, "ovIHostInfoService.getHostInfoStructure", NS_OK);
  }
  // Nothing is ever cached here, so a caller learns a peer's address from this double only through
  // GetHostInfoStructure, which logs the request.
  NS_IMETHOD GetCachedHostInfoStructure(const char*, ovIHostInfoStructure**) override { return NS_ERROR_NOT_AVAILABLE; }
  // Gives out a new, empty mutable host at each call and keeps a reference to it. The requester
  // test later reads that object to see what the mechanism wrote into it.
  NS_IMETHOD EditHostInfoStructure(const char* aPeer, ovIHostInfoStructureMutable** aView) override {
    nsCOMPtr<ovIHostInfoStructureMutable> host = new ovHostInfoStructureMutable(nullptr, nsCString(aPeer));
    std::lock_guard<std::mutex> guard(gPlan->lock);
    gPlan->edited.push_back(aPeer);
    gPlan->editedHosts.push_back(host);
    NS_ADDREF(*aView = host);
    return NS_OK;
  }
  NS_IMETHOD CreateHostInfoStructure(const char* aPeer, ovIHostInfoStructureMutable** aView) override {
    NS_ADDREF(*aView = new ovHostInfoStructureMutable(nullptr, nsCString(aPeer)));
    return NS_OK;
  }
  NS_IMETHOD EditThisHostInfoStructure(PRBool, ovIHostInfoStructureMutable**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD DeleteHostInfoStructure(const char* aPeer) override {
    std::lock_guard<std::mutex> guard(gPlan->lock);
    gPlan->deleted.push_back(aPeer);
    return NS_OK;
  }
  NS_IMETHOD InvalidateHostInfoStructure(const char*, PRUint32) override { return NS_OK; }
  NS_IMETHOD PurgeInvalidated() override { return NS_OK; }
  NS_IMETHOD UploadHostInfoStructure(ovIHostInfoStructure*, ovIOperationListener*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD RegisterResolver(const char*) override { return NS_OK; }
  NS_IMETHOD UnregisterResolver(const char*) override { return NS_OK; }

 private:
  ~HostsDouble() = default;
};
NS_IMPL_ISUPPORTS(HostsDouble, ovIHostInfoService)

// D's tunnel at the hub: each channel asked for is a loopback pair.
class TunnelDouble final : public ovISMUXTunnel {
 public:
  NS_DECL_ISUPPORTS
  explicit TunnelDouble(const std::string& aPeer) : mPeer(aPeer) {}
  NS_IMETHOD HoldReference(nsISupports** aReference) override {
    // The reference is the tunnel itself: whoever holds it keeps the tunnel alive while the
    // channel is being asked for.
    NS_ADDREF(*aReference = static_cast<ovISMUXTunnel*>(this));
    return NS_OK;
  }
  NS_IMETHOD Establish(ovINetworkContext*, const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Close(PRBool) override { return NS_OK; }
  NS_IMETHOD RequestChannel(ovIConnectionMechanismListener* aListener) override {
    {
      // The request is logged even when the channel is held, so a test can wait for the log entry.
      // The block ends before Answer is called, because Answer takes the same lock.
      std::lock_guard<std::mutex> guard(gPlan->lock);
      gPlan->channelRequests.push_back(mPeer);
      if (gPlan->holdChannels) {
        gPlan->heldChannels.push_back(aListener);
        return NS_OK;
      }
    }
    return Answer(aListener);
  }
  // Static, so that a test can complete a held request later with nothing but the listener. It
  // opens a pair, files the far end in channelEnds and hands over the near end marked "mux".
  static nsresult Answer(ovIConnectionMechanismListener* aListener) {
    PRFileDesc* other = nullptr;
    nsCOMPtr<ovtest::LoopbackSocket> mine = ovtest::NewWrappedTcpPair(&other);
    mine->SetConnectionFashion(NS_LITERAL_CSTRING("mux"));
    {
      std::lock_guard<std::mutex> guard(gPlan->lock);
      gPlan->channelEnds.push_back(other);
    }
    return aListener->OnMechanismResult(nullptr, NS_OK, mine);
  }
  NS_IMETHOD SetNextTunnel(ovISMUXTunnel*) override { return NS_OK; }
  NS_IMETHOD SetPrevTunnel(ovISMUXTunnel*) override { return NS_OK; }
  NS_IMETHOD GetServesPlain(PRBool* aServes) override {
    *aServes = PR_TRUE;
    return NS_OK;
  }
  NS_IMETHOD GetServesRobust(PRBool* aServes) override {
    *aServes = PR_FALSE;
    return NS_OK;
  }

 private:
  ~TunnelDouble() = default;
  std::string mPeer;
};
NS_IMPL_ISUPPORTS(TunnelDouble, ovISMUXTunnel)

class MapSetDouble final : public ovIMuxTunnelMapSet {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD FindTunnel(const nsACString& aPeerId, PRBool, nsISupports** aReference, ovISMUXTunnel** aTunnel) override {
    // The flag that narrows the search is ignored: in this double a peer either has a tunnel or
    // has none.
    return FindAnyTunnel(aPeerId, aReference, aTunnel);
  }
  NS_IMETHOD FindAnyTunnel(const nsACString& aPeerId, nsISupports** aReference, ovISMUXTunnel** aTunnel) override {
    const std::string peer(aPeerId.BeginReading(), aPeerId.Length());
    {
      std::lock_guard<std::mutex> guard(gPlan->lock);
      bool found = false;
      // A peer has a tunnel when its name is in tunnelPeers. An unknown one gives
      // NS_ERROR_NOT_AVAILABLE, the status the hub test expects to see sent back to the requester.
      for (const std::string& known : gPlan->tunnelPeers) found = found || known == peer;
      if (!found) return NS_ERROR_NOT_AVAILABLE;
    }
    // Each lookup makes a new tunnel. The caller gets two references, one through aReference and
    // one through aTunnel, so the object survives when this local pointer goes.
    nsCOMPtr<ovISMUXTunnel> tunnel = new TunnelDouble(peer);
    tunnel->HoldReference(aReference);
    NS_ADDREF(*aTunnel = tunnel);
    return NS_OK;
  }
  NS_IMETHOD GetUpkeepMap(ovIMuxTunnelMap**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetRobustMap(ovIMuxTunnelMap**) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~MapSetDouble() = default;
};
NS_IMPL_ISUPPORTS(MapSetDouble, ovIMuxTunnelMapSet)

// Takes the connections the destination hands to its shared port once the
// callback is done, and what they carry first.
class AfterCallback final : public ovIProtocolServerListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) override {
    static const char kAfter[] = "@test/after";
    // The terminating zero is taken off, which leaves 11 bytes. Fewer than 11 ask for more, even
    // if they already differ; from 11 on the first 11 decide, and whatever follows them is not
    // looked at.
    const PRUint32 want = sizeof(kAfter) - 1;
    *aVerdict = aLength < want ? OV_PROTOCOL_NEED_MORE
                               : (std::memcmp(aBytes, kAfter, want) == 0 ? OV_PROTOCOL_ACCEPT : OV_PROTOCOL_REFUSE);
    return NS_OK;
  }
  NS_IMETHOD Accept(ovIProtocolServer*, ovISocketWrapper* aWrapper) override {
    nsCString fashion;
    aWrapper->GetConnectionFashion(fashion);
    std::lock_guard<std::mutex> guard(mMutex);
    mFashions.push_back(fashion.get());
    // Holding the wrapper keeps a reference to the connection after the server has handed it over,
    // for as long as this object lives.
    mAccepted.push_back(aWrapper);
    return NS_OK;
  }
  NS_IMETHOD GetProtocolName(nsACString& aName) override {
    aName.AssignLiteral("after-callback");
    return NS_OK;
  }
  std::vector<std::string> Fashions() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mFashions;
  }

 private:
  ~AfterCallback() = default;
  std::mutex mMutex;
  std::vector<std::string> mFashions;
  std::vector<nsCOMPtr<ovISocketWrapper>> mAccepted;
};
NS_IMPL_ISUPPORTS(AfterCallback, ovIProtocolServerListener)

// The clock of the 45 s bound: entries fire when the test says.
class TestTimer final : public ovITimer {
 public:
  NS_DECL_ISUPPORTS
  class Handle final : public ovITimerHandle {
   public:
    NS_DECL_ISUPPORTS
    NS_IMETHOD Cancel() override {
      // Cancelling only marks the handle. The entry stays in the list until its time comes or
      // Clear runs; Advance skips it and Armed does not count it.
      mCancelled = true;
      return NS_OK;
    }
    std::atomic<bool> mCancelled{false};

   private:
    ~Handle() = default;
  };
  NS_IMETHOD PostEventDelayed(PRUint32, nsIEventQueue*, PLEvent*, ovITimerHandle**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD ScheduleOnTimer(PRUint32 aMilliseconds, nsIEventQueue*, ovITimerCallback* aCallback,
                             ovITimerHandle** aHandle) override {
    std::lock_guard<std::mutex> guard(mMutex);
    // With mRefuse set no entry is made, which lets a test check what the mechanism leaves behind
    // when it cannot arm its time-out.
    if (mRefuse) return OV_ERROR_QUEUE_FULL;
    nsRefPtr<Handle> handle = new Handle();
    // The due time is a 64-bit sum of the test's clock and the delay: 500 ms asked for at time 200
    // fall due at 700. The entry keeps its own reference to the handle, so a caller may pass null
    // for aHandle.
    mEntries.push_back({mNow + aMilliseconds, aCallback, handle});
    if (aHandle) NS_ADDREF(*aHandle = handle);
    return NS_OK;
  }
  NS_IMETHOD ScheduleOnTimerWithName(PRUint32, nsIEventQueue*, ovITimerCallback*, const char*, nsISupports*,
                                     ovITimerHandle**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD Stop() override { return NS_OK; }
  // Moves the time on; what fell due and was not cancelled fires here.
  void Advance(PRUint32 aMilliseconds) {
    // Due entries are moved out under the lock and fired after it is released, so a callback may
    // schedule a new entry without blocking on mMutex. They run on the calling thread; the queue
    // given to ScheduleOnTimer plays no part.
    std::vector<Entry> due;
    {
      std::lock_guard<std::mutex> guard(mMutex);
      mNow += aMilliseconds;
      for (auto it = mEntries.begin(); it != mEntries.end();) {
        // An entry fires at its exact due time, not one step after. One due at 1000 stays when the
        // clock moves to 999 and fires when it moves by 1 more.
        if (it->at <= mNow) {
          due.push_back(*it);
          it = mEntries.erase(it);
        } else {
          ++it;
        }
      }
    }
    // The mark is read just before each call, so an entry cancelled by a callback earlier in the
    // same Advance does not fire.
    for (Entry& entry : due)
      if (!entry.handle->mCancelled) entry.callback->OnTimer("", nullptr);
  }
  // Drops every entry (they hold their callbacks, which hold this timer).
  void Clear() {
    std::lock_guard<std::mutex> guard(mMutex);
    mEntries.clear();
  }
  // Counts the entries that could still fire. The requester tests expect 1 while an attempt waits
  // and 0 once it has ended, which shows that the time-out was cancelled.
  int Armed() {
    std::lock_guard<std::mutex> guard(mMutex);
    int armed = 0;
    for (const Entry& entry : mEntries) armed += entry.handle->mCancelled ? 0 : 1;
    return armed;
  }
  bool mRefuse = false;

 private:
  struct Entry {
    PRUint64 at;
    nsCOMPtr<ovITimerCallback> callback;
    nsRefPtr<Handle> handle;
  };
  ~TestTimer() = default;
  std::mutex mMutex;
  PRUint64 mNow = 0;
  std::vector<Entry> mEntries;
};
NS_IMPL_ISUPPORTS(TestTimer, ovITimer)
NS_IMPL_ISUPPORTS(TestTimer::Handle, ovITimerHandle)

class Listener final : public ovIConnectionMechanismListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnMechanismResult(ovIConnectionMechanism* aMechanism, nsresult aStatus,
                               ovISocketWrapper* aWrapper) override {
    std::lock_guard<std::mutex> guard(mMutex);
    mStatus = aStatus;
    mWrapper = aWrapper;
    mMechanism = aMechanism;
    // Counted last, after the result is stored, so a test that has seen the count change finds the
    // status, wrapper and mechanism already set. The count would also show a second result, which
    // an attempt must not give.
    ++mCalls;
    return NS_OK;
  }
  std::atomic<int> mCalls{0};
  std::mutex mMutex;
  nsresult mStatus = NS_OK;
  nsCOMPtr<ovISocketWrapper> mWrapper;
  nsCOMPtr<ovIConnectionMechanism> mMechanism;

 private:
  ~Listener() = default;
};
NS_IMPL_ISUPPORTS(Listener, ovIConnectionMechanismListener)

class Configurator final : public ovISocketConfigurator {
 public:
  NS_DECL_ISUPPORTS
  explicit Configurator(nsresult aResult = NS_OK) : mResult(aResult) {}
  // Leaves the connection as it is and answers with the result chosen at construction, so a
  // failing one stands for a connection that cannot be set up.
  NS_IMETHOD Configure(nsISupports*, ovISocketWrapper*, ovIHostInfoStructure*) override {
    ++mCalls;
    return mResult;
  }
  std::atomic<int> mCalls{0};

 private:
  ~Configurator() = default;
  nsresult mResult;
};
NS_IMPL_ISUPPORTS(Configurator, ovISocketConfigurator)

class CallbackTest : public ::testing::Test {
 protected:
  // Runs once, before the first SetUp starts the network context, so the context finds these
  // doubles instead of the real services.
  static void SetUpTestSuite() {
    ovtest::RegisterServiceDouble(OV_HOSTINFOSERVICE_CONTRACTID, nsCOMPtr<ovIHostInfoService>(new HostsDouble));
    ovtest::RegisterServiceDouble(OV_CONNECTIONMANAGER_CONTRACTID, nsCOMPtr<ovIConnectionManager>(new ManagerDouble));
    ovtest::RegisterServiceDouble(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX "direct",
                                  nsCOMPtr<ovIConnectionMechanism>(new DirectDouble));
  }

  void SetUp() override {
    // Comes before the context starts, because from then on a double may be called and would read
    // the plan through this pointer.
    gPlan = &mPlan;
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mQueue));
    if (!mQueue) {
      queues->CreateThreadEventQueue();
      queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mQueue));
    }
    // The context is a service, so each test gets the same object. Init can succeed again in the
    // next test because TearDown closes the context.
    mContext = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
    ASSERT_TRUE(mContext);
    ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
    nsCOMPtr<ovIInterfaceRegistry> registry = do_QueryInterface(mContext);
    ASSERT_TRUE(registry);
    // Removes a tunnel map set that may already be registered, so that the double can take its
    // place. The result is not checked, as there may be nothing to remove.
    registry->UnregisterInterface(NS_GET_IID(ovIMuxTunnelMapSet));
    ASSERT_EQ(registry->RegisterInterface(NS_GET_IID(ovIMuxTunnelMapSet),
                                          nsCOMPtr<ovIMuxTunnelMapSet>(new MapSetDouble)),
              NS_OK);
    mTimer = new TestTimer();
    // Init of the registered instance puts the service on the shared port.
    nsCOMPtr<ovIConnectionMechanism> registered = new ovCallbackConnectionMechanism(mTimer);
    ASSERT_EQ(registered->Init(mContext), NS_OK);
    ASSERT_EQ(mContext->GetProtocolServer(getter_AddRefs(mServer)), NS_OK);
    mAfter = new AfterCallback();
    ASSERT_EQ(mServer->RegisterProtocol(mAfter), NS_OK);
    nsCOMPtr<ovICallbackService> service = do_GetService(OV_CALLBACKSERVICE_CONTRACTID);
    // The cast gives access to methods the interface does not have, such as IsPending. The pointer
    // holds no reference; the service manager keeps the object alive between tests.
    mService = static_cast<ovCallbackService*>(service.get());
    ASSERT_TRUE(mService);
  }
  void TearDown() override {
    // The service outlives the test: what a test left pending goes.
    for (const char* peer : {"bob", "dave", "alice"}) mService->CancelCallback(Remote(peer, true, "hub"));
    PRInt32 state = 0;
    mContext->GetRunState(&state);
    // Closed only while running, so a test that failed in SetUp before the context ran does not
    // close it here.
    if (state == OV_RUNSTATE_RUNNING) mContext->Close();
    // The order matters: the test's ends close first, the timer drops its callbacks, and the pump
    // then lets the code under test react to the closed connections. Only after that do the
    // leftover descriptors and gPlan go, since a late event may still reach a double.
    mEnds.clear();
    mTimer->Clear();
    ovtest::PumpQueueUntil(mQueue, [] { return false; }, std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> guard(mPlan.lock);
    // Descriptors that Adopt took are null here, as their RawEnd has closed them already. The
    // check keeps them from being closed twice.
    for (auto* list : {&mPlan.managerEnds, &mPlan.dialledEnds, &mPlan.channelEnds})
      for (PRFileDesc* fd : *list)
        if (fd) PR_Close(fd);
    gPlan = nullptr;
  }

  nsCOMPtr<ovIConnectionMechanism> NewMechanism() { return new ovCallbackConnectionMechanism(mTimer); }
  // Runs the queue's events on this thread between checks of aDone, and gives false when kDeadline
  // passes first.
  bool Wait(const std::function<bool()>& aDone) { return ovtest::PumpQueueUntil(mQueue, aDone, kDeadline); }
  // Lets the queue run a while to show that nothing more happens.
  void Settle() { ovtest::PumpQueueUntil(mQueue, [] { return false; }, std::chrono::milliseconds(200)); }

  // A connection the shared port accepted from aIdentity (null: nobody
  // proved who it is), and the test's end of it.
  RawEnd* Incoming(const char* aIdentity, const char* aFashion = "direct") {
    PRFileDesc* other = nullptr;
    nsCOMPtr<ovtest::LoopbackSocket> mine = ovtest::NewWrappedTcpPair(&other);
    // Identity and fashion are set before the shared port sees the connection, since the service
    // decides by them whether to serve a packet.
    if (aIdentity) mine->SetPeerIdentification(Ident(aIdentity));
    mine->SetConnectionFashion(nsCString(aFashion));
    // Kept through a unique_ptr, so the pointers handed to tests stay valid when the vector grows.
    // They end when mEnds is cleared, which some tests do on purpose to hang up on every leg at
    // once.
    mEnds.emplace_back(new RawEnd(other));
    EXPECT_EQ(mServer->OnSocketAccepted(mine), NS_OK);
    return mEnds.back().get();
  }
  // Takes over a far end the doubles handed out (its index in aList).
  RawEnd* Adopt(std::vector<PRFileDesc*> Plan::*aList, size_t aIndex) {
    PRFileDesc* fd = nullptr;
    // The connection may be opened by an event still in the queue, so this pumps until the list is
    // long enough.
    EXPECT_TRUE(Wait([&] {
      std::lock_guard<std::mutex> guard(mPlan.lock);
      return (mPlan.*aList).size() > aIndex;
    }));
    {
      std::lock_guard<std::mutex> guard(mPlan.lock);
      // The swap leaves null in the list and makes the new RawEnd the only owner. Adopting the
      // same index again, or one that never appeared, gives a null pointer.
      if ((mPlan.*aList).size() > aIndex) std::swap(fd, (mPlan.*aList)[aIndex]);
    }
    if (!fd) return nullptr;
    mEnds.emplace_back(new RawEnd(fd));
    return mEnds.back().get();
  }
  // The next packet; an accepted leg sends no signature, the others
  // send it before their first packet.
  std::string NextPacket(RawEnd* aEnd, bool aSignatureFirst) {
    std::string payload;
    bool signature = !aSignatureFirst;
    // Each turn polls, strips the signature once and then tries for a packet. The packet is tried
    // before the closed check, so one that arrived together with the end of the stream still
    // counts. An empty result means that no packet came.
    Wait([&] {
      aEnd->Poll();
      if (!signature) signature = aEnd->TakeSignature();
      return (signature && aEnd->TakePacket(payload)) || aEnd->Closed();
    });
    return payload;
  }
  bool ClosedWithNothing(RawEnd* aEnd) {
    // Proves that the service sent nothing more before it closed. Bytes that NextPacket took
    // earlier do not count; a status packet still unread makes this false.
    Wait([&] {
      aEnd->Poll();
      return aEnd->Closed();
    });
    return aEnd->Closed() && aEnd->Pending().empty();
  }
  void SetThisHost(const char* aHub, const char* aGlobal, const char* aLocal) {
    // A null argument leaves that field unset. Both addresses are marked accessible, and the
    // context gets a snapshot, so a later change to setup would not reach it.
    nsCOMPtr<ovHostInfoStructureMutable> setup = new ovHostInfoStructureMutable(nullptr, nsCString("me"));
    if (aHub) setup->SetRandevueServer(nsCString(aHub));
    if (aGlobal) setup->SetGlobalAddress(Address(aGlobal, true));
    if (aLocal) setup->SetLocalAddress(Address(aLocal, true));
    nsCOMPtr<ovIHostInfoStructure> snapshot;
    setup->GetHostInfoStructure(getter_AddRefs(snapshot));
    ASSERT_EQ(mContext->SetThisHostSetup(snapshot), NS_OK);
  }
  static nsCOMPtr<ovIHostInfoStructure> Remote(const char* aPeer, bool aIdentified, const char* aHub) {
    nsCOMPtr<ovHostInfoStructureMutable> host = new ovHostInfoStructureMutable(nullptr, nsCString(aPeer));
    // Without an identification the mechanism cannot name the peer to the hub; the test for
    // requests that cannot start relies on that.
    if (aIdentified) host->SetPeerIdentification(Ident(aPeer));
    if (aHub) host->SetRandevueServer(nsCString(aHub));
    nsCOMPtr<ovIHostInfoStructure> snapshot;
    host->GetHostInfoStructure(getter_AddRefs(snapshot));
    return snapshot;
  }
  std::vector<std::string> Copy(std::vector<std::string> Plan::*aList) {
    std::lock_guard<std::mutex> guard(mPlan.lock);
    return mPlan.*aList;
  }
  // Taken before the step under test. LogAfter then searches only the text written since, so the
  // same message from an earlier test cannot match.
  size_t LogMark() { return ovtest::ModuleEnvironment::Runtime().LogText().size(); }
  std::string LogAfter(size_t aMark) { return ovtest::ModuleEnvironment::Runtime().LogSince(aMark); }

  // S asks for a callback to bob through "hub"; the hub's end, past "req".
  RawEnd* Request(ovIConnectionMechanism* aMechanism, Listener* aListener, nsISupports* aConfigurator = nullptr) {
    EXPECT_EQ(aMechanism->Connect(mContext, nullptr, Remote("bob", true, "hub"), aConfigurator, 0, aListener), NS_OK);
    // The newest far end belongs to this call, because the manager double adds it before Connect
    // returns. The packet read next is the request itself, so the test goes on with a stream that
    // holds no leftovers.
    RawEnd* hub = Adopt(&Plan::managerEnds, mPlan.managerEnds.size() - 1);
    if (!hub) return nullptr;
    EXPECT_NE(NextPacket(hub, true), "");
    return hub;
  }

  Plan mPlan;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<ovINetworkContext> mContext;
  nsCOMPtr<ovIProtocolServer> mServer;
  nsRefPtr<TestTimer> mTimer;
  nsRefPtr<AfterCallback> mAfter;
  ovCallbackService* mService = nullptr;
  std::vector<std::unique_ptr<RawEnd>> mEnds;
};

// ---- the shared port's recogniser ----

TEST_F(CallbackTest, RecognisesExactlyItsIdentifier) {
  struct Case {
    std::string bytes;
    PRUint32 verdict;
  };
  // The rows go around the 21-byte signature: 20 right bytes could still become it, 20 right ones
  // and an X cannot, and bytes after it do not matter. "@ovelandi/02:relay-server" shares its
  // first 13 characters and must still be refused.
  const Case cases[] = {
      {"", OV_PROTOCOL_NEED_MORE},
      {kSignature.substr(0, 20), OV_PROTOCOL_NEED_MORE},
      {kSignature, OV_PROTOCOL_ACCEPT},
      {kSignature + "d3:cmd3:reqe", OV_PROTOCOL_ACCEPT},
      {kSignature.substr(0, 20) + "X", OV_PROTOCOL_REFUSE},
      // A short text that already differs waits for nothing.
      {"hello\n", OV_PROTOCOL_REFUSE},
      {"@ovelandi/", OV_PROTOCOL_NEED_MORE},
      {"@ovelandi/02:relay-server", OV_PROTOCOL_REFUSE},
      {"<stream:stream xmlns=", OV_PROTOCOL_REFUSE},
  };
  for (const Case& c : cases) {
    PRUint32 verdict = 99;
    ASSERT_EQ(mService->Recognize(c.bytes.data(), PRUint32(c.bytes.size()), &verdict), NS_OK);
    EXPECT_EQ(verdict, c.verdict) << c.bytes;
  }
  nsCString name;
  mService->GetProtocolName(name);
  EXPECT_STREQ(name.get(), "callback");
}

// ---- when the mechanism can work ----

TEST_F(CallbackTest, CapabilityNeedsThisHostReachableAndThePeerNot) {
  // A null text leaves that address out altogether, which is not the same as an address that is
  // present but not accessible.
  struct Side {
    const char* global;
    bool globalAccessible;
    const char* local;
    bool localAccessible;
  };
  struct Case {
    const char* name;
    Side mine;
    Side theirs;
    bool serverHost;
    const char* hub;
    bool capable;
  };
  const Case cases[] = {
      {"reachable me, unreachable peer", {"198.51.100.1:36000", true, nullptr, false},
       {"203.0.113.9:36000", false, nullptr, false}, false, "hub", true},
      {"peer reachable", {"198.51.100.1:36000", true, nullptr, false}, {"203.0.113.9:36000", true, nullptr, false},
       false, "hub", false},
      {"peer without any address", {"198.51.100.1:36000", true, nullptr, false}, {nullptr, false, nullptr, false},
       false, "hub", true},
      {"peer reachable on port 0", {"198.51.100.1:36000", true, nullptr, false}, {"203.0.113.9", true, nullptr, false},
       false, "hub", true},
      {"me not accessible", {"198.51.100.1:36000", false, nullptr, false}, {"203.0.113.9:36000", false, nullptr, false},
       false, "hub", false},
      {"me on port 0", {"198.51.100.1", true, nullptr, false}, {"203.0.113.9:36000", false, nullptr, false}, false,
       "hub", false},
      {"me without address", {nullptr, false, nullptr, false}, {"203.0.113.9:36000", false, nullptr, false}, false,
       "hub", false},
      {"peer is a hub", {"198.51.100.1:36000", true, nullptr, false}, {"203.0.113.9:36000", false, nullptr, false},
       true, "hub", false},
      {"peer without hub", {"198.51.100.1:36000", true, nullptr, false}, {"203.0.113.9:36000", false, nullptr, false},
       false, "", false},
      // Behind one public address the local addresses count.
      {"same host, local reachable", {"198.51.100.1:36000", false, "192.168.1.2:36000", true},
       {"198.51.100.1:36001", true, "192.168.1.3:36000", false}, false, "hub", true},
      {"same host, peer's local reachable", {"198.51.100.1:36000", true, "192.168.1.2:36000", true},
       {"198.51.100.1:36001", false, "192.168.1.3:36000", true}, false, "hub", false},
  };
  auto make = [](const char* aPeer, const Side& aSide) {
    nsCOMPtr<ovHostInfoStructureMutable> host = new ovHostInfoStructureMutable(nullptr, nsCString(aPeer));
    if (aSide.global) host->SetGlobalAddress(Address(aSide.global, aSide.globalAccessible));
    if (aSide.local) host->SetLocalAddress(Address(aSide.local, aSide.localAccessible));
    return host;
  };
  ovCallbackConnectionMechanism* raw = new ovCallbackConnectionMechanism(mTimer);
  nsCOMPtr<ovIConnectionMechanism> mechanism = raw;
  for (const Case& c : cases) {
    nsCOMPtr<ovHostInfoStructureMutable> mine = make("me", c.mine);
    nsCOMPtr<ovHostInfoStructureMutable> theirs = make("bob", c.theirs);
    theirs->SetServerHost(c.serverHost ? PR_TRUE : PR_FALSE);
    theirs->SetRandevueServer(nsCString(c.hub));
    nsCOMPtr<ovIHostInfoStructure> mineView, theirView;
    mine->GetHostInfoStructure(getter_AddRefs(mineView));
    theirs->GetHostInfoStructure(getter_AddRefs(theirView));
    // Starts as the opposite of what is expected, so a call that returned without writing an
    // answer would fail the row.
    PRBool capable = !c.capable;
    ASSERT_EQ(mechanism->Capability(mineView, theirView, &capable), NS_OK) << c.name;
    EXPECT_EQ(bool(capable), c.capable) << c.name;
  }
  // Without this host's setup any peer that is no hub and has one will do.
  PRBool capable = PR_FALSE;
  EXPECT_EQ(mechanism->Capability(nullptr, Remote("bob", true, "hub"), &capable), NS_OK);
  EXPECT_TRUE(capable);
  EXPECT_EQ(mechanism->Capability(nullptr, nullptr, &capable), NS_ERROR_INVALID_ARG);
  nsCString name;
  mechanism->GetName(name);
  EXPECT_STREQ(name.get(), "callback");
}

// ---- at the hub ----

TEST_F(CallbackTest, HubAnswersARequestForAPeerWithoutTunnelWithStatus) {
  const size_t mark = LogMark();
  RawEnd* alice = Incoming("alice", "mux");
  // In a bencoded dictionary the keys stand in byte order, so the capital GIP and LIP come before
  // cmd and peer. The tests compare whole packets as text, and the order is part of what they
  // check.
  ASSERT_TRUE(alice->Send(kSignature + Packet("d3:GIP" + Str("198.51.100.1:36000") + "3:LIP" +
                                              Str("192.168.1.2:36000") + "3:cmd3:req4:peer4:davee")));
  // The number is NS_ERROR_NOT_AVAILABLE, 0x80040111, written as a signed 32-bit value: 2147746065
  // - 4294967296 = -2147221231.
  EXPECT_EQ(NextPacket(alice, false), "d3:cmd2:st2:rvi-2147221231ee");
  EXPECT_TRUE(ClosedWithNothing(alice));
  EXPECT_NE(LogAfter(mark).find("There is no connection with destination peer dave, callback server gives up"),
            std::string::npos);
}

TEST_F(CallbackTest, HubClosesRequestsItMustNotServe) {
  // Both peers have a tunnel, so a missing one cannot be the reason why a row is turned down.
  mPlan.tunnelPeers = {"dave", "alice"};
  struct Case {
    const char* name;
    const char* identity;
    std::string packet;
    const char* logged;
  };
  const Case cases[] = {
      {"own id", "alice", "d3:cmd3:req4:peer5:alicee", "!(sourcePeer == destPeer)"},
      {"nobody proved", nullptr, "d3:cmd3:req4:peer4:davee", "peerIdent"},
      {"stranger's listen", nullptr, "d3:cmd6:listene", "peerIdent"},
      {"stranger's fwd", nullptr, "d3:GIP9:127.0.0.13:LIP0:3:cmd3:fwd4:peer4:davee", "peerIdent"},
      {"req without peer", "alice", "d3:cmd3:reqe", "NS_ENSURE_TRUE(peer) failed"},
  };
  for (const Case& c : cases) {
    const size_t mark = LogMark();
    RawEnd* end = Incoming(c.identity, "mux");
    ASSERT_TRUE(end->Send(kSignature + Packet(c.packet))) << c.name;
    // These requests get no status packet, unlike one for a peer that merely has no tunnel. The
    // connection closes, and the log names the check that failed.
    EXPECT_TRUE(ClosedWithNothing(end)) << c.name;
    EXPECT_NE(LogAfter(mark).find(c.logged), std::string::npos) << c.name;
  }
  // A turned-down request must leave no trace: neither a channel to a destination nor a dial to
  // the address it carried.
  EXPECT_TRUE(Copy(&Plan::channelRequests).empty());
  EXPECT_TRUE(Copy(&Plan::dialled).empty());
}

TEST_F(CallbackTest, HubForwardsThroughTheTunnelAndCarriesTheFailureBack) {
  mPlan.tunnelPeers = {"dave"};
  struct Case {
    const char* name;
    std::string addresses;
    std::string forwarded;
  };
  const Case cases[] = {
      {"both addresses", "3:GIP" + Str("198.51.100.1:36000") + "3:LIP" + Str("192.168.1.2:36000"),
       "d3:GIP" + Str("198.51.100.1:36000") + "3:LIP" + Str("192.168.1.2:36000") + "3:cmd3:fwd4:peer5:alicee"},
      // Without "GIP" neither address goes on: D resolves S itself.
      {"no GIP", "3:LIP" + Str("192.168.1.2:36000"), "d3:GIP0:3:LIP0:3:cmd3:fwd4:peer5:alicee"},
      {"an empty GIP", "3:GIP0:3:LIP" + Str("192.168.1.2:36000"), "d3:GIP0:3:LIP0:3:cmd3:fwd4:peer5:alicee"},
  };
  // Goes up with the rows, because adopted entries stay in channelEnds as null and each row's
  // channel comes after them.
  size_t channel = 0;
  for (const Case& c : cases) {
    RawEnd* alice = Incoming("alice", "mux");
    ASSERT_TRUE(alice->Send(kSignature + Packet("d" + c.addresses + "3:cmd3:req4:peer4:davee")));
    RawEnd* dave = Adopt(&Plan::channelEnds, channel++);
    ASSERT_TRUE(dave) << c.name;
    // The hub opened this leg, so it sends the signature first. The forwarded packet names the
    // requester by the identity its connection proved, "alice", not by anything in the request.
    EXPECT_EQ(NextPacket(dave, true), c.forwarded) << c.name;
    // D could not dial S: its failure reaches S.
    ASSERT_TRUE(dave->Send(Packet("d3:cmd2:st2:rvi-2146697212ee")));
    // The destination's status comes back unchanged, digit for digit, and on this accepted leg
    // without a signature. The requester's connection closes after it.
    EXPECT_EQ(NextPacket(alice, false), "d3:cmd2:st2:rvi-2146697212ee") << c.name;
    EXPECT_TRUE(ClosedWithNothing(alice)) << c.name;
  }
}

TEST_F(CallbackTest, AChannelArrivingAfterTheRequesterLeftIsClosedUnused) {
  mPlan.tunnelPeers = {"dave"};
  mPlan.holdChannels = true;
  RawEnd* alice = Incoming("alice", "mux");
  ASSERT_TRUE(alice->Send(kSignature + Packet("d3:GIP9:127.0.0.13:cmd3:req4:peer4:davee")));
  // The hub must have asked for the channel before the requester hangs up; otherwise the test
  // would check an abandoned request instead of a late channel.
  ASSERT_TRUE(Wait([&] { return Copy(&Plan::channelRequests).size() == 1; }));
  // S goes away while H waits for D's channel.
  mEnds.clear();
  // Gives the hub time to notice the closed connection before the channel arrives.
  Settle();
  nsCOMPtr<ovIConnectionMechanismListener> held;
  {
    std::lock_guard<std::mutex> guard(mPlan.lock);
    ASSERT_EQ(mPlan.heldChannels.size(), 1u);
    held = mPlan.heldChannels[0];
  }
  // Called with the plan's lock released, since Answer takes it to file the new far end.
  ASSERT_EQ(TunnelDouble::Answer(held), NS_OK);
  RawEnd* dave = Adopt(&Plan::channelEnds, 0);
  ASSERT_TRUE(dave);
  // Not even the signature may be written, so the destination never hears of a request whose
  // sender has gone.
  EXPECT_TRUE(ClosedWithNothing(dave));
}

// ---- at the destination ----

TEST_F(CallbackTest, DestinationDialsTheRequesterAndHandsTheConnectionToItsPort) {
  SetThisHost("hub", "10.0.0.9:36000", nullptr);
  const size_t mark = LogMark();
  RawEnd* hub = Incoming("hub", "mux");
  ASSERT_TRUE(hub->Send(kSignature + Packet("d3:GIP" + Str("198.51.100.1:36000") + "3:LIP" +
                                            Str("192.168.1.2:36000") + "3:cmd3:fwd4:peer5:alicee")));
  RawEnd* alice = Adopt(&Plan::dialledEnds, 0);
  ASSERT_TRUE(alice);
  // Both addresses from the forwarded packet reach the direct mechanism, the global one marked
  // accessible although the packet carries no such flag.
  EXPECT_EQ(Copy(&Plan::dialled), std::vector<std::string>{"198.51.100.1:36000|192.168.1.2:36000"});
  EXPECT_EQ(NextPacket(alice, true), "d3:cmd4:conne");
  // The acknowledgement and the next protocol's first bytes go out in one send. The callback must
  // take its own packet and leave the rest for the shared port, or AfterCallback would never
  // recognise "@test/after".
  ASSERT_TRUE(alice->Send(Packet("d3:cmd3:acke") + "@test/after"));
  ASSERT_TRUE(Wait([&] { return mAfter->Fashions().size() == 1; }));
  EXPECT_EQ(mAfter->Fashions()[0], "callback");
  // The "fwd" leg is done: H's channel closes without a status.
  EXPECT_TRUE(ClosedWithNothing(hub));
  EXPECT_NE(LogAfter(mark).find("Peer alice asking for callback to 198.51.100.1:36000/192.168.1.2:36000"),
            std::string::npos);
}

TEST_F(CallbackTest, DestinationResolvesTheRequesterWhenNoAddressCame) {
  SetThisHost("hub", nullptr, nullptr);
  const size_t mark = LogMark();
  RawEnd* hub = Incoming("hub", "mux");
  ASSERT_TRUE(hub->Send(kSignature + Packet("d3:GIP0:3:LIP0:3:cmd3:fwd4:peer5:alicee")));
  RawEnd* alice = Adopt(&Plan::dialledEnds, 0);
  ASSERT_TRUE(alice);
  // One lookup, and for the requester rather than the hub. The double answers with an address that
  // is not accessible, so the dial logged without "(inaccessible)" shows that the flag was set in
  // between.
  EXPECT_EQ(Copy(&Plan::resolved), std::vector<std::string>{"alice"});
  // The hub's answer, marked reachable for the dial.
  EXPECT_EQ(Copy(&Plan::dialled), std::vector<std::string>{"203.0.113.7:36010|"});
  EXPECT_EQ(NextPacket(alice, true), "d3:cmd4:conne");
  EXPECT_NE(LogAfter(mark).find("Peer alice asking for callback, resolving network info"), std::string::npos);
}

TEST_F(CallbackTest, DestinationTakesForwardsOnlyFromItsOwnHub) {
  SetThisHost("hub", "10.0.0.9:36000", nullptr);
  struct Case {
    const char* name;
    const char* identity;
    const char* fashion;
  };
  // Identity and fashion must both fit: a peer other than the hub fails even through a tunnel, and
  // the hub itself fails on a direct connection.
  const Case cases[] = {
      {"another peer's tunnel", "mallory", "mux"},
      {"the hub, but not through its tunnel", "hub", "direct"},
      {"nobody proved", nullptr, "mux"},
  };
  for (const Case& c : cases) {
    RawEnd* end = Incoming(c.identity, c.fashion);
    ASSERT_TRUE(end->Send(kSignature + Packet("d3:GIP" + Str("127.0.0.1:22") + "3:LIP" + Str("127.0.0.1:22") +
                                              "3:cmd3:fwd4:peer5:alicee")))
        << c.name;
    EXPECT_TRUE(ClosedWithNothing(end)) << c.name;
  }
  // Checked after all rows: a forward from the wrong sender must cause neither a dial to the
  // address it names nor a lookup of the requester.
  EXPECT_TRUE(Copy(&Plan::dialled).empty());
  EXPECT_TRUE(Copy(&Plan::resolved).empty());
}

// The hub gives up while bob is still dialling: the connection that comes
// afterwards is closed without a word to alice.
TEST_F(CallbackTest, ADialEndingAfterTheHubLeftIsClosedUnused) {
  SetThisHost("hub", nullptr, nullptr);
  mPlan.holdDials = true;
  RawEnd* hub = Incoming("hub", "mux");
  ASSERT_TRUE(hub->Send(kSignature + Packet("d3:GIP" + Str("198.51.100.1:36000") + "3:LIP" +
                                            Str("192.168.1.2:36000") + "3:cmd3:fwd4:peer5:alicee")));
  // The dial has to be under way before the hub's end is closed, or the test would not reach the
  // case it is about.
  ASSERT_TRUE(Wait([&] { return Copy(&Plan::dialled).size() == 1; }));
  mEnds.clear();
  Settle();
  nsCOMPtr<ovIConnectionMechanismListener> held;
  {
    std::lock_guard<std::mutex> guard(mPlan.lock);
    ASSERT_EQ(mPlan.heldDials.size(), 1u);
    held = mPlan.heldDials[0];
  }
  PRFileDesc* other = nullptr;
  nsCOMPtr<ovtest::LoopbackSocket> mine = ovtest::NewWrappedTcpPair(&other);
  // The late connection proves the right peer, so a wrong identity cannot be why it is closed.
  mine->SetPeerIdentification(Ident("alice"));
  // Held on the stack because mEnds was cleared above; it closes its descriptor when the test
  // returns.
  RawEnd alice(other);
  ASSERT_EQ(held->OnMechanismResult(nullptr, NS_OK, mine), NS_OK);
  EXPECT_TRUE(ClosedWithNothing(&alice));
}

TEST_F(CallbackTest, DestinationThatCannotDialSendsTheFailureToTheHub) {
  SetThisHost("hub", nullptr, nullptr);
  mPlan.refuseDial = true;
  RawEnd* hub = Incoming("hub", "mux");
  ASSERT_TRUE(hub->Send(kSignature + Packet("d3:GIP" + Str("198.51.100.1:36000") + "3:LIP" +
                                            Str("192.168.1.2:36000") + "3:cmd3:fwd4:peer5:alicee")));
  // The failure of the dial goes back as a signed decimal number on the leg the forward came in
  // on. That leg was accepted, so no signature comes first.
  EXPECT_EQ(NextPacket(hub, false), "d3:cmd2:st2:rvi" + std::to_string(PRInt32(NS_ERROR_CONNECTION_REFUSED)) + "ee");
  EXPECT_TRUE(ClosedWithNothing(hub));
}

// ---- at the requester ----

TEST_F(CallbackTest, RequesterGetsTheConnectionTheDestinationDialled) {
  SetThisHost(nullptr, "198.51.100.1:36000", "192.168.1.2:36000");
  nsCOMPtr<ovIConnectionMechanism> mechanism = new ovCallbackConnectionMechanism(mTimer);
  nsRefPtr<Listener> listener = new Listener();
  nsRefPtr<Configurator> configurator = new Configurator();
  ASSERT_EQ(mechanism->Connect(mContext, nullptr, Remote("bob", true, "hub"),
                               static_cast<ovISocketConfigurator*>(configurator), 0, listener),
            NS_OK);
  // The hub is reached through its tunnel and never by another mechanism. The manager double logs
  // peer and mechanism in one entry, so the comparison covers both.
  EXPECT_EQ(Copy(&Plan::connects), std::vector<std::string>{"hub/mux"});
  EXPECT_EQ(Copy(&Plan::edited), std::vector<std::string>{"hub"});
  {
    std::lock_guard<std::mutex> guard(mPlan.lock);
    nsCOMPtr<ovIHostInfoStructure> hub;
    // The mechanism must have marked the hub as a server host in the structure it got from
    // EditHostInfoStructure, which the double kept for this check.
    mPlan.editedHosts[0]->GetHostInfoStructure(getter_AddRefs(hub));
    PRBool serverHost = PR_FALSE;
    hub->GetServerHost(&serverHost);
    EXPECT_TRUE(serverHost);
  }
  RawEnd* hub = Adopt(&Plan::managerEnds, 0);
  ASSERT_TRUE(hub);
  EXPECT_EQ(NextPacket(hub, true), "d3:GIP" + Str("198.51.100.1:36000") + "3:LIP" + Str("192.168.1.2:36000") +
                                       "3:cmd3:req4:peer3:bobe");
  EXPECT_EQ(mTimer->Armed(), 1);

  // A second attempt while this one waits.
  nsRefPtr<Listener> second = new Listener();
  // Only one attempt for each peer can be pending. The refusal is the return value alone; the
  // second listener must hear nothing, as the last line of the test checks.
  EXPECT_EQ(NewMechanism()->Connect(mContext, nullptr, Remote("bob", true, "hub"), nullptr, 0, second),
            NS_ERROR_IN_PROGRESS);

  RawEnd* bob = Incoming("bob");
  ASSERT_TRUE(bob->Send(kSignature + Packet("d3:cmd4:conne")));
  // The requester acknowledges before it hands the connection over, so the caller's own bytes can
  // never come ahead of this packet.
  EXPECT_EQ(NextPacket(bob, false), "d3:cmd3:acke");
  ASSERT_TRUE(Wait([&] { return listener->mCalls.load() == 1; }));
  {
    // The lock is held only for these checks and released before the next Wait, whose events might
    // call the listener again.
    std::lock_guard<std::mutex> guard(listener->mMutex);
    EXPECT_EQ(listener->mStatus, NS_OK);
    ASSERT_TRUE(listener->mWrapper);
    // The result names the very mechanism that Connect was called on, not a copy.
    EXPECT_EQ(listener->mMechanism, mechanism);
    nsCString fashion, relay;
    listener->mWrapper->GetConnectionFashion(fashion);
    listener->mWrapper->GetRelayHostname(relay);
    EXPECT_STREQ(fashion.get(), "callback");
    EXPECT_STREQ(relay.get(), "hub");
    // The connection is the caller's now and still carries bytes.
    PRUint32 written = 0;
    EXPECT_EQ(listener->mWrapper->Write("<stream", 7, &written), NS_OK);
  }
  EXPECT_EQ(configurator->mCalls.load(), 1);
  EXPECT_EQ(mTimer->Armed(), 0);
  EXPECT_FALSE(mService->IsPending(NS_LITERAL_CSTRING("bob")));
  Wait([&] {
    bob->Poll();
    return bob->Pending().size() >= 7;
  });
  EXPECT_EQ(bob->Pending(), "<stream");
  // Leaves time for a second result to come, so the two counts below show that none does.
  Settle();
  EXPECT_EQ(listener->mCalls.load(), 1);
  EXPECT_EQ(second->mCalls.load(), 0);
}

// The first request's hub leg stays open after its connection came; what
// it hears later (the forward leg's end, as "st") belongs to no request,
// not to the next one for the same peer.
TEST_F(CallbackTest, ALateStatusOfADoneRequestLeavesTheNextOneAlone) {
  nsRefPtr<Configurator> configurator = new Configurator();
  nsISupports* configure = static_cast<ovISocketConfigurator*>(configurator);
  nsRefPtr<Listener> first = new Listener();
  RawEnd* firstHub = Request(NewMechanism(), first, configure);
  ASSERT_TRUE(firstHub);
  RawEnd* bob = Incoming("bob");
  ASSERT_TRUE(bob->Send(kSignature + Packet("d3:cmd4:conne")));
  EXPECT_EQ(NextPacket(bob, false), "d3:cmd3:acke");
  ASSERT_TRUE(Wait([&] { return first->mCalls.load() == 1; }));
  EXPECT_EQ(first->mStatus, NS_OK);

  nsRefPtr<Listener> second = new Listener();
  // Works only because the first attempt is no longer pending; otherwise Connect would give
  // NS_ERROR_IN_PROGRESS and Request would report it.
  RawEnd* secondHub = Request(NewMechanism(), second, configure);
  ASSERT_TRUE(secondHub);
  ASSERT_TRUE(firstHub->Send(Packet("d3:cmd2:st2:rvi-2141192190ee")));
  // Waiting for the old leg to close proves that the status was read, so the checks below do not
  // pass just because it had not arrived yet.
  EXPECT_TRUE(ClosedWithNothing(firstHub));
  Settle();
  EXPECT_EQ(second->mCalls.load(), 0);
  EXPECT_TRUE(mService->IsPending(NS_LITERAL_CSTRING("bob")));
  RawEnd* bobAgain = Incoming("bob");
  ASSERT_TRUE(bobAgain->Send(kSignature + Packet("d3:cmd4:conne")));
  EXPECT_EQ(NextPacket(bobAgain, false), "d3:cmd3:acke");
  ASSERT_TRUE(Wait([&] { return second->mCalls.load() == 1; }));
  EXPECT_EQ(second->mStatus, NS_OK);
  EXPECT_EQ(first->mCalls.load(), 1);
}

TEST_F(CallbackTest, TimeOutEndsTheAttemptAndALateConnectionIsNotDelivered) {
  nsCOMPtr<ovIConnectionMechanism> mechanism = NewMechanism();
  nsRefPtr<Listener> listener = new Listener();
  ASSERT_TRUE(Request(mechanism, listener));
  // One millisecond before the bound nothing may happen; the further step of 1 reaches the due
  // time exactly and ends the attempt.
  mTimer->Advance(ovCallbackConnectionMechanism::kTimeout - 1);
  Settle();
  EXPECT_EQ(listener->mCalls.load(), 0);
  mTimer->Advance(1);
  ASSERT_TRUE(Wait([&] { return listener->mCalls.load() == 1; }));
  EXPECT_EQ(listener->mStatus, NS_ERROR_NET_TIMEOUT);
  EXPECT_FALSE(listener->mWrapper);
  RawEnd* bob = Incoming("bob");
  ASSERT_TRUE(bob->Send(kSignature + Packet("d3:cmd4:conne")));
  // The late connection is still acknowledged, but no attempt is left to take it, so it is closed
  // and the listener's count stays at 1.
  EXPECT_EQ(NextPacket(bob, false), "d3:cmd3:acke");
  EXPECT_TRUE(ClosedWithNothing(bob));
  EXPECT_EQ(listener->mCalls.load(), 1);
  // A new attempt may start.
  nsRefPtr<Listener> again = new Listener();
  EXPECT_EQ(NewMechanism()->Connect(mContext, nullptr, Remote("bob", true, "hub"), nullptr, 0, again), NS_OK);
}

TEST_F(CallbackTest, StatusFromTheHubEndsTheAttemptAtOnce) {
  struct Case {
    std::string packet;
    nsresult status;
  };
  // The numbers are nsresult values as signed 32-bit integers; -2147467259 is 0x80004005,
  // NS_ERROR_FAILURE. A packet without "rv", or with 0 in it, must not end the attempt as a
  // success.
  const Case cases[] = {
      {"d3:cmd2:st2:rvi-2147221231ee", NS_ERROR_NOT_AVAILABLE},
      {"d3:cmd2:st2:rvi-2147467259ee", NS_ERROR_FAILURE},
      // Only failures are sent; anything else is one too.
      {"d3:cmd2:ste", NS_ERROR_FAILURE},
      {"d3:cmd2:st2:rvi0ee", NS_ERROR_FAILURE},
  };
  for (const Case& c : cases) {
    nsRefPtr<Listener> listener = new Listener();
    RawEnd* hub = Request(NewMechanism(), listener);
    ASSERT_TRUE(hub) << c.packet;
    ASSERT_TRUE(hub->Send(Packet(c.packet))) << c.packet;
    ASSERT_TRUE(Wait([&] { return listener->mCalls.load() == 1; })) << c.packet;
    EXPECT_EQ(listener->mStatus, c.status) << c.packet;
    EXPECT_EQ(mTimer->Armed(), 0) << c.packet;
    // The next row depends on this too: it asks for the same peer and could not start while this
    // attempt was still pending.
    EXPECT_FALSE(mService->IsPending(NS_LITERAL_CSTRING("bob"))) << c.packet;
  }
}

TEST_F(CallbackTest, RequestsThatCannotStart) {
  // One listener serves every call, because a request that cannot start reports through its return
  // value and must never call it. The last check confirms the count is still 0.
  nsRefPtr<Listener> listener = new Listener();
  // Nobody can name the peer.
  EXPECT_EQ(NewMechanism()->Connect(mContext, nullptr, Remote("nobody", false, "hub"), nullptr, 0, listener),
            NS_ERROR_NOT_AVAILABLE);
  // No hub to ask.
  EXPECT_EQ(NewMechanism()->Connect(mContext, nullptr, Remote("bob", true, nullptr), nullptr, 0, listener),
            OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE);
  // Both requests fail before the hub is contacted, so the connection manager was never asked for
  // a connection.
  EXPECT_TRUE(Copy(&Plan::connects).empty());
  // The bound cannot be armed: nothing is left pending for the peer.
  mTimer->mRefuse = true;
  EXPECT_EQ(NewMechanism()->Connect(mContext, nullptr, Remote("bob", true, "hub"), nullptr, 0, listener),
            OV_ERROR_QUEUE_FULL);
  EXPECT_FALSE(mService->IsPending(NS_LITERAL_CSTRING("bob")));
  mTimer->mRefuse = false;
  // The same request succeeds once the timer accepts entries again, so the failed one left nothing
  // in its way.
  EXPECT_EQ(NewMechanism()->Connect(mContext, nullptr, Remote("bob", true, "hub"), nullptr, 0, listener), NS_OK);
  Settle();
  EXPECT_EQ(listener->mCalls.load(), 0);
}

TEST_F(CallbackTest, AConnectionThatCannotBeConfiguredIsClosedAndReportedAsNone) {
  nsRefPtr<Listener> listener = new Listener();
  nsRefPtr<Configurator> configurator = new Configurator(OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED);
  ASSERT_TRUE(Request(NewMechanism(), listener, static_cast<ovISocketConfigurator*>(configurator)));
  RawEnd* bob = Incoming("bob");
  ASSERT_TRUE(bob->Send(kSignature + Packet("d3:cmd4:conne")));
  // The acknowledgement goes out before the configurator runs, so bob sees it even though the
  // connection is then given up.
  EXPECT_EQ(NextPacket(bob, false), "d3:cmd3:acke");
  ASSERT_TRUE(Wait([&] { return listener->mCalls.load() == 1; }));
  // The listener gets the configurator's own error and no wrapper, so a caller cannot use a
  // connection that was not set up.
  EXPECT_EQ(listener->mStatus, OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED);
  EXPECT_FALSE(listener->mWrapper);
  EXPECT_TRUE(ClosedWithNothing(bob));
}

TEST_F(CallbackTest, AConnFromAStrangerIsClosed) {
  nsRefPtr<Listener> listener = new Listener();
  ASSERT_TRUE(Request(NewMechanism(), listener));
  RawEnd* stranger = Incoming(nullptr);
  ASSERT_TRUE(stranger->Send(kSignature + Packet("d3:cmd4:conne")));
  // No acknowledgement is sent: the service finds the waiting attempt by the proven identity, and
  // this connection has none.
  EXPECT_TRUE(ClosedWithNothing(stranger));
  Settle();
  EXPECT_EQ(listener->mCalls.load(), 0);
  // The stranger must not use up the attempt. It stays pending, so a connection from the real bob
  // can still complete it.
  EXPECT_TRUE(mService->IsPending(NS_LITERAL_CSTRING("bob")));
}

}  // namespace
