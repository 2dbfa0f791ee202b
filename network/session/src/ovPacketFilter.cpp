/*
 * Routes a packet to the one listener registered under its key, which the derived class reads in
 * GetKey. The caller gets the listener's own result, or OV_ERROR_UNKNOWN_PACKET when the key has
 * no listener.
 */
#include "network/session/src/ovPacketFilter.h"

#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "xml_session"

NS_IMPL_ISUPPORTS(ovPacketFilter, ovIPacketFilter, ovIPacketReceiveListener)

NS_IMETHODIMP ovPacketFilter::OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                               ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  nsCString key;
  // No key (a packet without a channel id): not ours, so the filters after
  // this one still see it.
  if (NS_FAILED(GetKey(aPacket, key))) return OV_ERROR_UNKNOWN_PACKET;
  // The reference taken under mLock keeps the listener alive through the call below. That call
  // runs unlocked, so a handler may add or remove keys here.
  nsCOMPtr<ovIPacketReceiveListener> listener;
  {
    ovMutexLock lock(mLock);
    auto found = mListeners.find(std::string(key.get(), key.Length()));
    if (found != mListeners.end()) listener = found->second;
  }
  if (!listener) return OV_ERROR_UNKNOWN_PACKET;
  return listener->OnPacketReceived(aSession, aPacket, aPeer);
}

NS_IMETHODIMP ovPacketFilter::GetPriority(PRUint32* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = mPriority;
  return NS_OK;
}

NS_IMETHODIMP ovPacketFilter::AddListener(const nsACString& aKey, ovIPacketReceiveListener* aListener) {
  NS_ENSURE_TRUE(aListener, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  // A second listener for the same key replaces the first.
  mListeners[std::string(aKey.BeginReading(), aKey.Length())] = aListener;
  return NS_OK;
}

NS_IMETHODIMP ovPacketFilter::RemoveListener(ovIPacketReceiveListener* aListener) {
  ovMutexLock lock(mLock);
  // One listener may stand under several keys, so the scan goes on after a match; erase returns
  // the next valid iterator.
  for (auto it = mListeners.begin(); it != mListeners.end();) {
    if (it->second == aListener) {
      it = mListeners.erase(it);
    } else {
      ++it;
    }
  }
  return NS_OK;
}

NS_IMETHODIMP ovPacketFilter::RemoveKey(const nsACString& aKey) {
  ovMutexLock lock(mLock);
  // Removing an unknown key also succeeds.
  mListeners.erase(std::string(aKey.BeginReading(), aKey.Length()));
  return NS_OK;
}
