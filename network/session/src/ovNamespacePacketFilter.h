// Hands each packet to the listener of its root namespace.
#ifndef OV_NETWORK_SESSION_SRC_OVNAMESPACEPACKETFILTER_H_
#define OV_NETWORK_SESSION_SRC_OVNAMESPACEPACKETFILTER_H_

#include "network/session/src/ovPacketFilter.h"

class ovNamespacePacketFilter final : public ovPacketFilter {
 public:
  ovNamespacePacketFilter() : ovPacketFilter(200) {}
  nsresult GetKey(ovIXmlPacket* aPacket, nsACString& aKey) override;

 private:
  ~ovNamespacePacketFilter() override = default;
};

#endif  // OV_NETWORK_SESSION_SRC_OVNAMESPACEPACKETFILTER_H_
