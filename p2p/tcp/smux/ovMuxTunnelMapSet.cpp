/*
 * Pairs a plain and a robust tunnel map and picks the tunnel that can carry a request to a peer.
 * Init must succeed before any lookup, since lookups fail with NS_ERROR_UNEXPECTED unless both
 * maps exist. Both lookups try the plain map first; FindTunnel also asks the tunnel whether it
 * serves the wanted kind, while FindAnyTunnel takes the first one found.
 */
#include "p2p/tcp/smux/ovMuxTunnelMapSet.h"

#include <new>
#include <vector>

#include "nsDebug.h"
#include "ovISMUXTunnel.h"
#include "ovLog.h"
#include "p2p/tcp/smux/ovMuxTunnelMap.h"

#define OV_LOG_MODULE "tcp"

NS_IMPL_ISUPPORTS(ovMuxTunnelMapSet, ovIMuxTunnelMapSet)

nsresult ovMuxTunnelMapSet::Init(ovSMUXClock* aClock) {
  mUpkeepMap = new (std::nothrow) ovMuxTunnelMap(false, aClock);
  NS_ENSURE_TRUE_LOGGED(mUpkeepMap, "mUpkeepMap", NS_ERROR_OUT_OF_MEMORY);
  mRobustMap = new (std::nothrow) ovMuxTunnelMap(true, aClock);
  NS_ENSURE_TRUE_LOGGED(mRobustMap, "mRobustMap", NS_ERROR_OUT_OF_MEMORY);
  return NS_OK;
}

NS_IMETHODIMP ovMuxTunnelMapSet::FindTunnel(const nsACString& aPeerId, PRBool aWantRobust, nsISupports** aReference,
                                            ovISMUXTunnel** aTunnel) {
  NS_ENSURE_TRUE_LOGGED(mUpkeepMap, "mUpkeepMap", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(mRobustMap, "mRobustMap", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE(aReference && aTunnel, NS_ERROR_INVALID_ARG);
  // The map a tunnel sits in does not decide: a robust request is met from the plain map if the
  // tunnel there says it serves robust.
  for (ovIMuxTunnelMap* map : {mUpkeepMap.get(), mRobustMap.get()}) {
    // Declared inside the loop so that the hold on a tunnel that does not serve is released before
    // the next map is tried.
    nsCOMPtr<nsISupports> reference;
    nsCOMPtr<ovISMUXTunnel> tunnel;
    if (NS_FAILED(map->FindTunnel(aPeerId, getter_AddRefs(reference), getter_AddRefs(tunnel)))) continue;
    // Starts false, so a getter that fails without setting it counts as not serving.
    PRBool serves = PR_FALSE;
    if (aWantRobust)
      tunnel->GetServesRobust(&serves);
    else
      tunnel->GetServesPlain(&serves);
    if (!serves) continue;
    NS_ADDREF(*aReference = reference);
    NS_ADDREF(*aTunnel = tunnel);
    return NS_OK;
  }
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovMuxTunnelMapSet::FindAnyTunnel(const nsACString& aPeerId, nsISupports** aReference,
                                               ovISMUXTunnel** aTunnel) {
  NS_ENSURE_TRUE_LOGGED(mUpkeepMap, "mUpkeepMap", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(mRobustMap, "mRobustMap", NS_ERROR_UNEXPECTED);
  if (NS_SUCCEEDED(mUpkeepMap->FindTunnel(aPeerId, aReference, aTunnel))) return NS_OK;
  if (NS_SUCCEEDED(mRobustMap->FindTunnel(aPeerId, aReference, aTunnel))) return NS_OK;
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovMuxTunnelMapSet::GetUpkeepMap(ovIMuxTunnelMap** aMap) {
  NS_ENSURE_TRUE(aMap, NS_ERROR_INVALID_ARG);
  *aMap = mUpkeepMap;
  // Before Init the map is null, and the caller gets null together with NS_OK.
  NS_IF_ADDREF(*aMap);
  return NS_OK;
}

NS_IMETHODIMP ovMuxTunnelMapSet::GetRobustMap(ovIMuxTunnelMap** aMap) {
  NS_ENSURE_TRUE(aMap, NS_ERROR_INVALID_ARG);
  *aMap = mRobustMap;
  NS_IF_ADDREF(*aMap);
  return NS_OK;
}

void ovMuxTunnelMapSet::CloseAll() {
  // The downcast below holds because Init fills both members with ovMuxTunnelMap objects; another
  // implementation of the interface would break it.
  for (ovIMuxTunnelMap* map : {mUpkeepMap.get(), mRobustMap.get()}) {
    if (!map) continue;
    // Out of the map first: a new tunnel to the peer starts afresh.
    for (auto& tunnel : static_cast<ovMuxTunnelMap*>(map)->TakeAll()) tunnel->Close(PR_TRUE);
  }
}
