// The offline store over envelopes a peer may send: the input is the XML
// text of an envelope. One the store takes is kept under its recipient,
// whole (at most 1 MiB), comes back as it was kept, parses again, and the
// recipient's cap holds: the second of a cap of one is refused.
#include <cstddef>
#include <cstdint>
#include <string>

#include "NetworkPlatform.h"
#include "nsComponentManagerUtils.h"
#include "operator/ovHubPacketHandler.h"
#include "operator/ovOfflineStore.h"
#include "ovIXmlPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  nsCOMPtr<ovIXmlPacket> envelope = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!envelope) __builtin_trap();
  if (NS_FAILED(envelope->ParseString(nsCString(reinterpret_cast<const char*>(aData), PRUint32(aSize))))) return 0;
  nsRefPtr<ovOfflineStore> store = new ovOfflineStore();
  if (NS_FAILED(store->Open(":memory:", 1))) __builtin_trap();
  nsCString recipient;
  std::string text;
  if (NS_FAILED(ovOfflineStore::EnvelopeText(envelope, recipient, text))) return 0;
  if (recipient.IsEmpty() || !OV_IsCleanOperatorText(recipient) || text.size() > ovOfflineStore::kMaxEnvelope)
    __builtin_trap();
  if (NS_FAILED(store->Keep(recipient, text))) __builtin_trap();
  if (store->Keep(recipient, text) != NS_ERROR_FILE_NO_DEVICE_SPACE) __builtin_trap();
  const auto rows = store->Pending({std::string(recipient.get(), recipient.Length())});
  if (rows.size() != 1 || rows[0].second != text) __builtin_trap();
  nsCOMPtr<ovIXmlPacket> again = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (NS_FAILED(again->ParseString(nsCString(text.data(), PRUint32(text.size()))))) __builtin_trap();
  store->Delete(rows[0].first);
  if (!store->Pending({std::string(recipient.get(), recipient.Length())}).empty()) __builtin_trap();
  return 0;
}
