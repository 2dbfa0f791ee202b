/*
 * Carries out one exchange with the built-in hub: a query for hubs, an announcement of this host
 * or a release. The three public starters build the request and Start opens the connection;
 * OnSignatureSent then sends the packet, and OnPacketReceived reads the answer and closes the
 * connection. An exchange can end by answer, timeout or close. Whichever comes first under mLock
 * reports to the service and calls Forget, which clears mService, so later ends find nothing to
 * report. A release has no result to report.
 */
#include "network/core/src/ovHubInfoProtocolClient.h"

#include "network/core/src/ovHubInfoClientService.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIBencodedList.h"
#include "ovIBencodedListMutable.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovINetworkContext.h"
#include "ovISocketTransport.h"
#include "ovITimer.h"
#include "ovIUserCredentials.h"
#include "ovIUserNameUtil.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "hubinfo_client"

namespace {
const char kClientSignature[] = "@ovelandi/hub-info-client";
const char kServerSignature[] = "@ovelandi/hub-info-server";
const PRUint32 kTimeoutMs = 30000;
const PRInt32 kRetrySeconds = 1800;
// The periods a server may ask for: none that re-announces in a loop, none
// that stops announcing for good.
const PRInt32 kMinPeriodSeconds = 60;
const PRInt32 kMaxPeriodSeconds = 86400;

// Builds the part the three requests share: the action under A and the type under MT. Null stands
// for any failure, which the callers turn into NS_ERROR_OUT_OF_MEMORY.
nsCOMPtr<ovIBencodedDictionaryMutable> NewPacket(const char* aAction, PRInt32 aType) {
  nsCOMPtr<ovIBencodedDictionaryMutable> packet = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID);
  if (!packet) return nullptr;
  if (NS_FAILED(packet->SetString(nsCString("A"), nsCString(aAction))) ||
      NS_FAILED(packet->SetInt32(nsCString("MT"), aType)))
    return nullptr;
  return packet;
}

// Hubs live in the hubs' domain: a server answer naming anyone else must
// not rewrite, or mark as a hub, that peer's cached host information.
bool IsHubName(const nsCString& aName) {
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID);
  // A missing name utility or a name that does not parse also counts as "not a hub", so doubt
  // leads to refusal.
  return names && NS_SUCCEEDED(names->Parse(aName)) && NS_SUCCEEDED(names->IsInDomain(nsCString(OV_HUBS_DOMAIN)));
}
}  // namespace

NS_IMPL_ISUPPORTS(ovHubInfoProtocolClient, ovIBinaryPacketProtocolListener, ovITimerCallback)

ovHubInfoProtocolClient::ovHubInfoProtocolClient() = default;
ovHubInfoProtocolClient::~ovHubInfoProtocolClient() = default;

nsresult ovHubInfoProtocolClient::StartQuery(ovINetworkContext* aNetworkContext, ovHubInfoClientService* aService,
                                             ovIHubInfoListener* aCallback, PRInt32 aListIndex, PRInt32 aType,
                                             const std::vector<nsCString>& aExclude) {
  NS_ENSURE_TRUE(aCallback, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIBencodedDictionaryMutable> packet = NewPacket("Q", aType);
  NS_ENSURE_TRUE(packet, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = packet->SetInt32(nsCString("QT"), aListIndex);
  NS_ENSURE_SUCCESS(rv, rv);
  // With nothing to exclude, K is left out of the packet; no empty list is sent.
  if (!aExclude.empty()) {
    nsCOMPtr<ovIBencodedListMutable> list = do_CreateInstance(OV_BENCODEDLIST_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    for (const nsCString& hub : aExclude) {
      rv = list->AppendString(hub);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    nsCOMPtr<ovIBencodedList> readable = do_QueryInterface(list);
    rv = packet->SetList(nsCString("K"), readable);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  {
    ovMutexLock lock(mLock);
    // Stored before Start, because the index is needed to report the result, and callbacks may
    // come as soon as the connection is set up.
    mListIndex = aListIndex;
    mType = aType;
  }
  return Start(kQuery, aNetworkContext, aService, aCallback, packet);
}

nsresult ovHubInfoProtocolClient::StartAnnounce(ovINetworkContext* aNetworkContext, ovHubInfoClientService* aService,
                                                PRInt32 aType, PRUint32 aRelayCount, PRInt64 aUpSeconds) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "aNetworkContext", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIUserCredentials> credentials;
  nsresult rv = aNetworkContext->GetUserCredentials(getter_AddRefs(credentials));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(credentials, NS_ERROR_NOT_AVAILABLE);
  nsCString userId;
  rv = credentials->GetUserId(userId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionaryMutable> packet = NewPacket("N", aType);
  NS_ENSURE_TRUE(packet, NS_ERROR_OUT_OF_MEMORY);
  rv = packet->SetString(nsCString("N"), userId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->SetInt32(nsCString("C"), PRInt32(aRelayCount));
  NS_ENSURE_SUCCESS(rv, rv);
  // Whole minutes, rounded down: 3600 s is sent as 60 and 119 s as 1.
  rv = packet->SetInt32(nsCString("UP"), PRInt32(aUpSeconds / 60));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mType = aType;
  }
  // There is no listener: the outcome of an announcement shows in when the service announces next.
  return Start(kAnnounce, aNetworkContext, aService, nullptr, packet);
}

nsresult ovHubInfoProtocolClient::StartRelease(ovINetworkContext* aNetworkContext, ovHubInfoClientService* aService,
                                               PRInt32 aType) {
  nsCOMPtr<ovIBencodedDictionaryMutable> packet = NewPacket("R", aType);
  NS_ENSURE_TRUE(packet, NS_ERROR_OUT_OF_MEMORY);
  {
    ovMutexLock lock(mLock);
    mType = aType;
  }
  return Start(kRelease, aNetworkContext, aService, nullptr, packet);
}

nsresult ovHubInfoProtocolClient::Start(Kind aKind, ovINetworkContext* aNetworkContext,
                                        ovHubInfoClientService* aService, ovIHubInfoListener* aCallback,
                                        ovIBencodedDictionaryMutable* aPacket) {
  {
    ovMutexLock lock(mLock);
    // mInitialized marks a running exchange. Starting over it would replace the service and
    // listener that still wait for a result.
    NS_ENSURE_TRUE_LOGGED(!mInitialized, "!mInitialized", NS_ERROR_ALREADY_INITIALIZED);
  }
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "aNetworkContext", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aService, "aCallback", NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsISocketTransport> connection;
  nsresult rv = aNetworkContext->Connect(OV_BUILTIN_HUB_IDENTITY, nullptr, 0, nullptr, getter_AddRefs(connection));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISocketTransport> transport = do_QueryInterface(connection, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> reference;
  if (aKind == kRelease) {
    // Closing all connections waits for the release to leave.
    rv = aNetworkContext->GetConnectionReference(getter_AddRefs(reference));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  {
    ovMutexLock lock(mLock);
    // All state is in place before InitOutgoing, since the callbacks need it: OnSignatureSent
    // takes the packet, and OnClose needs mService to report.
    mPacketToSend = do_QueryInterface(aPacket);
    mKind = aKind;
    mService = aService;
    mCallback = aCallback;
    mProtocol = protocol;
    mConnectionReference = reference;
    mInitialized = true;
  }
  rv = protocol->InitOutgoing(transport, this, kClientSignature, kServerSignature);
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    // The caller learns of this failure from the return value. Finish would in addition call the
    // listener or plan a retry, so the state is cleared with Forget alone.
    Forget();
    mConnectionReference = nullptr;
    return rv;
  }
  // A release expects no answer, so it gets no timeout.
  if (aKind != kRelease) {
    nsCOMPtr<nsIEventQueue> queue;
    nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
    if (NS_SUCCEEDED(rv)) rv = aNetworkContext->GetEventQueue(getter_AddRefs(queue));
    nsCOMPtr<ovITimerHandle> handle;
    if (NS_SUCCEEDED(rv)) rv = timer->ScheduleOnTimer(kTimeoutMs, queue, this, getter_AddRefs(handle));
    ovMutexLock lock(mLock);
    // The exchange may already be over; then the timeout has nothing to end.
    if (NS_FAILED(rv)) {
      // The exchange goes on without a timeout. Returning this error would make the service's
      // OnTimer plan a retry although the exchange still runs and plans the next round itself.
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Cannot plan the exchange's timeout, result 0x%08x", unsigned(rv));
    } else if (mInitialized) {
      mTimeout = handle;
    } else if (handle) {
      handle->Cancel();
    }
  }
  return NS_OK;
}

// Clears the exchange; call with mLock held. mConnectionReference is left alone, because a release
// can be over here while its connection is still open; OnClose drops it.
void ovHubInfoProtocolClient::Forget() {
  if (mTimeout) mTimeout->Cancel();
  mTimeout = nullptr;
  mService = nullptr;
  mCallback = nullptr;
  mProtocol = nullptr;
  mPacketToSend = nullptr;
  mInitialized = false;
}

// Ends an exchange that got no usable answer; call with mLock held. A null mService means the end
// was already handled, so a second call does nothing. The service takes its own lock inside these
// calls, which fixes the order: this mLock first, then the service's.
void ovHubInfoProtocolClient::Finish(nsresult aStatus) {
  if (!mService) return;
  if (mKind == kQuery) {
    mService->QueryResult(aStatus, mListIndex, std::vector<nsCString>(), mCallback);
  } else if (mKind == kAnnounce) {
    // The status is not passed on: whatever went wrong, the next attempt comes after 1800 s, and
    // the service drops the request if announcing has stopped.
    mService->ScheduleAnnouncement(kRetrySeconds);
  }
  Forget();
}

NS_IMETHODIMP ovHubInfoProtocolClient::OnSignatureSent(ovIBinaryPacketProtocol* aProtocol) {
  nsCOMPtr<ovIBencodedDictionary> packet;
  {
    ovMutexLock lock(mLock);
    // Swapped out so that the packet is sent once, and without mLock held. It is also null when
    // the exchange ended before the signature was sent; the call then fails.
    packet.swap(mPacketToSend);
  }
  NS_ENSURE_TRUE_LOGGED(packet, "mPacketToSend", NS_ERROR_FAILURE);
  return aProtocol->SendPacket(packet);
}

NS_IMETHODIMP ovHubInfoProtocolClient::OnSignatureReceived(ovIBinaryPacketProtocol* aProtocol) {
  return aProtocol->StartReceiving();
}

NS_IMETHODIMP ovHubInfoProtocolClient::OnPacketReceived(ovIBinaryPacketProtocol* aProtocol,
                                                        ovIBencodedDictionary* aPacket) {
  NS_ENSURE_TRUE_LOGGED(aPacket, "aPacket", NS_ERROR_INVALID_ARG);
  Kind kind;
  {
    ovMutexLock lock(mLock);
    // The first packet stops the timeout, even if its content turns out to be unusable.
    if (mTimeout) mTimeout->Cancel();
    mTimeout = nullptr;
    kind = mKind;
    if (!mInitialized) {
      aProtocol->Close();
      return NS_OK;
    }
  }
  nsresult rv;
  if (kind == kQuery) {
    rv = HandleQueryAnswer(aPacket);
  } else if (kind == kAnnounce) {
    rv = HandleAnnounceAnswer(aPacket);
  } else {
    // An answer to a release lands here. Finish then just clears the state, as a release reports
    // nothing.
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Internal error: unexpected packet type");
    rv = NS_ERROR_UNEXPECTED;
  }
  // On success the handler has already reported and called Forget. A failing handler leaves both
  // to Finish, so either way there is one report.
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    Finish(rv);
  }
  aProtocol->Close();
  return NS_OK;
}

NS_IMETHODIMP ovHubInfoProtocolClient::OnPacketSent(ovIBinaryPacketProtocol*) { return NS_OK; }

NS_IMETHODIMP ovHubInfoProtocolClient::OnClose(ovIBinaryPacketProtocol*, nsresult aStatus) {
  // Declared before the lock and so destroyed after it: the connection reference is given up once
  // mLock is free.
  nsCOMPtr<nsISupports> reference;
  ovMutexLock lock(mLock);
  reference.swap(mConnectionReference);
  if (mTimeout) mTimeout->Cancel();
  mTimeout = nullptr;
  // After a handled answer or a timeout mService is null and this does nothing. Otherwise the
  // connection went away first, and the exchange ends here.
  Finish(aStatus);
  return NS_OK;
}

NS_IMETHODIMP ovHubInfoProtocolClient::OnTimer(const char*, nsISupports*) {
  nsCOMPtr<ovIBinaryPacketProtocol> protocol;
  {
    ovMutexLock lock(mLock);
    if (!mInitialized) return NS_OK;
    // This is the event now running, so it is dropped before Finish; Forget would otherwise cancel
    // it.
    mTimeout = nullptr;
    // Finish clears mProtocol, so a copy is needed to close the connection afterwards. The close
    // waits until mLock is free, because OnClose takes it.
    protocol = mProtocol;
    Finish(NS_ERROR_NET_TIMEOUT);
  }
  // The server stays silent: let the connection go too.
  if (protocol) protocol->Close();
  return NS_OK;
}

nsresult ovHubInfoProtocolClient::HandleQueryAnswer(ovIBencodedDictionary* aPacket) {
  PRInt32 result = 0;
  if (NS_FAILED(aPacket->GetInt32(nsCString("RV"), &result))) return OV_ERROR_NETWORK_BAD_HUB_INFO_ANSWER;
  // Failure codes have the top bit set, which makes them negative as PRInt32: 0x80004005 arrives
  // as -2147467259. Such a code is returned unchanged and becomes the query's status.
  if (result < 0) return nsresult(result);
  nsCOMPtr<ovIBencodedList> list;
  if (NS_FAILED(aPacket->GetList(nsCString("L"), getter_AddRefs(list))) || !list)
    return OV_ERROR_NETWORK_BAD_HUB_INFO_ANSWER;
  PRUint32 length = 0;
  if (NS_FAILED(list->GetLength(&length))) return OV_ERROR_NETWORK_BAD_HUB_INFO_ANSWER;
  nsresult rv;
  nsCOMPtr<ovIHostInfoService> hostInfo;
  std::vector<nsCString> hubs;
  for (PRUint32 i = 0; i < length; ++i) {
    nsCOMPtr<ovIBencodedDictionary> entry;
    nsCString name;
    // One malformed entry fails the whole answer, and the names gathered so far are dropped with
    // it. A readable name outside the hubs' domain is merely skipped.
    if (NS_FAILED(list->GetDictionary(PRInt32(i), getter_AddRefs(entry))) || !entry ||
        NS_FAILED(entry->GetString(nsCString("N"), name)))
      return OV_ERROR_NETWORK_BAD_HUB_INFO_ANSWER;
    if (!IsHubName(name)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Ignoring hub %s outside the hubs' domain", name.get());
      continue;
    }
    // Fetched at the first accepted name and reused for the rest, so an answer without accepted
    // names does not need the service.
    if (!hostInfo) {
      hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    PRUint32 type = 0;
    nsCOMPtr<ovIBencodedDictionary> his;
    bool hasHis = NS_SUCCEEDED(entry->GetValueType(nsCString("H"), &type));
    if (hasHis) {
      nsCOMPtr<ovIHostInfoStructureMutable> view;
      rv = hostInfo->EditHostInfoStructure(name.get(), getter_AddRefs(view));
      NS_ENSURE_SUCCESS(rv, rv);
      rv = entry->GetDictionary(nsCString("H"), getter_AddRefs(his));
      if (NS_SUCCEEDED(rv)) rv = view->Deserialize(his);
      if (NS_FAILED(rv)) {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Cannot deserialize his of %s, result is 0x%08x, deleting his",
                       name.get(), unsigned(rv));
        // Gives up the editor, and with it the lock it holds on the structure, before the host's
        // information is deleted.
        view = nullptr;
        hostInfo->DeleteHostInfoStructure(name.get());
        return OV_ERROR_NETWORK_BAD_HUB_INFO_ANSWER;
      }
      view->SetServerHost(PR_TRUE);
    } else {
      nsCOMPtr<ovIHostInfoStructure> cached;
      // A hub that comes without H and has no cached host information is left out of the result.
      if (NS_FAILED(hostInfo->GetCachedHostInfoStructure(name.get(), getter_AddRefs(cached))) || !cached) continue;
      // Through a view: concurrent writers of a cached structure must hold its lock.
      nsCOMPtr<ovIHostInfoStructureMutable> view;
      if (NS_SUCCEEDED(hostInfo->EditHostInfoStructure(name.get(), getter_AddRefs(view))) && view)
        view->SetServerHost(PR_TRUE);
    }
    hubs.push_back(name);
  }
  // Held over both the report and Forget, so a timeout or close on another thread cannot report in
  // between. hubs may be empty here; the listener then gets the hubs known before.
  ovMutexLock lock(mLock);
  // Only the first end of the exchange reports.
  if (mService) mService->QueryResult(nsresult(result), mListIndex, hubs, mCallback);
  Forget();
  return NS_OK;
}

nsresult ovHubInfoProtocolClient::HandleAnnounceAnswer(ovIBencodedDictionary* aPacket) {
  PRInt32 result = 0;
  nsresult rv = aPacket->GetInt32(nsCString("RV"), &result);
  NS_ENSURE_SUCCESS(rv, rv);
  if (result < 0) return nsresult(result);
  PRInt32 seconds = 0;
  rv = aPacket->GetInt32(nsCString("T"), &seconds);
  // An answer without a period counts as a failed announcement, so the caller's Finish falls back
  // on the 1800 s retry.
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Announce answer without the next period, result 0x%08x", unsigned(rv));
    return rv;
  }
  // The period is moved to the nearer bound: 10 s becomes 60 and 100000 s becomes 86400. Zero and
  // negative values become 60 as well, so they never reach ScheduleLocked, which would read a
  // negative delay as a request for its 1800 s default.
  if (seconds < kMinPeriodSeconds || seconds > kMaxPeriodSeconds) {
    PRInt32 bounded = seconds < kMinPeriodSeconds ? kMinPeriodSeconds : kMaxPeriodSeconds;
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Announce period %d s out of bounds, announcing after %d s", int(seconds),
                   int(bounded));
    seconds = bounded;
  }
  ovMutexLock lock(mLock);
  // A timeout or close may have ended the exchange while the packet was being read. mService is
  // then null, and the retry was already requested by Finish.
  if (mService) mService->ScheduleAnnouncement(seconds);
  Forget();
  return NS_OK;
}
