/*
 * Keeps one tunnel per peer id for a single kind, plain or robust, and turns master connections
 * taken on the shared port into accepting tunnels. CreateTunnel only makes and initialises a
 * tunnel; lookups see it after PutTunnel, whereas Accept makes a tunnel and files it too. Lookups
 * copy a strong reference out of the table under mLock and call the tunnel once the lock is gone,
 * so a tunnel may call back into the map without a deadlock.
 */
#include "p2p/tcp/smux/ovMuxTunnelMap.h"

#include <new>

#include "nsDebug.h"
#include "nsEnumeratorUtils.h"
#include "nsIMutableArray.h"
#include "ovIPeerIdentification.h"
#include "ovISocketWrapper.h"
#include "ovLog.h"
#include "p2p/tcp/smux/ovSMUXPacket.h"
#include "p2p/tcp/smux/ovSMUXTunnel.h"

#define OV_LOG_MODULE "tcp"

NS_IMPL_ISUPPORTS(ovMuxTunnelMap, ovIMuxTunnelMap, ovIProtocolServerListener)

NS_IMETHODIMP ovMuxTunnelMap::CreateTunnel(ovISMUXTunnel** aTunnel) {
  NS_ENSURE_TRUE(aTunnel, NS_ERROR_INVALID_ARG);
  nsRefPtr<ovSMUXTunnel> tunnel =
      new (std::nothrow) ovSMUXTunnel(this, mRobust, mClock ? mClock : ovSMUXClock::System());
  NS_ENSURE_TRUE_LOGGED(tunnel, "tunnel", NS_ERROR_OUT_OF_MEMORY);
  // Init must succeed before the tunnel is handed out; on failure the local reference drops it and
  // the caller gets nothing.
  nsresult rv = tunnel->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ADDREF(*aTunnel = tunnel.get());
  return NS_OK;
}

NS_IMETHODIMP ovMuxTunnelMap::FindTunnel(const nsACString& aPeerId, nsISupports** aReference,
                                         ovISMUXTunnel** aTunnel) {
  NS_ENSURE_TRUE(aReference && aTunnel, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovISMUXTunnel> tunnel;
  {
    ovMutexLock lock(mLock);
    auto found = mTunnels.find(std::string(nsCString(aPeerId).get()));
    // The copied reference keeps the tunnel alive if another thread removes its entry once the
    // lock is released.
    if (found != mTunnels.end()) tunnel = found->second;
  }
  if (!tunnel) return NS_ERROR_NOT_AVAILABLE;
  // The hold is taken before the tunnel is handed out, so a tunnel that refuses it makes the whole
  // lookup fail.
  nsresult rv = tunnel->HoldReference(aReference);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ADDREF(*aTunnel = tunnel);
  return NS_OK;
}

NS_IMETHODIMP ovMuxTunnelMap::PutTunnel(const nsACString& aPeerId, ovISMUXTunnel* aTunnel) {
  NS_ENSURE_TRUE(aTunnel, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  // An existing entry for the peer is overwritten, and the tunnel it held is not closed here.
  mTunnels[std::string(nsCString(aPeerId).get())] = aTunnel;
  return NS_OK;
}

NS_IMETHODIMP ovMuxTunnelMap::RemoveTunnel(const nsACString& aPeerId) {
  if (aPeerId.IsEmpty()) return NS_OK;
  ovMutexLock lock(mLock);
  mTunnels.erase(std::string(nsCString(aPeerId).get()));
  return NS_OK;
}

void ovMuxTunnelMap::ReplaceIf(const nsACString& aPeerId, ovISMUXTunnel* aExpected, ovISMUXTunnel* aReplacement) {
  ovMutexLock lock(mLock);
  auto found = mTunnels.find(std::string(nsCString(aPeerId).get()));
  // If tunnel A leaves after B has taken over the peer's entry, the entry no longer equals A and B
  // stays.
  if (found == mTunnels.end() || found->second != aExpected) return;
  if (aReplacement)
    found->second = aReplacement;
  else
    mTunnels.erase(found);
}

std::vector<nsCOMPtr<ovISMUXTunnel>> ovMuxTunnelMap::TakeAll() {
  std::vector<nsCOMPtr<ovISMUXTunnel>> all;
  ovMutexLock lock(mLock);
  // The references are moved out, so the caller can close the tunnels without holding mLock.
  for (auto& entry : mTunnels) all.push_back(std::move(entry.second));
  mTunnels.clear();
  return all;
}

NS_IMETHODIMP ovMuxTunnelMap::GetTunnels(nsISimpleEnumerator** aTunnels) {
  NS_ENSURE_TRUE(aTunnels, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsIMutableArray> array;
  nsresult rv = NS_NewArray(getter_AddRefs(array));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    for (auto& entry : mTunnels) {
      // PR_FALSE asks for strong references: the enumerator walks a snapshot that later changes to
      // the map do not touch.
      rv = array->AppendElement(entry.second, PR_FALSE);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return NS_NewArrayEnumerator(aTunnels, array);
}

NS_IMETHODIMP ovMuxTunnelMap::Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) {
  NS_ENSURE_TRUE(aVerdict, NS_ERROR_INVALID_ARG);
  *aVerdict = SMUXRecognize(reinterpret_cast<const unsigned char*>(aBytes), aLength, mRobust);
  return NS_OK;
}

NS_IMETHODIMP ovMuxTunnelMap::GetProtocolName(nsACString& aName) {
  if (mRobust)
    aName.AssignLiteral("smux-robust");
  else
    aName.AssignLiteral("smux");
  return NS_OK;
}

void ovMuxTunnelMap::PeerIdOf(ovISocketWrapper* aMaster, nsACString& aPeerId) {
  // Emptied first, so that every way of failing to identify the peer leaves an empty id.
  aPeerId.Truncate();
  // A master in the clear names nobody.
  nsCOMPtr<ovIPeerIdentification> identification;
  if (aMaster && NS_SUCCEEDED(aMaster->GetPeerIdentification(getter_AddRefs(identification))) && identification)
    identification->GetPeerId(aPeerId);
}

NS_IMETHODIMP ovMuxTunnelMap::Accept(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper) {
  NS_ENSURE_TRUE_LOGGED(aSocketWrapper, "socketWrapper", NS_ERROR_INVALID_ARG);
  nsCString peerId;
  PeerIdOf(aSocketWrapper, peerId);
  nsRefPtr<ovSMUXTunnel> tunnel =
      new (std::nothrow) ovSMUXTunnel(this, mRobust, mClock ? mClock : ovSMUXClock::System());
  NS_ENSURE_TRUE_LOGGED(tunnel, "tunnel", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = tunnel->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  // The tunnel takes the connection before it is filed, so one that fails here never reaches the
  // table or a chain.
  rv = tunnel->Accept(peerId, aServer, aSocketWrapper);
  NS_ENSURE_SUCCESS(rv, rv);
  if (peerId.IsEmpty()) return NS_OK;
  nsCOMPtr<ovISMUXTunnel> head;
  {
    ovMutexLock lock(mLock);
    auto found = mTunnels.find(std::string(peerId.get()));
    if (found != mTunnels.end()) head = found->second;
  }
  // With a head present the new tunnel joins its chain and the table stays as it is. With no head,
  // or one that refuses, the new tunnel becomes the peer's entry.
  if (head && NS_SUCCEEDED(head->SetNextTunnel(tunnel))) return NS_OK;
  return PutTunnel(peerId, tunnel);
}
