#include "stun/discovery/ovStunDiscovery.h"

#include <prnetdb.h>

#include <cstring>

#include "core/static/ovInstanceHelpers.h"
#include "nsIEventQueueService.h"
#include "nsIProxyObjectManager.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovINetStateCallback.h"
#include "ovINetStateService.h"
#include "ovINetworkContext.h"
#include "ovLog.h"
#include "stun/protocol/ovStunRawMsg.h"

#define OV_LOG_MODULE "stun"

NS_PROXY_INTERFACE(ovINetStateCallback)
  NS_PROXY_METHOD(OnDiscover, (nsresult aStatus), (aStatus))
NS_PROXY_INTERFACE_END

namespace {

constexpr uint32_t kChangeNone = 0;
// The two values combine to 0x60000006, which StartTest uses for tests 21 and 22; test 3 uses the
// second value by itself.
constexpr uint32_t kChangeBoth = 0x20000002 | 0x40000004;
constexpr uint32_t kChangeSecond = 0x40000004;
constexpr uint32_t kReadSize = 384;
constexpr uint32_t kLoggedBytes = 64;

const char* TestName(int32_t aTest) {
  switch (aTest) {
    case 1: return "Test I";
    case 21: case 22: return "Test II";
    case 12: return "Test I'";
    case 3: return "Test III";
    default: return "Test ?";
  }
}

nsCString AddressText(const PRNetAddr& aAddress) {
  char text[64] = {};
  if (PR_NetAddrToString(&aAddress, text, sizeof(text)) != PR_SUCCESS) return nsCString("?");
  nsCString result(text);
  result.Append(':');
  result.AppendInt(PR_ntohs(aAddress.inet.port));
  return result;
}

// Gives -1 for a null address or one that leaves the port unset, which Start then refuses with its
// outPort > 0 check.
PRInt32 PortOf(ovIIPAddress* aAddress) {
  PRInt32 port = -1;
  if (aAddress) aAddress->GetPort(&port);
  return port;
}

}  // namespace

ovStunDiscovery::ovStunDiscovery(std::unique_ptr<ovStunNetwork> aNetwork) : mNetwork(std::move(aNetwork)) {}

// Run looks at mCancelled once per loop, so the join waits for about one 50 ms poll plus the
// closing work. The socket may go only after the join, because the thread polls it until then.
ovStunDiscovery::~ovStunDiscovery() {
  mCancelled = true;
  if (mThread && PR_JoinThread(mThread) != PR_SUCCESS)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Join of %08lx failed, result 0x%08x", (unsigned long)(uintptr_t)mThread, unsigned(PR_GetError()));
  mSocket.reset();
}

// Does all the setup on the calling thread and creates the discovery thread last, so an error
// return means that no callback will follow. An object serves one run: a second Start after the
// thread was created is refused.
nsresult ovStunDiscovery::Start(const std::vector<nsCString>& aServerNames, ovINetStateCallback* aCallback,
                                ovINetworkContext* aContext, uint32_t aMaxSeconds, bool aPlainTypes) {
  NS_ENSURE_TRUE_LOGGED(aCallback, "aCallback", NS_ERROR_INVALID_POINTER);
  NS_ENSURE_TRUE_LOGGED(aContext, "pContext", NS_ERROR_INVALID_POINTER);
  NS_ENSURE_TRUE_LOGGED(aServerNames.size() >= 1, "(serverNames.Count()) >= 1", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(!mThread && mNetwork, NS_ERROR_ALREADY_INITIALIZED);
  mContext = aContext;
  mPlainTypes = aPlainTypes;
  nsresult rv = mTransactions.Init();
  NS_ENSURE_SUCCESS(rv, rv);
  mMaxRunTime = aMaxSeconds ? aMaxSeconds * 1000 : 4 * kTransactionLife + 1000;

  mSocket = mNetwork->CreateSocket();
  NS_ENSURE_TRUE_LOGGED(mSocket, "mSocket", NS_ERROR_OUT_OF_MEMORY);

  // The port of the host's known UDP address is preferred, then that of its local address, and
  // 35000 is the fallback when neither is there.
  PRInt32 outPort = kDefaultOutPort;
  nsCOMPtr<ovIHostInfoStructure> setup;
  aContext->GetThisHostSetup(getter_AddRefs(setup));
  if (setup) {
    nsCOMPtr<ovIIPAddress> udp, tcp;
    if (NS_SUCCEEDED(setup->GetLocalUDPAddress(getter_AddRefs(udp))) && udp) {
      outPort = PortOf(udp);
    } else if (NS_SUCCEEDED(setup->GetLocalAddress(getter_AddRefs(tcp))) && tcp) {
      outPort = PortOf(tcp);
    }
  }
  NS_ENSURE_TRUE_LOGGED(outPort > 0, "ovelandiOutPort > 0", NS_ERROR_UNEXPECTED);

  for (const nsCString& name : aServerNames) {
    Server server;
    memset(&server.mPrimary, 0, sizeof(server.mPrimary));
    // A name that does not resolve is skipped, so later names still get their chance; Start fails
    // below only when none resolved.
    if (!mNetwork->Resolve(name.get(), &server.mPrimary)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "unable to resolve %s", name.get());
      continue;
    }
    server.mPrimary.inet.port = PR_htons(kServerPort);
    server.mAlternate = server.mPrimary;
    // The first server that yields a local address settles mLocal for the whole run. Its port
    // belongs to the probing socket, which is why Bind sets its own port and later code uses
    // mBoundPort.
    if (!mLocalKnown) mLocalKnown = mNetwork->LocalAddressTowards(server.mPrimary, &mLocal);
    mServers.push_back(std::move(server));
    // This only queues the request in the server's mWaiting slot. The first SendWaiting on the
    // discovery thread sends it, after the socket is bound.
    rv = StartTest(uint32_t(mServers.size() - 1), 1);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  NS_ENSURE_TRUE_LOGGED(!mServers.empty(), "mServersCount > 0", CLASS_E_CLASSNOTAVAILABLE);

  rv = Bind(outPort);
  NS_ENSURE_SUCCESS(rv, rv);

  // The proxy has to be asynchronous. The service joins the discovery thread inside OnDiscover, so
  // a thread waiting for that call to return would deadlock with it.
  rv = NS_GetProxyForObject(NS_CURRENT_EVENTQ, NS_GET_IID(ovINetStateCallback), aCallback,
                            PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(mCallback));
  NS_ENSURE_SUCCESS(rv, rv);
  // The thread gets a plain pointer and holds no reference. The object outlives it because the
  // destructor joins the thread.
  mThread = PR_CreateThread(PR_USER_THREAD, &ovStunDiscovery::ThreadMain, this, PR_PRIORITY_NORMAL,
                            PR_GLOBAL_THREAD, PR_JOINABLE_THREAD, 65536);
  NS_ENSURE_TRUE_LOGGED(mThread, "mThread", NS_ERROR_OUT_OF_MEMORY);
  return NS_OK;
}

// Walks down from aOutPort while ports are taken. From 35000 it tries 35000, 34999 and so on to
// 34991, ten ports in all; any error other than an address in use ends the search at once.
nsresult ovStunDiscovery::Bind(PRInt32 aOutPort) {
  PRNetAddr address;
  if (mLocalKnown) {
    address = mLocal;
  } else {
    PR_SetNetAddr(PR_IpAddrAny, PR_AF_INET, 0, &address);
  }
  for (PRInt32 port = aOutPort; port >= kLowestOutPort; --port) {
    address.inet.port = PR_htons(PRUint16(port));
    PRErrorCode error = mSocket->Bind(address);
    if (error == 0) {
      mBoundPort = port;
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "STUN binds to port %d", int(port));
      return NS_OK;
    }
    if (error != PR_ADDRESS_IN_USE_ERROR) break;
  }
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "unable to bind the STUN socket");
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Queues a test rather than sending it, and counts it in mLiveTransactions, which keeps Run going.
// Only Test I' (12) is addressed to mAlternate; the other tests go to mPrimary.
nsresult ovStunDiscovery::StartTest(uint32_t aServer, int32_t aTest) {
  uint32_t change = aTest == 21 || aTest == 22 ? kChangeBoth : aTest == 3 ? kChangeSecond : kChangeNone;
  ovStunClientTransaction* tx = nullptr;
  nsresult rv = mTransactions.Create(aServer, aTest, change, aTest == 12, mPlainTypes, &tx);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "%u:%d %p setting", unsigned(aServer), int(aTest), (void*)tx);
  mServers[aServer].mWaiting = tx;
  ++mLiveTransactions;
  return NS_OK;
}

// A failed send is counted and timed like a good one, so the transaction stays on its retry
// schedule and dies in the end instead of hanging.
bool ovStunDiscovery::Send(ovStunClientTransaction* aTx) {
  const Server& server = mServers[aTx->mServer];
  const PRNetAddr& to = aTx->mToAlternate ? server.mAlternate : server.mPrimary;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "%u:%d %p %s : sending to %s", unsigned(aTx->mServer), int(aTx->mTest),
              (void*)aTx, TestName(aTx->mTest), AddressText(to).get());
  if (aTx->mSendCount > 0 && mElapsed < aTx->mLastSend)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Assertion failed: mLastSendTime <= curTime, garbled time");
  bool sent = mSocket->SendTo(aTx->mRequest.data(), uint32_t(aTx->mRequest.size()), to);
  if (!sent) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Unable to send transaction data");
  aTx->mSendCount++;
  aTx->mLastSend = mElapsed;
  aTx->mState = ovStunClientTransaction::ePending;
  return sent;
}

void ovStunDiscovery::SendWaiting() {
  for (Server& server : mServers) {
    ovStunClientTransaction* tx = server.mWaiting;
    server.mWaiting = nullptr;
    if (tx) Send(tx);
  }
}

void ovStunDiscovery::ThreadMain(void* aSelf) {
  auto* self = static_cast<ovStunDiscovery*>(aSelf);
  PR_SetCurrentThreadName("ovelandi.stun");
  OV_LogNameThread("ovelandi.stun");
  nsresult status = self->Run();
  // The result is published before the callback is posted and whatever Run returned, so the caller
  // can read it once notified. A failure to publish is logged and leaves the status unchanged.
  nsresult rv = self->FillThisHostInfoStructure();
  if (NS_FAILED(rv)) OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "FillThisHostInfoStructure() failed with %x", unsigned(rv));
  if (NS_SUCCEEDED(status)) {
    // Nobody answered Test I: nothing was found, and the caller must know.
    bool answered = false;
    for (const Server& server : self->mServers) answered = answered || server.mAnswered == 1;
    if (!answered) status = NS_ERROR_NET_TIMEOUT;
  }
  self->mCallback->OnDiscover(status);
}

// mElapsed is a count of quiet polls, not a clock: it grows by 50 for each poll that times out and
// stands still while datagrams are handled. Retries, deaths and the run limit are all measured by
// it, so 240 quiet polls make 12000 ms.
nsresult ovStunDiscovery::Run() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "starting discovery, max time to run : %u sec, servers %d",
              unsigned(mMaxRunTime / 1000), int(mServers.size()));
  mElapsed = 0;
  bool sendWaiting = true;
  for (;;) {
    if (sendWaiting) SendWaiting();
    mTransactions.Sweep();
    // Whatever is still queued or pending is disposed with eEnd. React starts no follow-up test on
    // eEnd, so these two loops cannot create new work.
    if (mLiveTransactions == 0 || mElapsed >= mMaxRunTime || mCancelled) {
      for (Server& server : mServers) {
        ovStunClientTransaction* tx = server.mWaiting;
        if (!tx) continue;
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "%u:%d ending", unsigned(tx->mServer), int(tx->mTest));
        Dispose(tx, eEnd, "ending");
      }
      for (ovStunClientTransaction* tx : mTransactions.Pending()) {
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "%u:%d ending pending", unsigned(tx->mServer), int(tx->mTest));
        Dispose(tx, eEnd, "ending pending");
      }
      mTransactions.Sweep();
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "discovery ended, run time %d ms", int(mElapsed));
      return NS_OK;
    }
    int32_t polled = mSocket->Poll(kPollTick);
    if (polled < 0) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "PR_Poll bailed out");
      return NS_ERROR_FAILURE;
    }
    if (polled == 0) {
      mElapsed += kPollTick;
      mTransactions.Tick(
          mElapsed, [this](ovStunClientTransaction* aTx) { return Send(aTx); },
          [this](ovStunClientTransaction* aTx) { Dispose(aTx, eDeath, "dead transaction"); });
      // Follow-up tests leave after a quiet poll. When a datagram queued one, the loop first polls
      // again and drains what else has arrived before sending it.
      sendWaiting = true;
      continue;
    }
    HandleDatagram();
    sendWaiting = false;
  }
}

void ovStunDiscovery::HandleDatagram() {
  uint32_t available = mSocket->Available();
  uint32_t size = kReadSize;
  if (available > kReadSize)
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Allocating %u bytes for new raw message instead of available %u",
                unsigned(kReadSize), unsigned(available));
  ovStunRawMsg raw;
  // The buffer size is fixed, so a longer datagram is cut to 384 bytes before decoding.
  raw.Allocate(size);
  int32_t read = mSocket->Receive(raw.Data(), size);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Read %d, pending %d", int(read), int(available));
  if (read <= 0) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "No data received");
    return;
  }
  raw.Shrink(uint32_t(read));
  // A separate message reads the header first, since the transaction id is needed to find the
  // transaction whose mResponse takes the full decode.
  ovStunMsg header;
  if (!header.DecodeHeader(raw)) {
    nsCString text;
    uint32_t shown = raw.Size() < kLoggedBytes ? raw.Size() : kLoggedBytes;
    OV_BytesToString(raw.Data(), shown, text);
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Unable to create message header of %s%s", text.get(),
                   shown < raw.Size() ? "..." : "");
    return;
  }
  if (header.IsRequest()) return;
  ovStunClientTransaction* tx = mTransactions.FindPending(header.TransactionId());
  // Answers to transactions that are no longer pending end here, for instance the second of two
  // replies to a retried request.
  if (!tx) return;
  ovStunMsg& response = tx->mResponse;
  // The transaction is left pending when its answer cannot be parsed, so a later reply can still
  // complete it, or its retries run out.
  if (!response.DecodeHeader(raw) || !response.Decode(raw, false) ||
      (response.GetKind() != ovStunMsg::eBindingResponse && response.GetKind() != ovStunMsg::eBindingErrorResponse)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Unable to parse message");
    return;
  }
  tx->mState = ovStunClientTransaction::eAnswered;
  if (response.GetKind() == ovStunMsg::eBindingErrorResponse) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "%u:%d recieved error response", unsigned(tx->mServer), int(tx->mTest));
    // An error response counts as eEnd, the same event as being cut off at the end of the run, and
    // so leads to no further test.
    Dispose(tx, eEnd, "recieved");
    return;
  }
  Dispose(tx, eResponse, "recieved");
}

// The order matters. The slot is cleared before React, because React may put the follow-up test
// there. The live count drops after React: with one server it goes from 1 to 2 when the follow-up
// is queued and back to 1, so Run does not see 0 between two tests.
void ovStunDiscovery::Dispose(ovStunClientTransaction* aTx, Event aEvent, const char* aWhat) {
  if (aTx->mServer >= mServers.size()) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Assertion failed: 0 <= six && six < mServersCount, bad server ix");
    return;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "%u:%d %p %s : %s, disposing", unsigned(aTx->mServer), int(aTx->mTest),
              (void*)aTx, TestName(aTx->mTest), aWhat);
  mServers[aTx->mServer].mWaiting = nullptr;
  React(aTx, aEvent);
  aTx->mState = ovStunClientTransaction::eDisposed;
  if (mLiveTransactions == 0) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Assertion failed: mLiveTransactions > 0, unmatched counter of live transactions");
  } else {
    --mLiveTransactions;
  }
}

// Compares the mapped address with the socket's own, port included. Bound to 34999, a mapped port
// of 34999 with the same IP gives false, while 40000 gives true. Anything that is not IPv4 on both
// sides counts as different.
bool ovStunDiscovery::DiffersFromLocal(const ovStunAddressAttrib& aMapped) const {
  if (aMapped.Family() != 1 || mLocal.raw.family != PR_AF_INET) return true;
  return memcmp(aMapped.AddressBytes(), &mLocal.inet.ip, 4) != 0 || aMapped.Port() != PRUint16(mBoundPort);
}

void ovStunDiscovery::React(ovStunClientTransaction* aTx, Event aEvent) {
  Server& server = mServers[aTx->mServer];
  const ovStunAttribDesc* mappedDesc = ovStunAttribTypeRegistry::Get().Lookup(eMappedAddress);
  const ovStunAttribDesc* changedDesc = ovStunAttribTypeRegistry::Get().Lookup(eChangedAddress);
  auto mapped = [&]() { return static_cast<ovStunAddressAttrib*>(aTx->mResponse.GetAttrib(mappedDesc)); };
  auto follow = [&](int32_t aTest) {
    if (NS_FAILED(StartTest(aTx->mServer, aTest)))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "SetChangeReq(..) failed");
  };
  switch (aTx->mTest) {
    case 1:
      if (aEvent != eResponse) {
        server.mAnswered = 0;
        break;
      }
      server.mAnswered = 1;
      // The server takes references to these attributes because later tests and the final report
      // need them after Sweep has freed the transaction with its response.
      server.mMappedI = mapped();
      server.mChanged = static_cast<ovStunAddressAttrib*>(aTx->mResponse.GetAttrib(changedDesc));
      // A response without MAPPED-ADDRESS tells nothing about the path.
      if (!server.mMappedI) {
        server.mAnswered = 0;
        break;
      }
      // Without a local address there is nothing to compare, so the tests stop here. The server
      // still counts as answered and its mapped address is reported, but mNat remains
      // eUndetermined.
      if (mLocalKnown) {
        server.mDiffers = DiffersFromLocal(*server.mMappedI) ? 1 : 0;
        follow(server.mDiffers ? 21 : 22);
      }
      break;
    case 22:
      server.mNat = aEvent == eResponse ? eOpenInternet : eSymmetricFirewall;
      break;
    case 21:
      if (aEvent == eResponse) {
        server.mNat = eFullCone;
      } else if (aEvent == eEnd) {
        // Only a real death leads on to Test I'. An error response or the end of the run settles
        // for eSymmetricNat.
        server.mNat = eSymmetricNat;
      } else if (server.mChanged && server.mChanged->ToNetAddr(&server.mAlternate)) {
        follow(12);
      }
      break;
    case 12:
      if (aEvent == eDeath) {
        // Silence from the alternate address takes back the server's answered mark, so it is left
        // out of the report and cannot prevent the timeout status.
        server.mAnswered = 0;
      } else if (aEvent == eEnd || !mapped()) {
        server.mNat = eSymmetricNat;
      } else {
        server.mMappedIPrime = mapped();
        server.mTestIPrime = server.mMappedIPrime->Equals(*server.mMappedI) ? 0 : 1;
        if (server.mTestIPrime) {
          server.mNat = eSymmetricNat;
        } else {
          follow(3);
        }
      }
      break;
    case 3:
      server.mNat = aEvent == eResponse ? eRestrictedCone : ePortRestrictedCone;
      break;
    default:
      break;
  }
}

nsresult ovStunDiscovery::FillThisHostInfoStructure() {
  nsresult rv;
  nsCOMPtr<ovIHostInfoService> service = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHostInfoStructureMutable> his;
  rv = service->EditThisHostInfoStructure(PR_FALSE, getter_AddRefs(his));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(his, NS_ERROR_FAILURE);

  nsCOMPtr<ovIIPAddress> global;
  // The first answered server in list order supplies both the NAT type and the global address; the
  // results of later ones are not merged in.
  for (const Server& server : mServers) {
    if (server.mAnswered != 1) continue;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "NAT detected : %u", unsigned(server.mNat));
    his->SetNATType(PRUint16(server.mNat));
    ovStunAddressAttrib* candidate = server.mMappedI ? server.mMappedI.get() : server.mMappedIPrime.get();
    if (candidate) {
      PRNetAddr address;
      candidate->ToNetAddr(&address);
      rv = OV_CreateIPAddressFromNetAddr(&address, candidate->Port(), server.mNat == eOpenInternet,
                                         getter_AddRefs(global));
      NS_ENSURE_SUCCESS(rv, rv);
      his->SetGlobalUDPAddress(global);
      nsCString text;
      rv = global->ToString(text);
      if (NS_SUCCEEDED(rv)) {
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "discovered global UDP address : %s", text.get());
      } else {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "unable to get external UDP address, failed with %x", unsigned(rv));
      }
      break;
    }
    if (server.mNat >= eOpenInternet && server.mNat != eSymmetricFirewall) break;
  }
  if (mLocalKnown) {
    nsCOMPtr<ovIIPAddress> local;
    rv = OV_CreateIPAddressFromNetAddr(&mLocal, mBoundPort, PR_TRUE, getter_AddRefs(local));
    NS_ENSURE_SUCCESS(rv, rv);
    if (global) {
      PRBool accessible = PR_FALSE, equal = PR_FALSE;
      global->GetAccessible(&accessible);
      // Keeps the two records consistent when they name the same address. Behind a symmetric
      // firewall the mapped address equals the local one but was created with PR_FALSE, so the
      // local one, created with PR_TRUE, is marked down too.
      if (!accessible && NS_SUCCEEDED(global->Equals(local, &equal)) && equal) local->SetAccessible(PR_FALSE);
    }
    his->SetLocalUDPAddress(local);
    nsCString text;
    local->ToString(text);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "discovered local UDP address : %s", text.get());
  }
  return NS_OK;
}
