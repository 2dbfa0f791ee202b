// An acknowledgement id as a peer may write it: ReadAckHeader takes it
// exactly when it is decimal digits within 32 bits, and then as their
// value; any other text fails the header and leaves the id as it was. The
// input is the text, once on a packet and once on an acknowledgement.
#include <cstddef>
#include <cstdint>
#include <string>

#include "NetworkPlatform.h"
#include "nsComponentManagerUtils.h"
#include "nsIVariant.h"
#include "ovIThreadsafeVariant.h"
#include "ovIXmlPacket.h"

namespace {

// What the id must read as, by a reading of its own.
bool Expected(const std::string& aText, uint32_t& aValue) {
  if (aText.empty()) return false;
  uint64_t value = 0;
  for (char c : aText) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint64_t(c - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  aValue = uint32_t(value);
  return true;
}

void Check(bool aOk) {
  if (!aOk) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  // The property's text stops at a NUL, as a string of the document does.
  std::string text(reinterpret_cast<const char*>(aData), aSize);
  text = text.substr(0, text.find('\0'));
  uint32_t expected = 0;
  const bool readable = Expected(text, expected);
  for (const char* root : {"probe", "ack"}) {
    nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
    Check(packet != nullptr);
    const nsCString ns(std::string(root) == "ack" ? OV_ACK_NAMESPACE : "urn:Fuzz");
    Check(NS_SUCCEEDED(packet->Init(ns, nsCString(root))));
    nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
    Check(value && NS_SUCCEEDED(value->SetAsAUTF8String(nsCString(text.c_str()))));
    Check(NS_SUCCEEDED(packet->SetProperty(nsCString("AcknowledgeID"), value)));
    Check(NS_SUCCEEDED(packet->SetAckID(0xA5A5A5A5u)));
    const nsresult rv = packet->ReadAckHeader();
    Check(NS_SUCCEEDED(rv) == readable);
    PRUint32 id = 0;
    Check(NS_SUCCEEDED(packet->GetAckID(&id)));
    Check(id == (readable ? expected : 0xA5A5A5A5u));
  }
  return 0;
}
