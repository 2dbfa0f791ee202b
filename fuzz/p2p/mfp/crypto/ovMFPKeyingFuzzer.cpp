// Any bytes as a keying message: refused, or read into chunks whose
// serialization reads back to the same chunks and is no longer than what
// was read (unknown chunks are dropped).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "p2p/mfp/crypto/ovMFPKeyingProtocol.h"

namespace {
void Check(bool aCondition) {
  if (!aCondition) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* aData, size_t aSize) {
  if (aSize > 0xFFFF) return 0;
  nsRefPtr<ovMFPKeyingProtocol> protocol = new ovMFPKeyingProtocol();
  if (NS_FAILED(protocol->Parse(aData, PRUint32(aSize)))) return 0;
  std::vector<PRUint8> out(protocol->GetSerializedLength());
  Check(out.size() <= aSize);
  // Only unknown chunks: nothing to write.
  if (out.empty()) return 0;
  Check(NS_SUCCEEDED(protocol->Serialize(out.data())));
  nsRefPtr<ovMFPKeyingProtocol> again = new ovMFPKeyingProtocol();
  Check(NS_SUCCEEDED(again->Parse(out.data(), PRUint32(out.size()))));
  ovMFPKeyPartChunk* first = protocol->GetKeyPartChunk();
  ovMFPKeyPartChunk* second = again->GetKeyPartChunk();
  Check(!first == !second);
  if (first) {
    Check(first->GetKeySize() == second->GetKeySize() && first->GetNonceHalf() == second->GetNonceHalf());
    Check(first->GetKeyPartLength() == second->GetKeyPartLength());
    Check(memcmp(first->GetKeyPart(), second->GetKeyPart(), first->GetKeyPartLength()) == 0);
    Check(first->GetKeySize() >= 128 && first->GetKeySize() <= 256 && first->GetKeySize() % 32 == 0);
  }
  ovMFPHMACChunk* hmac = protocol->GetHMACChunk();
  Check(!hmac == !again->GetHMACChunk());
  if (hmac) {
    Check(hmac->GetLength() == again->GetHMACChunk()->GetLength());
    Check(hmac->GetLength() == 0 || (hmac->GetLength() >= 4 && hmac->GetLength() <= 20));
  }
  return 0;
}
