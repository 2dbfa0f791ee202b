// A "Message" packet as any peer may send it, parsed and read as the chat
// protocol reads a received packet: whatever the XML holds, only one
// ChatEvent child is taken, only its type and body come out, and a
// "Chat" body holds only the markup the converter writes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ChatMarkupCheck.h"
#include "NetworkPlatform.h"
#include "chat/src/ovChatProtocol.h"
#include "nsComponentManagerUtils.h"
#include "ovIXmlPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > 16384) return 0;
  ovtest::StartNetworkPlatform();
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!packet) __builtin_trap();
  if (NS_FAILED(packet->ParseString(nsCString(reinterpret_cast<const char*>(aData), PRUint32(aSize))))) return 0;
  nsCString type, body;
  if (NS_FAILED(ovChatProtocol::ReadReceivedEvent(packet, type, body))) {
    if (!type.IsEmpty() || !body.IsEmpty()) __builtin_trap();  // a refusal hands nothing out
    return 0;
  }
  if (type.EqualsLiteral("Chat") && !chatfuzz::IsCleanMarkup(std::string(body.get(), body.Length())))
    __builtin_trap();
  return 0;
}
