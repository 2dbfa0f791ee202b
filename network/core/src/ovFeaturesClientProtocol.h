// One features determination: the request over a "mux" connection to the
// built-in hub identity, the answer into the service's list, one report to
// the caller. mLock guards the listener, the protocol and the timeout;
// packets and closes come on the socket thread, the timeout on the network
// context's queue, and whichever comes first reports.
#ifndef OV_NETWORK_CORE_SRC_OVFEATURESCLIENTPROTOCOL_H_
#define OV_NETWORK_CORE_SRC_OVFEATURESCLIENTPROTOCOL_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIBinaryPacketProtocol.h"
#include "ovIOperationListener.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovFeaturesClientService;
class ovIBencodedDictionary;
class ovINetworkContext;

class ovFeaturesClientProtocol final : public ovIBinaryPacketProtocolListener, public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBINARYPACKETPROTOCOLLISTENER
  OV_DECL_OVITIMERCALLBACK

  explicit ovFeaturesClientProtocol(ovFeaturesClientService* aService);
  nsresult Start(ovINetworkContext* aNetworkContext, ovIOperationListener* aListener);
  // One answer: a "dis" list replaces the service's list and reports 0;
  // another kind changes nothing. Any thread.
  nsresult HandleAnswer(ovIBencodedDictionary* aPacket);

 private:
  ~ovFeaturesClientProtocol() = default;
  void Report(nsresult aStatus);

  ovMutex mLock;
  nsCOMPtr<ovFeaturesClientService> mService;
  nsCOMPtr<ovIOperationListener> mListener OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIBinaryPacketProtocol> mProtocol OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mTimeout OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_CORE_SRC_OVFEATURESCLIENTPROTOCOL_H_
