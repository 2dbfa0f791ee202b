// The keyed packet filter: one listener per key, the key taken from each
// packet by the concrete filter (namespace, "Id").
#ifndef OV_NETWORK_SESSION_SRC_OVPACKETFILTER_H_
#define OV_NETWORK_SESSION_SRC_OVPACKETFILTER_H_

#include <map>
#include <string>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIPacketReceiveListener.h"

class ovPacketFilter : public ovIPacketFilter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETRECEIVELISTENER
  OV_DECL_OVIPACKETFILTER

  // A packet whose key cannot be taken is handed to nobody and answered
  // OV_ERROR_UNKNOWN_PACKET.
  virtual nsresult GetKey(ovIXmlPacket* aPacket, nsACString& aKey) = 0;

 protected:
  explicit ovPacketFilter(PRUint32 aPriority = 0x7FFFFFFFu) : mPriority(aPriority) {}
  virtual ~ovPacketFilter() = default;

 private:
  const PRUint32 mPriority;
  ovMutex mLock;
  std::map<std::string, nsCOMPtr<ovIPacketReceiveListener>> mListeners OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_SESSION_SRC_OVPACKETFILTER_H_
