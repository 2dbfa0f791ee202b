/*
 * Supplies the packet's own namespace as its filter key.
 */
#include "network/session/src/ovNamespacePacketFilter.h"

#include "ovIXmlPacket.h"

nsresult ovNamespacePacketFilter::GetKey(ovIXmlPacket* aPacket, nsACString& aKey) {
  return aPacket->GetNamespace(aKey);
}
