// An ExternalSource packet as a sharer (or anybody) might send it, as XML
// text. What is read out always names a 40-hex object id and a file, and
// its key and IV are an AES-256 key and a 16-byte IV that the symmetric
// key takes; nothing is read out of a packet that is refused.
#include <cstddef>
#include <cstdint>

#include "NetworkPlatform.h"
#include "externalstorage/s3/src/ovS3ExternalSourcePacket.h"
#include "nsComponentManagerUtils.h"
#include "ovISymetricKey.h"
#include "ovIXmlPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!packet) __builtin_trap();
  if (NS_FAILED(packet->ParseString(nsCString(reinterpret_cast<const char*>(aData), PRUint32(aSize))))) return 0;
  ovS3ExternalSourcePacket::Source source;
  const nsresult rv = ovS3ExternalSourcePacket::Read(packet, &source);
  if (NS_FAILED(rv)) {
    if (!source.mUri.IsEmpty() || !source.mFileId.IsEmpty() || !source.mKey.IsEmpty() || !source.mIv.IsEmpty())
      __builtin_trap();
    return 0;
  }
  if (!ovS3ExternalSourcePacket::IsObjectId(source.mUri) || source.mFileId.IsEmpty()) __builtin_trap();
  for (PRUint32 i = 0; i < source.mFileId.Length(); ++i)
    if (static_cast<unsigned char>(source.mFileId.CharAt(i)) < 0x20) __builtin_trap();
  // The key object may be missing where NSS is not open; when it is there
  // it must take what was read.
  nsCOMPtr<ovISymetricKey> key = do_CreateInstance(OV_SYMETRICKEY_CONTRACTID);
  if (key && NS_SUCCEEDED(key->Generate(256, PR_TRUE)) && NS_FAILED(key->Import(source.mKey, source.mIv)))
    __builtin_trap();
  return 0;
}
