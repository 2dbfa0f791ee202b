// Hands every packet to every listener, in the order they were added.
#ifndef OV_NETWORK_SESSION_SRC_OVRAWPACKETFILTER_H_
#define OV_NETWORK_SESSION_SRC_OVRAWPACKETFILTER_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIPacketReceiveListener.h"

class ovRawPacketFilter final : public ovIPacketFilter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETRECEIVELISTENER
  OV_DECL_OVIPACKETFILTER

  ovRawPacketFilter() = default;

 private:
  ~ovRawPacketFilter() = default;

  ovMutex mLock;
  std::vector<nsCOMPtr<ovIPacketReceiveListener>> mListeners OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_SESSION_SRC_OVRAWPACKETFILTER_H_
