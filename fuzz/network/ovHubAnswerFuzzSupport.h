// What the hub answer fuzz targets share: the bytes loaded as one bencoded
// dictionary, as the binary packet protocol hands them to its listener.
#ifndef OV_FUZZ_NETWORK_OVHUBANSWERFUZZSUPPORT_H_
#define OV_FUZZ_NETWORK_OVHUBANSWERFUZZSUPPORT_H_

#include <cstddef>
#include <cstdint>

#include "NetworkPlatform.h"
#include "nsComponentManagerUtils.h"
#include "nsIStringInputStream.h"
#include "ovIBencodedDictionaryMutable.h"

namespace ovfuzz {

// Null when the bytes are no dictionary.
inline nsCOMPtr<ovIBencodedDictionary> LoadAnswer(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  nsCOMPtr<nsIStringInputStream> input = do_CreateInstance(NS_STRINGINPUTSTREAM_CONTRACTID);
  nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID);
  if (!input || !dictionary) __builtin_trap();
  input->SetData(reinterpret_cast<const char*>(aData), PRInt32(aSize));
  if (NS_FAILED(dictionary->Load(input))) return nullptr;
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(dictionary);
  return readable;
}

}  // namespace ovfuzz

#endif  // OV_FUZZ_NETWORK_OVHUBANSWERFUZZSUPPORT_H_
