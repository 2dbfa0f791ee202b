/*
 * Runs one hub's query and store exchange over a single connection. Init connects and starts the
 * signature exchange, and once the hub's signature is in, packets are received and parsed one
 * after another. Requests leave as bencoded dictionaries and are counted, and an answer must match
 * such a count before it reaches the service or the listener. A good query answer is loaded into
 * the service's own structure, and the listener gets a snapshot of it. The listener, protocol and
 * counts are shared under mLock, which is released around calls into the protocol, the service and
 * the listener.
 */
#include "network/core/src/ovHostInfoServiceResolverClient.h"

#include "nsComponentManagerUtils.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovINetworkContext.h"
#include "ovISocketTransport.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "hostresolving"

namespace {
const char kClientSignature[] = "@ovelandi/his-resolver-client";
const char kServerSignature[] = "@ovelandi/his-resolver-server";
}  // namespace

NS_IMPL_ISUPPORTS(ovHostInfoServiceResolverClient, ovIHostInfoResolver, ovIBinaryPacketProtocolListener)

NS_IMETHODIMP ovHostInfoServiceResolverClient::GetDomain(char** aDomain) {
  NS_ENSURE_TRUE(aDomain, NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  // The flag decides, not mName: HandleClose leaves the old name in place. The caller owns the
  // copy and frees it with nsMemory.
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  *aDomain = static_cast<char*>(nsMemory::Clone(mName.get(), mName.Length() + 1));
  return *aDomain ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

// Refused while a connection is set up. It can be called again after a close or a failed
// InitOutgoing, since both clear the flag and the protocol.
NS_IMETHODIMP ovHostInfoServiceResolverClient::Init(const char* aResolverName, ovIHostInfoResolverListener* aCallback) {
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(!mInitialized && !mProtocol, "!mInitialized", NS_ERROR_ALREADY_INITIALIZED);
  }
  NS_ENSURE_TRUE(aCallback, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aResolverName && *aResolverName, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISocketTransport> connection;
  rv = context->Connect(aResolverName, nullptr, 0, nullptr, getter_AddRefs(connection));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISocketTransport> transport = do_QueryInterface(connection, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // Held before the exchange starts: a connection that fails at once
    // must still find whom to tell.
    ovMutexLock lock(mLock);
    mProtocol = protocol;
    mCallback = aCallback;
    mName.Assign(aResolverName);
    mInitialized = true;
  }
  // Called with mLock released, because callbacks such as OnClose take mLock themselves.
  rv = protocol->InitOutgoing(transport, this, kClientSignature, kServerSignature);
  // Puts the state back so that Init can be tried again. The caller learns of the failure from the
  // return value, and with mCallback dropped a later close finds nobody to tell.
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    mProtocol = nullptr;
    mCallback = nullptr;
    mInitialized = false;
    mName.Truncate();
    return rv;
  }
  return NS_OK;
}

// The local reference keeps the protocol alive through SendPacket even if Close clears mProtocol
// on another thread meanwhile.
nsresult ovHostInfoServiceResolverClient::Send(ovIBencodedDictionary* aPacket) {
  nsCOMPtr<ovIBinaryPacketProtocol> protocol;
  {
    ovMutexLock lock(mLock);
    protocol = mProtocol;
  }
  NS_ENSURE_TRUE(protocol, NS_ERROR_NOT_INITIALIZED);
  return protocol->SendPacket(aPacket);
}

// Success means only that the packet was handed over; the answer comes later through
// ParseQueryAnswer to the listener's OnQueryResult. A query for "x" is the dictionary A="Q",
// Q="x".
NS_IMETHODIMP ovHostInfoServiceResolverClient::Query(const char* aPeer) {
  NS_ENSURE_TRUE(aPeer, NS_ERROR_INVALID_ARG);
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  }
  nsresult rv;
  nsCOMPtr<ovIBencodedDictionaryMutable> packet = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->SetString(nsCString("A"), nsCString("Q"));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->SetString(nsCString("Q"), nsCString(aPeer));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(packet);
  // Counted before it leaves: the answer may come before SendPacket returns.
  ExpectAnswer(aPeer);
  rv = Send(readable);
  // Nothing was sent, so the count is taken back; otherwise a later answer for this name would be
  // accepted. If a close has already emptied the table, this finds nothing and changes nothing.
  if (NS_FAILED(rv)) TakeOutstanding(aPeer);
  return rv;
}

// Sends A="S" with the serialized structure under H. Store answers are matched by number alone, so
// unlike queries no name is remembered.
NS_IMETHODIMP ovHostInfoServiceResolverClient::Upload(ovIHostInfoStructure* aStructure) {
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  }
  NS_ENSURE_TRUE(aStructure, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIBencodedDictionaryMutable> his = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aStructure->Serialize(his);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionaryMutable> packet = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->SetString(nsCString("A"), nsCString("S"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionary> hisReadable = do_QueryInterface(his);
  rv = packet->SetDictionary(nsCString("H"), hisReadable);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(packet);
  {
    ovMutexLock lock(mLock);
    ++mUploads;
  }
  rv = Send(readable);
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    // HandleClose may have set the count to 0 during Send. Going to -1 would get past the zero
    // test in ParseStoreAnswer.
    if (mUploads > 0) --mUploads;
  }
  return rv;
}

// The swap lets one caller alone take the protocol; a second Close finds null and returns NS_OK
// without telling the listener again.
NS_IMETHODIMP ovHostInfoServiceResolverClient::Close() {
  nsCOMPtr<ovIBinaryPacketProtocol> protocol;
  {
    ovMutexLock lock(mLock);
    protocol.swap(mProtocol);
  }
  if (!protocol) return NS_OK;
  protocol->Close();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Resolver client closed with status 0x%08x", unsigned(NS_ERROR_NET_RESET));
  // If closing the protocol has already led to OnClose, mCallback is empty by now and this call
  // notifies nobody.
  HandleClose();
  return NS_OK;
}

// Taking mCallback out under the lock means the listener hears of a close at most once per Init.
// Requests still outstanding are dropped without a result of their own, so OnResolverClosed has to
// stand for all of them.
void ovHostInfoServiceResolverClient::HandleClose() {
  nsCOMPtr<ovIHostInfoResolverListener> callback;
  {
    ovMutexLock lock(mLock);
    callback.swap(mCallback);
    mInitialized = false;
    mProtocol = nullptr;
    mOutstanding.clear();
    mUploads = 0;
  }
  if (callback) callback->OnResolverClosed(this);
}

// A new name starts at 0 and becomes 1. Asking twice for the same name gives 2, so two answers for
// it are taken.
void ovHostInfoServiceResolverClient::ExpectAnswer(const char* aPeer) {
  if (!aPeer) return;
  ovMutexLock lock(mLock);
  ++mOutstanding[aPeer];
}

bool ovHostInfoServiceResolverClient::TakeOutstanding(const std::string& aPeer) {
  ovMutexLock lock(mLock);
  auto found = mOutstanding.find(aPeer);
  if (found == mOutstanding.end()) return false;
  // Entries are erased at zero, so a name found in the table has at least one query outstanding.
  if (--found->second == 0) mOutstanding.erase(found);
  return true;
}

NS_IMETHODIMP ovHostInfoServiceResolverClient::OnSignatureSent(ovIBinaryPacketProtocol*) { return NS_OK; }

// Reception begins only after the hub's signature has arrived; OnPacketReceived then asks again
// after each packet.
NS_IMETHODIMP ovHostInfoServiceResolverClient::OnSignatureReceived(ovIBinaryPacketProtocol* aProtocol) {
  NS_ENSURE_TRUE(aProtocol, NS_ERROR_INVALID_ARG);
  return aProtocol->StartReceiving();
}

NS_IMETHODIMP ovHostInfoServiceResolverClient::OnPacketReceived(ovIBinaryPacketProtocol* aProtocol,
                                                                ovIBencodedDictionary* aPacket) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aProtocol, NS_ERROR_INVALID_ARG);
  // The result is ignored on purpose: a malformed or unasked packet is dropped and the connection
  // goes on receiving.
  ParsePacket(aPacket);
  return aProtocol->StartReceiving();
}

NS_IMETHODIMP ovHostInfoServiceResolverClient::OnPacketSent(ovIBinaryPacketProtocol*) { return NS_OK; }

NS_IMETHODIMP ovHostInfoServiceResolverClient::OnClose(ovIBinaryPacketProtocol*, nsresult aStatus) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Resolver client closed with status 0x%08x", unsigned(aStatus));
  HandleClose();
  return NS_OK;
}

// After a close the listener is null, and ParsePacketFor refuses the packet.
nsresult ovHostInfoServiceResolverClient::ParsePacket(ovIBencodedDictionary* aPacket) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIHostInfoResolverListener> callback;
  {
    ovMutexLock lock(mLock);
    callback = mCallback;
  }
  return ParsePacketFor(callback, aPacket);
}

// Only the listener is replaced: the answer must still match this client's counts and still goes
// into the shared service. An unknown action fails without telling the listener.
nsresult ovHostInfoServiceResolverClient::ParsePacketFor(ovIHostInfoResolverListener* aListener,
                                                         ovIBencodedDictionary* aPacket) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIHostInfoResolverListener> callback = aListener;
  if (!callback) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE,
                   "ovHostInfoServiceResolverClient::ParsePacket mCallback == nsnull (this should not happen");
    return NS_ERROR_UNEXPECTED;
  }
  nsCString action;
  nsresult rv = aPacket->GetString(nsCString("A"), action);
  NS_ENSURE_SUCCESS(rv, rv);
  if (action.Equals("RQ")) return ParseQueryAnswer(callback, aPacket);
  if (action.Equals("RS")) return ParseStoreAnswer(callback, aPacket);
  return NS_ERROR_FAILURE;
}

nsresult ovHostInfoServiceResolverClient::ParseQueryAnswer(ovIHostInfoResolverListener* aListener,
                                                           ovIBencodedDictionary* aPacket) {
  nsCString peer;
  nsresult rv = aPacket->GetString(nsCString("Q"), peer);
  NS_ENSURE_SUCCESS(rv, rv);
  // Must come before the rest of the answer is acted on, since a bad H below deletes the service's
  // structure for this name.
  if (!TakeOutstanding(peer.Storage())) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Dropping resolver answer for %s: no query for it is outstanding",
                   peer.get());
    return NS_ERROR_UNEXPECTED;
  }
  PRInt32 result = PRInt32(OV_ERROR_NETWORK_BAD_HUB_ANSWER);
  // A missing RV counts as a bad answer; assigning again covers a read that changed result before
  // failing. Error codes travel as signed numbers: -2147467259 becomes 0x80004005 again and fails
  // the test below.
  if (NS_FAILED(aPacket->GetInt32(nsCString("RV"), &result))) result = PRInt32(OV_ERROR_NETWORK_BAD_HUB_ANSWER);
  nsresult status = nsresult(result);
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  if (NS_SUCCEEDED(status)) {
    nsCOMPtr<ovIBencodedDictionary> his;
    PRUint32 type = 0;
    rv = aPacket->GetDictionary(nsCString("H"), getter_AddRefs(his));
    if (NS_FAILED(rv) && NS_SUCCEEDED(aPacket->GetValueType(nsCString("H"), &type))) {
      // There, but no host information dictionary: as malformed as one
      // that does not load.
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Cannot deserialize his of %s, result is 0x%08x, deleting his",
                     peer.get(), unsigned(rv));
      nsCOMPtr<ovIHostInfoService> service = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID);
      if (service) service->DeleteHostInfoStructure(peer.get());
      status = OV_ERROR_NETWORK_BAD_HUB_ANSWER;
    } else if (NS_FAILED(rv) || !his) {
      // H is absent or came back null: the answer is bad, but the structure the service may hold
      // for this name is left alone.
      status = OV_ERROR_NETWORK_BAD_HUB_ANSWER;
    } else {
      nsCOMPtr<ovIHostInfoService> service = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
      nsCOMPtr<ovIHostInfoStructureMutable> view;
      if (NS_SUCCEEDED(rv)) rv = service->EditHostInfoStructure(peer.get(), getter_AddRefs(view));
      if (NS_SUCCEEDED(rv) && !view) rv = NS_ERROR_UNEXPECTED;
      if (NS_FAILED(rv)) {
        status = rv;
      } else {
        rv = view->Deserialize(his);
        if (NS_FAILED(rv)) {
          OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Cannot deserialize his of %s, result is 0x%08x, deleting his",
                         peer.get(), unsigned(rv));
          // The view holds the structure's lock, which must not be held
          // while the service takes its own.
          view = nullptr;
          service->DeleteHostInfoStructure(peer.get());
          status = OV_ERROR_NETWORK_BAD_HUB_ANSWER;
        } else {
          // Taken while the view still holds the structure's lock, so no other editor's change can
          // get between loading and copying.
          rv = view->GetHostInfoStructure(getter_AddRefs(snapshot));
          if (NS_FAILED(rv)) {
            status = rv;
            snapshot = nullptr;
          }
          view = nullptr;
        }
      }
    }
  }
  if (NS_FAILED(status)) snapshot = nullptr;
  // Every path after TakeOutstanding ends here, so each query taken gives one OnQueryResult, and a
  // failed status comes with a null structure.
  return aListener->OnQueryResult(peer.get(), status, snapshot);
}

nsresult ovHostInfoServiceResolverClient::ParseStoreAnswer(ovIHostInfoResolverListener* aListener,
                                                           ovIBencodedDictionary* aPacket) {
  {
    ovMutexLock lock(mLock);
    // Without this test the count would go below zero, and answers to uploads never sent would
    // reach the listener.
    if (mUploads == 0) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Dropping store answer: no upload is outstanding");
      return NS_ERROR_UNEXPECTED;
    }
    --mUploads;
  }
  PRInt32 result = PRInt32(OV_ERROR_NETWORK_BAD_HUB_ANSWER);
  if (NS_FAILED(aPacket->GetInt32(nsCString("RV"), &result))) result = PRInt32(OV_ERROR_NETWORK_BAD_HUB_ANSWER);
  // A period of -1 tells the listener that the hub gave no usable T.
  PRInt32 period = -1;
  if (NS_FAILED(aPacket->GetInt32(nsCString("T"), &period))) period = -1;
  return aListener->OnUploadResult(nsresult(result), period);
}
