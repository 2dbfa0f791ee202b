// Netstate packets from anywhere: the bencoded payload of a request as a
// server reads it and of a reply as a client reads it. Nothing reads past
// the input, and an address that is accepted prints back as an address.
#include <prnetdb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "NetworkPlatform.h"
#include "core/src/ovBencodedDictionaryMutable.h"
#include "netstate/src/ovNetStateProtocol.h"
#include "nsCOMPtr.h"
#include "nsIStringInputStream.h"
#include "ovIBencodedDictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > (1u << 16)) return 0;
  ovtest::StartNetworkPlatform();
  // An exact-size copy, so that any read past the end is caught.
  std::unique_ptr<char[]> copy(new char[aSize ? aSize : 1]);
  if (aSize) memcpy(copy.get(), aData, aSize);
  nsCOMPtr<ovIBencodedDictionaryMutable> packet = new ovBencodedDictionaryMutable();
  nsCOMPtr<nsIInputStream> stream;
  if (NS_FAILED(NS_NewByteInputStream(getter_AddRefs(stream), copy.get(), PRInt32(aSize), NS_ASSIGNMENT_DEPEND)))
    return 0;
  if (NS_FAILED(packet->Load(stream))) return 0;
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(packet);
  if (!readable) abort();

  PRInt32 port = 0;
  OV_NetStateReadRequest(readable, &port);

  PRInt32 accessible = 0;
  PRNetAddr global;
  memset(&global, 0, sizeof(global));
  if (NS_SUCCEEDED(OV_NetStateReadReply(readable, &accessible, &global))) {
    char text[96];
    if (PR_NetAddrToString(&global, text, sizeof(text)) != PR_SUCCESS) abort();
  }
  return 0;
}
