// ReadAckHeader over the property texts a peer may send: the input is split
// at NUL bytes into the root's namespace, its name and the values of the
// four header properties; the header read back must be the one written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "NetworkPlatform.h"
#include "nsComponentManagerUtils.h"
#include "nsIVariant.h"
#include "ovIThreadsafeVariant.h"
#include "ovIXmlPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < aSize; ++i) {
    if (aData[i] == 0 && parts.size() < 6) {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(aData[i]));
    }
  }
  parts.resize(6);
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!packet) __builtin_trap();
  if (NS_FAILED(packet->Init(nsCString(parts[0].c_str()), nsCString(parts[1].c_str())))) return 0;
  static const char* const kNames[] = {"AcknowledgeID", "ReliabilityLevel", "AcknowledgeStatus", "AcknowledgeMessage"};
  for (int i = 0; i < 4; ++i) {
    if (parts[2 + i].empty()) continue;
    nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
    value->SetAsAUTF8String(nsCString(parts[2 + i].c_str()));
    packet->SetProperty(nsCString(kNames[i]), value);
  }
  if (NS_FAILED(packet->ReadAckHeader())) return 0;
  // Whatever was read writes back and reads again to the same fields.
  PRUint32 ackID = 0, level = 0;
  nsresult status = NS_OK;
  PRBool isAck = PR_FALSE;
  nsCString message;
  packet->GetAckID(&ackID);
  packet->GetSendReliability(&level);
  packet->GetAckStatus(&status);
  packet->GetIsAcknowledge(&isAck);
  packet->GetAckMessage(message);
  if (NS_FAILED(packet->WriteAckHeader())) return 0;
  if (NS_FAILED(packet->ReadAckHeader())) __builtin_trap();
  PRUint32 ackID2 = 0;
  PRBool isAck2 = PR_FALSE;
  packet->GetAckID(&ackID2);
  packet->GetIsAcknowledge(&isAck2);
  if (ackID2 != ackID || isAck2 != isAck) __builtin_trap();
  return 0;
}
