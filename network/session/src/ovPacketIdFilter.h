// Hands each packet to the listener of its "Id" property.
#ifndef OV_NETWORK_SESSION_SRC_OVPACKETIDFILTER_H_
#define OV_NETWORK_SESSION_SRC_OVPACKETIDFILTER_H_

#include "network/session/src/ovPacketFilter.h"

class ovPacketIdFilter final : public ovPacketFilter {
 public:
  ovPacketIdFilter() : ovPacketFilter(100) {}
  nsresult GetKey(ovIXmlPacket* aPacket, nsACString& aKey) override;

 private:
  ~ovPacketIdFilter() override = default;
};

#endif  // OV_NETWORK_SESSION_SRC_OVPACKETIDFILTER_H_
