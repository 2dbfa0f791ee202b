/*
 * Keeps a user count in front of a session and passes all other calls straight through. Each
 * reference taken here also takes one on the session, so the session, which owns this object,
 * outlives its users. A count above zero rises, and a count above one falls, by compare and swap
 * alone. The remaining steps run under the session's lock, where Referenced and Unreferenced
 * report the first user and the last.
 */
#include "network/session/src/ovSessionReferent.h"

#include "network/session/src/ovSession.h"
#include "ovLog.h"

#define OV_LOG_MODULE "xml_session"

NS_IMETHODIMP_(nsrefcnt) ovSessionReferent::AddRef() {
  // Taken before the count moves, so the session is already held when Referenced runs.
  mSession->AddRef();
  PRUint32 count = mCount.load(std::memory_order_acquire);
  while (count >= 1) {
    if (mCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return count + 1;
  }
  // The count was seen as zero, but another thread may have raised it before the lock was taken.
  // Only the thread that gets 1 here calls Referenced.
  ovMutexLock lock(mSession->Lock());
  count = mCount.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (count == 1) mSession->Referenced();
  return count;
}

NS_IMETHODIMP_(nsrefcnt) ovSessionReferent::Release() {
  // Copied to a local because the last release may destroy this object, after which mSession can't
  // be read.
  ovSession* session = mSession;
  PRUint32 count = mCount.load(std::memory_order_acquire);
  bool counted = false;
  while (count > 1 && !counted) counted = mCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel);
  if (counted) {
    // A successful exchange leaves the old value in count, so 3 becomes 2 here to match what was
    // stored.
    --count;
  } else {
    ovMutexLock lock(session->Lock());
    // With one user left this gives 0 and reports it. If another thread added a user while this
    // one waited for the lock, 2 becomes 1 and nothing is reported.
    count = mCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) session->Unreferenced();
  }
  // May destroy the session and with it this referent.
  session->Release();
  return count;
}

NS_IMETHODIMP ovSessionReferent::QueryInterface(REFNSIID aIID, void** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  nsISupports* found = nullptr;
  // nsISupports gets the same pointer as ovISession, so comparing identities works whichever
  // interface the caller started from.
  if (aIID.Equals(NS_GET_IID(ovISession)) || aIID.Equals(NS_GET_IID(ovIPacketSender)) ||
      aIID.Equals(NS_GET_IID(nsISupports))) {
    found = static_cast<ovISession*>(this);
  } else if (aIID.Equals(NS_GET_IID(ovIPacketFilterRegistry))) {
    found = static_cast<ovIPacketFilterRegistry*>(this);
  } else if (aIID.Equals(NS_GET_IID(ovIXmlProtocolListener))) {
    found = static_cast<ovIXmlProtocolListener*>(this);
  }
  *aResult = found;
  if (!found) return NS_NOINTERFACE;
  AddRef();
  return NS_OK;
}

// From here down, calls reach the session with their arguments unchanged, and its result is
// returned as it is.
NS_IMETHODIMP ovSessionReferent::SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener,
                                            PRUint32 aReliability) {
  return mSession->SendPacket(aPacket, aListener, aReliability);
}
NS_IMETHODIMP ovSessionReferent::SetTimeout(PRUint32 aMilliseconds) { return mSession->SetTimeout(aMilliseconds); }
NS_IMETHODIMP ovSessionReferent::AddSessionListener(ovISessionListener* aListener) {
  return mSession->AddSessionListener(aListener);
}
NS_IMETHODIMP ovSessionReferent::RemoveSessionListener(ovISessionListener* aListener) {
  return mSession->RemoveSessionListener(aListener);
}
NS_IMETHODIMP ovSessionReferent::Close() { return mSession->Close(); }
NS_IMETHODIMP ovSessionReferent::GetPeerIdentification(ovIPeerIdentification** aResult) {
  return mSession->GetPeerIdentification(aResult);
}
NS_IMETHODIMP ovSessionReferent::GetPeerId(nsACString& aResult) { return mSession->GetPeerId(aResult); }
NS_IMETHODIMP ovSessionReferent::GetKeepAlive(PRBool* aResult) { return mSession->GetKeepAlive(aResult); }
NS_IMETHODIMP ovSessionReferent::SetKeepAlive(PRBool aKeep) { return mSession->SetKeepAlive(aKeep); }
NS_IMETHODIMP ovSessionReferent::AddFilteredListener(const char* aFilterContractID, const nsACString& aKey,
                                                     ovIPacketReceiveListener* aListener) {
  return mSession->AddFilteredListener(aFilterContractID, aKey, aListener);
}
NS_IMETHODIMP ovSessionReferent::RemoveFilteredListener(ovIPacketReceiveListener* aListener) {
  return mSession->RemoveFilteredListener(aListener);
}
NS_IMETHODIMP ovSessionReferent::OnOpen(ovIXmlProtocol* aProtocol, const nsACString& aStreamID) {
  return mSession->OnOpen(aProtocol, aStreamID);
}
NS_IMETHODIMP ovSessionReferent::OnClose(ovIXmlProtocol* aProtocol, nsresult aStatus) {
  return mSession->OnClose(aProtocol, aStatus);
}
NS_IMETHODIMP ovSessionReferent::OnPacketReceived(ovIXmlProtocol* aProtocol, ovIXmlPacket* aPacket) {
  return mSession->OnPacketReceived(aProtocol, aPacket);
}
NS_IMETHODIMP ovSessionReferent::OnPacketSent(ovIXmlProtocol* aProtocol, ovIXmlPacket* aPacket, nsresult aStatus) {
  return mSession->OnPacketSent(aProtocol, aPacket, aStatus);
}
