// Host information dictionaries from the hubs: loaded, read into a
// structure (the certificate check included) and written out again.
#include <cstddef>
#include <cstdint>

#include "NetworkPlatform.h"
#include "network/core/src/ovHostInfoRecord.h"
#include "network/core/src/ovHostInfoStructureMutable.h"
#include "nsComponentManagerUtils.h"
#include "nsIStringInputStream.h"
#include "ovIBencodedDictionaryMutable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  nsCOMPtr<nsIStringInputStream> input = do_CreateInstance(NS_STRINGINPUTSTREAM_CONTRACTID);
  nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID);
  if (!input || !dictionary) __builtin_trap();
  input->SetData(reinterpret_cast<const char*>(aData), PRInt32(aSize));
  if (NS_FAILED(dictionary->Load(input))) return 0;
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(dictionary);
  nsCOMPtr<ovHostInfoStructureMutable> structure = new ovHostInfoStructureMutable(nullptr, nsCString("peer@users"));
  if (NS_FAILED(structure->Deserialize(readable))) return 0;
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  if (NS_FAILED(structure->GetHostInfoStructure(getter_AddRefs(snapshot)))) __builtin_trap();
  nsCOMPtr<ovIBencodedDictionaryMutable> out = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID);
  if (NS_FAILED(structure->MasterCopy()->Serialize(out))) return 0;
  // What was written reads back into the same addresses.
  nsCOMPtr<ovIBencodedDictionary> written = do_QueryInterface(out);
  nsCOMPtr<ovHostInfoStructureMutable> again = new ovHostInfoStructureMutable(nullptr, nsCString("peer@users"));
  if (NS_FAILED(again->Deserialize(written))) __builtin_trap();
  nsCOMPtr<ovIIPAddress> first, second;
  structure->MasterCopy()->GetGlobalAddress(getter_AddRefs(first));
  again->MasterCopy()->GetGlobalAddress(getter_AddRefs(second));
  if (bool(first) != bool(second)) __builtin_trap();
  nsCString text;
  if (first) first->ToString(text);
  // Dictionary strings end at a NUL byte; such a text cannot come back whole.
  if (first && text.FindChar('\0') < 0) {
    PRBool equal = PR_FALSE;
    first->Equals(second, &equal);
    if (!equal) __builtin_trap();
  }
  return 0;
}
