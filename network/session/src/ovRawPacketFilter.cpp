/*
 * Keeps a plain list of listeners without keys and calls them outside mLock, so a listener may add
 * or remove listeners during a packet.
 */
#include "network/session/src/ovRawPacketFilter.h"

#include <algorithm>
#include <new>

#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "xml_session"

NS_IMPL_ISUPPORTS(ovRawPacketFilter, ovIPacketFilter, ovIPacketReceiveListener)

NS_IMETHODIMP ovRawPacketFilter::OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                                  ovIPeerIdentification* aPeer) {
  std::vector<nsCOMPtr<ovIPacketReceiveListener>> listeners;
  {
    ovMutexLock lock(mLock);
    // The copy also holds a reference to each listener, so one removed meanwhile still gets this
    // packet.
    listeners = mListeners;
  }
  // Everyone hears the packet, consumed or not; the last word counts.
  nsresult result = OV_ERROR_UNKNOWN_PACKET;
  // If two listeners answer NS_OK and then an error, the error is returned; with none, the packet
  // is unknown.
  for (auto& listener : listeners) result = listener->OnPacketReceived(aSession, aPacket, aPeer);
  return result;
}

NS_IMETHODIMP ovRawPacketFilter::GetPriority(PRUint32* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = 0xFFFFFFFFu;
  return NS_OK;
}

NS_IMETHODIMP ovRawPacketFilter::AddListener(const nsACString& aKey, ovIPacketReceiveListener* aListener) {
  // There is nothing to filter by, so a key is refused instead of ignored.
  NS_ENSURE_TRUE(aKey.IsEmpty(), NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aListener, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  try {
    mListeners.emplace_back(aListener);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP ovRawPacketFilter::RemoveListener(ovIPacketReceiveListener* aListener) {
  ovMutexLock lock(mLock);
  auto found = std::find(mListeners.begin(), mListeners.end(), aListener);
  // Takes out one entry; a listener added twice stays once.
  if (found != mListeners.end()) mListeners.erase(found);
  return NS_OK;
}

NS_IMETHODIMP ovRawPacketFilter::RemoveKey(const nsACString&) { return NS_ERROR_NOT_AVAILABLE; }
