/*
 * Implements the doubles around the BitTorrent client. ContextFactory's maker turns an info hash
 * into a hex key, makes a FakeContext and files it under that key, where MadeFor, Last and Closes
 * later find it. HashOf and KeyOf give the two forms of one test hash, so a test can pass the
 * first to the client and ask the factory about the second. The factory's methods take mLock
 * around its maps, and RecordingServer keeps the listeners it is given.
 */
#include "ClientTestSupport.h"

#include "bittorrent/src/ovBTBinaryData.h"

namespace bttest {

// QueryInterface answers only for ovITorrentContext and nsISupports; the control class cannot be
// reached through it.
NS_IMPL_ADDREF(FakeContext)
NS_IMPL_RELEASE(FakeContext)
NS_INTERFACE_MAP_BEGIN(FakeContext)
  NS_INTERFACE_MAP_ENTRY(ovITorrentContext)
  NS_INTERFACE_MAP_ENTRY(nsISupports)
NS_INTERFACE_MAP_END

NS_IMETHODIMP FakeContext::GetDataRequestService(nsISupports**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeContext::GetPeerManagementService(nsISupports**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeContext::GetNetworkContext(ovINetworkContext**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeContext::GetEventQueue(nsIEventQueue**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeContext::GetPeerID(ovIBTBinaryData**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeContext::GetTorrent(ovITorrentFile**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeContext::GetTrackerURL(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeContext::SetTrackerURL(const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeContext::GetIsSuspended(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeContext::GetResource(ovIResource**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeContext::GetDataUploaded(PRUint64*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeContext::GetDataDownloaded(PRUint64*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeContext::GetDataToDownload(PRUint64*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeContext::GetStatus(nsresult*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeContext::OnProductPacket(const nsACString&, ovIBencodedDictionary*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP FakeContext::AddStatusListener(ovIDataTransferProtocolObserver*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeContext::RemoveStatusListener(ovIDataTransferProtocolObserver*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP FakeContext::AddRegionOfInterest(PRUint64, PRUint64) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeContext::RemoveRegionOfInterest(PRUint64, PRUint64) { return NS_ERROR_NOT_IMPLEMENTED; }

// The returned function captures this, so the factory must outlive every copy of it. It ignores
// the client argument.
ovBitTorrentClient::ContextMaker ContextFactory::Maker() {
  return [this](ovBitTorrentClient*, ovIBTBinaryData* aInfoHash, ovTorrentContextControl** aResult) -> nsresult {
    nsCString hex;
    nsresult rv = aInfoHash->GetHexString(hex);
    if (NS_FAILED(rv)) return rv;
    std::string key(hex.get(), hex.Length());
    std::function<void()> during;
    {
      std::lock_guard<std::mutex> lock(mLock);
      // Checked before mResult, so an unknown key answers NS_ERROR_NOT_AVAILABLE even when mResult
      // holds another failure.
      if (mUnknown.count(key)) return NS_ERROR_NOT_AVAILABLE;
      if (NS_FAILED(mResult)) return mResult;
      // Copied under the lock but run after it is released: the callback may call MadeFor or
      // Closes, which take mLock, and std::mutex is not recursive.
      during = mDuringInit;
    }
    if (during) during();
    nsRefPtr<FakeContext> context = new FakeContext(key);
    {
      std::lock_guard<std::mutex> lock(mLock);
      // The list holds its own reference, so a context can still be inspected after the client has
      // released the one it gets below.
      mMade[key].push_back(context);
    }
    NS_ADDREF(*aResult = context);
    return NS_OK;
  };
}

int ContextFactory::MadeFor(const std::string& aKey) {
  std::lock_guard<std::mutex> lock(mLock);
  auto found = mMade.find(aKey);
  return found == mMade.end() ? 0 : int(found->second.size());
}

// The pointer carries no reference for the caller; it stays valid while mMade holds the context.
// The empty check matters because Closes can leave an empty list under a key.
FakeContext* ContextFactory::Last(const std::string& aKey) {
  std::lock_guard<std::mutex> lock(mLock);
  auto found = mMade.find(aKey);
  return found == mMade.end() || found->second.empty() ? nullptr : found->second.back().get();
}

int ContextFactory::Closes(const std::string& aKey) {
  std::lock_guard<std::mutex> lock(mLock);
  int closes = 0;
  // Sums over all contexts of the key: one closed once and another closed twice give 3. Asking for
  // an unknown key adds an empty list, which still counts as none made.
  for (auto& context : mMade[aKey]) closes += context->mCloses.load();
  return closes;
}

NS_IMPL_ISUPPORTS(UserIdCredentials, ovIUserCredentials)

NS_IMPL_ISUPPORTS(RecordingServer, ovIProtocolServer, ovIAcceptedSocketListener)

NS_IMETHODIMP RecordingServer::OnSocketAccepted(ovISocketWrapper*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP RecordingServer::OnStopListening() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP RecordingServer::Clear() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP RecordingServer::RegisterProtocol(ovIProtocolServerListener* aListener) {
  // A strong reference, held until the list is cleared; registering twice records two entries.
  mListeners.emplace_back(aListener);
  return NS_OK;
}
NS_IMETHODIMP RecordingServer::AcceptByName(const char*, ovISocketWrapper*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP RecordingServer::CallWithEventQueue(ovIProtocolServerCallback*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP RecordingServer::GetNetworkContext(ovINetworkContext** aContext) {
  if (!mContext) return NS_ERROR_NOT_IMPLEMENTED;
  NS_ADDREF(*aContext = mContext);
  return NS_OK;
}

nsCOMPtr<ovIBTBinaryData> HashOf(PRUint8 aByte) {
  PRUint8 bytes[20];
  for (PRUint8& b : bytes) b = aByte;
  nsCOMPtr<ovIBTBinaryData> hash;
  ovBTBinaryData::Create(bytes, sizeof(bytes), getter_AddRefs(hash));
  return hash;
}

std::string KeyOf(PRUint8 aByte) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string key;
  // Twenty bytes give 40 digits: KeyOf(0xAB) is "AB" twenty times, the text form of HashOf(0xAB).
  for (int i = 0; i < 20; ++i) {
    key.push_back(kDigits[aByte >> 4]);
    key.push_back(kDigits[aByte & 15]);
  }
  return key;
}

}  // namespace bttest
