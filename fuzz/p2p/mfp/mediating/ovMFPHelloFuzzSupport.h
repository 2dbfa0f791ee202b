// Shared by the mediation fuzz targets: a bencoded dictionary from the
// input (null when it is none), and the check that a hello read from a
// peer keeps its bounds and survives being written and read again.
#ifndef OV_FUZZ_P2P_MFP_MEDIATING_OVMFPHELLOFUZZSUPPORT_H_
#define OV_FUZZ_P2P_MFP_MEDIATING_OVMFPHELLOFUZZSUPPORT_H_

#include <prmem.h>
#include <prnetdb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "NetworkPlatform.h"
#include "core/src/ovBencodedDictionaryMutable.h"
#include "nsCOMPtr.h"
#include "nsIStringInputStream.h"
#include "ovIBencodedDictionary.h"
#include "ovIMFPMediating.h"
#include "p2p/mfp/mediating/ovMFPMediatingHello.h"

namespace ovfuzz {

inline nsCOMPtr<ovIBencodedDictionary> LoadDictionary(const uint8_t* aData, size_t aSize,
                                                      std::unique_ptr<char[]>& aCopy) {
  // An exact-size copy, so that any read past the end is caught.
  aCopy.reset(new char[aSize ? aSize : 1]);
  if (aSize) memcpy(aCopy.get(), aData, aSize);
  nsCOMPtr<ovIBencodedDictionaryMutable> packet = new ovBencodedDictionaryMutable();
  nsCOMPtr<nsIInputStream> stream;
  if (NS_FAILED(NS_NewByteInputStream(getter_AddRefs(stream), aCopy.get(), PRInt32(aSize), NS_ASSIGNMENT_DEPEND)))
    return nullptr;
  if (NS_FAILED(packet->Load(stream))) return nullptr;
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(packet);
  if (!readable) abort();
  return readable;
}

inline void CheckHello(ovIMFPMediatingHello* aHello) {
  PRUint8* tag = nullptr;
  PRUint32 size = 0;
  if (NS_FAILED(aHello->GetTag(&tag, &size)) || size < 1 || size > OV_MFP_HELLO_MAX_TAG) abort();
  PRInt32 version = 0;
  PRNetAddr address;
  if (NS_FAILED(aHello->GetVersion(&version)) || NS_FAILED(aHello->GetInitiatorAddr(&address))) abort();
  // Written and read back: the same hello.
  nsCOMPtr<ovIBencodedDictionaryMutable> written = new ovBencodedDictionaryMutable();
  if (NS_FAILED(aHello->WriteTo(written))) abort();
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(written);
  nsCOMPtr<ovIMFPMediatingHello> again = new ovMFPMediatingHello();
  if (NS_FAILED(again->ReadFrom(readable))) abort();
  PRUint8* tagAgain = nullptr;
  PRUint32 sizeAgain = 0;
  PRInt32 versionAgain = 0;
  PRNetAddr addressAgain;
  if (NS_FAILED(again->GetTag(&tagAgain, &sizeAgain)) || NS_FAILED(again->GetVersion(&versionAgain)) ||
      NS_FAILED(again->GetInitiatorAddr(&addressAgain)))
    abort();
  char text[64] = {}, textAgain[64] = {};
  PR_NetAddrToString(&address, text, sizeof text);
  PR_NetAddrToString(&addressAgain, textAgain, sizeof textAgain);
  if (sizeAgain != size || memcmp(tag, tagAgain, size) != 0 || versionAgain != version ||
      strcmp(text, textAgain) != 0 || PR_NetAddrInetPort(&address) != PR_NetAddrInetPort(&addressAgain))
    abort();
  PR_Free(tag);
  PR_Free(tagAgain);
}

}  // namespace ovfuzz

#endif  // OV_FUZZ_P2P_MFP_MEDIATING_OVMFPHELLOFUZZSUPPORT_H_
