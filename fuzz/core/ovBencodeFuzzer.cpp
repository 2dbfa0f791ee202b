// Bencoded bytes from anywhere: a parse never reads past the input, and
// what parses prints canonically, so print(parse(x)) parses again to the
// same tree and prints to the same bytes. The dictionary component's Load
// agrees with the value tree on what it accepts.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/src/ovBencodeValue.h"
#include "core/src/ovBencodedDictionaryMutable.h"
#include "nsCOMPtr.h"
#include "nsIStringInputStream.h"

namespace {

void RoundTrip(PRUint32 aKind, const char* aData, PRUint32 aSize) {
  std::unique_ptr<ovBencodeValue> value = OV_BencodeCreateValue(aKind);
  PRUint32 consumed = 0;
  if (NS_FAILED(value->Parse(aData, aSize, &consumed))) return;
  if (consumed == 0 || consumed > aSize) abort();
  std::string printed;
  if (NS_FAILED(value->PrintTo(printed))) abort();
  // Canonical input prints back unchanged, up to key order.
  if (printed.size() != consumed) abort();

  std::unique_ptr<ovBencodeValue> again = OV_BencodeCreateValue(aKind);
  PRUint32 consumedAgain = 0;
  if (NS_FAILED(again->Parse(printed.data(), PRUint32(printed.size()), &consumedAgain))) abort();
  if (consumedAgain != printed.size()) abort();
  std::string reprinted;
  if (NS_FAILED(again->PrintTo(reprinted)) || reprinted != printed) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > (1u << 20)) return 0;
  // An exact-size copy, so that any read past the end is caught.
  std::unique_ptr<char[]> copy(new char[aSize ? aSize : 1]);
  if (aSize) memcpy(copy.get(), aData, aSize);
  const PRUint32 size = PRUint32(aSize);
  for (PRUint32 kind : {OV_BENCODE_STRING, OV_BENCODE_INTEGER, OV_BENCODE_LIST, OV_BENCODE_DICTIONARY})
    RoundTrip(kind, copy.get(), size);

  ovBencodeDictionary tree;
  PRUint32 consumed = 0;
  bool whole = NS_SUCCEEDED(tree.Parse(copy.get(), size, &consumed)) && consumed == size;
  nsCOMPtr<ovIBencodedDictionaryMutable> dict = new ovBencodedDictionaryMutable();
  nsCOMPtr<nsIInputStream> stream;
  if (NS_FAILED(NS_NewByteInputStream(getter_AddRefs(stream), copy.get(), PRInt32(size), NS_ASSIGNMENT_DEPEND)))
    return 0;
  bool loaded = NS_SUCCEEDED(dict->Load(stream));
  if (loaded != whole) abort();
  return 0;
}
