/*
 * Holds a version, a tag and a network address and converts them to and from a bencoded
 * dictionary. WriteTo needs a tag, set earlier by SetTag or ReadFrom, and stores the address as
 * text with its port under a separate key. ReadFrom checks all values in local variables first and
 * changes the members last, so a refused packet leaves the object as it was. The tag is a
 * PR_Malloc block owned by the object; it is copied on the way in and on the way out.
 */
#include "p2p/mfp/mediating/ovMFPMediatingHello.h"

#include <prmem.h>
#include <prerror.h>
#include <prnetdb.h>

#include <cstring>

#include "nsCOMPtr.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "ovIBencodedDictionary.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mfpmediating"

namespace {

NS_NAMED_LITERAL_CSTRING(kVer, "ver");
NS_NAMED_LITERAL_CSTRING(kTagSize, "tagSize");
NS_NAMED_LITERAL_CSTRING(kTag, "tag");
NS_NAMED_LITERAL_CSTRING(kInitAddr, "initAddr");
NS_NAMED_LITERAL_CSTRING(kInitAddrSize, "initAddrSize");
NS_NAMED_LITERAL_CSTRING(kInitAddrPort, "initAddrPort");

// Byte strings may hold zeros: they go through a storage stream.
nsresult SetBytes(ovIBencodedDictionaryMutable* aPacket, const nsACString& aKey, const void* aBytes,
                  PRUint32 aLength) {
  nsCOMPtr<nsIStorageStream> storage;
  // Storage comes in segments of 1024 bytes, with no practical limit on the total.
  nsresult rv = NS_NewStorageStream(1024, PR_UINT32_MAX, getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> output;
  rv = storage->GetOutputStream(0, getter_AddRefs(output));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 written = 0;
  rv = output->Write(static_cast<const char*>(aBytes), aLength, &written);
  NS_ENSURE_SUCCESS(rv, rv);
  output->Close();
  // A stream may accept fewer bytes than offered and still report success, so the count is
  // compared too.
  if (written != aLength) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Write of hello packet property %s returned %lu while expecting %lu",
                 PromiseFlatCString(aKey).get(), static_cast<unsigned long>(written),
                 static_cast<unsigned long>(aLength));
    return NS_ERROR_FAILURE;
  }
  return aPacket->SetBinary(aKey, storage);
}

// The first aWanted bytes of a byte string; a shorter one is refused.
nsresult GetBytes(ovIBencodedDictionary* aPacket, const nsACString& aKey, PRUint32 aWanted, nsCString& aBytes) {
  nsresult rv = aPacket->GetString(aKey, aBytes);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aBytes.Length() < aWanted) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Read of hello packet property %s returned %lu while expecting %lu",
                 PromiseFlatCString(aKey).get(), static_cast<unsigned long>(aBytes.Length()),
                 static_cast<unsigned long>(aWanted));
    return NS_ERROR_FAILURE;
  }
  // A longer value is accepted and cut, so the caller gets exactly the announced number of bytes:
  // a tag of 20 bytes with tagSize 16 yields its first 16.
  aBytes.SetLength(aWanted);
  return NS_OK;
}

// A PR_Malloc copy (null when out of memory).
PRUint8* CopyOf(const void* aBytes, PRUint32 aSize) {
  // Callers pass a size of at least 1: SetTag and ReadFrom refuse an empty tag, and GetTag copies
  // what one of them stored.
  auto* copy = static_cast<PRUint8*>(PR_Malloc(aSize));
  if (copy) memcpy(copy, aBytes, aSize);
  return copy;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovMFPMediatingHello, ovIMFPMediatingHello)

ovMFPMediatingHello::ovMFPMediatingHello() { memset(&mInitiatorAddr, 0, sizeof mInitiatorAddr); }

ovMFPMediatingHello::~ovMFPMediatingHello() {
  if (mTagData) PR_Free(mTagData);
}

NS_IMETHODIMP ovMFPMediatingHello::WriteTo(ovIBencodedDictionaryMutable* aPacket) {
  // The tag is null until SetTag or ReadFrom has succeeded once, and a hello without one cannot be
  // sent.
  NS_ENSURE_TRUE_LOGGED(mTagData, "mTagData", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(aPacket, "packetMutable", NS_ERROR_NULL_POINTER);
  nsresult rv = aPacket->SetInt32(kVer, mVersion);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aPacket->SetUint32(kTagSize, mTagSize);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SetBytes(aPacket, kTag, mTagData, mTagSize);
  NS_ENSURE_SUCCESS(rv, rv);
  char text[OV_MFP_HELLO_MAX_ADDRESS] = {};
  // The last byte of the zeroed buffer is kept out of reach, so the strlen below finds an end.
  if (PR_NetAddrToString(&mInitiatorAddr, text, sizeof text - 1) != PR_SUCCESS) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "PR_NetAddrToString() failed with %ld",
                 static_cast<long>(PR_GetError()));
    return NS_ERROR_FAILURE;
  }
  const PRUint32 size = PRUint32(strlen(text)) + 1;
  rv = SetBytes(aPacket, kInitAddr, text, size);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aPacket->SetUint32(kInitAddrSize, size);
  NS_ENSURE_SUCCESS(rv, rv);
  // PRNetAddr keeps the port in network order, while the packet carries it as a plain number;
  // ReadFrom converts it back.
  rv = aPacket->SetUint32(kInitAddrPort, PR_ntohs(PR_NetAddrInetPort(&mInitiatorAddr)));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovMFPMediatingHello::ReadFrom(ovIBencodedDictionary* aPacket) {
  NS_ENSURE_TRUE_LOGGED(aPacket, "packet", NS_ERROR_NULL_POINTER);
  PRInt32 version = 0;
  nsresult rv = aPacket->GetInt32(kVer, &version);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 tagSize = 0;
  rv = aPacket->GetUint32(kTagSize, &tagSize);
  NS_ENSURE_SUCCESS(rv, rv);
  // Sizes come from the peer: bounded and checked against the value before
  // anything is allocated for them.
  NS_ENSURE_TRUE_LOGGED(tagSize >= 1 && tagSize <= OV_MFP_HELLO_MAX_TAG, "tagSize", NS_ERROR_INVALID_ARG);
  nsCString tag;
  rv = GetBytes(aPacket, kTag, tagSize, tag);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 addressSize = 0;
  rv = aPacket->GetUint32(kInitAddrSize, &addressSize);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(addressSize >= 1 && addressSize <= OV_MFP_HELLO_MAX_ADDRESS, "initAddrSize",
                        NS_ERROR_INVALID_ARG);
  nsCString addressBytes;
  rv = GetBytes(aPacket, kInitAddr, addressSize, addressBytes);
  NS_ENSURE_SUCCESS(rv, rv);
  // The text ends at its first zero byte or after the size.
  const std::string text(addressBytes.get(), strnlen(addressBytes.get(), addressBytes.Length()));
  PRNetAddr address;
  memset(&address, 0, sizeof address);
  if (PR_StringToNetAddr(text.c_str(), &address) != PR_SUCCESS) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "PR_StringToNetAddr() failed with %ld",
                 static_cast<long>(PR_GetError()));
    return NS_ERROR_FAILURE;
  }
  PRUint32 port = 0;
  rv = aPacket->GetUint32(kInitAddrPort, &port);
  NS_ENSURE_SUCCESS(rv, rv);
  // Checked before the cast to 16 bits below, which would turn 65537 into port 1.
  NS_ENSURE_TRUE_LOGGED(port <= 0xFFFF, "initAddrPort", NS_ERROR_INVALID_ARG);
  // The last step that can fail; from here on the members are replaced together, and the old tag
  // is freed only once its successor exists.
  PRUint8* copy = CopyOf(tag.get(), tagSize);
  NS_ENSURE_TRUE_LOGGED(copy, "mTagData", NS_ERROR_OUT_OF_MEMORY);
  if (mTagData) PR_Free(mTagData);
  mTagData = copy;
  mTagSize = tagSize;
  mVersion = version;
  // The parsed text holds no port, so it is filled in here, in the variant of the union that
  // matches the family. Port 8080 (0x1F90) lies in memory as 1F 90.
  if (address.raw.family == PR_AF_INET6) address.ipv6.port = PR_htons(PRUint16(port));
  else address.inet.port = PR_htons(PRUint16(port));
  mInitiatorAddr = address;
  return NS_OK;
}

NS_IMETHODIMP ovMFPMediatingHello::GetVersion(PRInt32* aVersion) {
  NS_ENSURE_TRUE_LOGGED(aVersion, "aVersion", NS_ERROR_NULL_POINTER);
  *aVersion = mVersion;
  return NS_OK;
}

NS_IMETHODIMP ovMFPMediatingHello::SetVersion(PRInt32 aVersion) {
  mVersion = aVersion;
  return NS_OK;
}

NS_IMETHODIMP ovMFPMediatingHello::GetInitiatorAddr(PRNetAddr* aInititatorAddr) {
  NS_ENSURE_TRUE_LOGGED(aInititatorAddr, "aInititatorAddr", NS_ERROR_NULL_POINTER);
  *aInititatorAddr = mInitiatorAddr;
  return NS_OK;
}

NS_IMETHODIMP ovMFPMediatingHello::SetInitiatorAddr(PRNetAddr aInitiatorAddr) {
  mInitiatorAddr = aInitiatorAddr;
  return NS_OK;
}

// Hands out a copy that the caller owns and releases with PR_Free. Both results are cleared before
// the tag is checked, so when no tag is set or memory runs out the caller sees null and 0.
NS_IMETHODIMP ovMFPMediatingHello::GetTag(PRUint8** aTag, PRUint32* aSize) {
  NS_ENSURE_TRUE_LOGGED(aTag, "aTag", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aSize, "aSize", NS_ERROR_NULL_POINTER);
  *aTag = nullptr;
  *aSize = 0;
  NS_ENSURE_TRUE_LOGGED(mTagData, "mTagData", NS_ERROR_NOT_INITIALIZED);
  PRUint8* copy = CopyOf(mTagData, mTagSize);
  NS_ENSURE_TRUE_LOGGED(copy, "copy", NS_ERROR_OUT_OF_MEMORY);
  *aTag = copy;
  *aSize = mTagSize;
  return NS_OK;
}

NS_IMETHODIMP ovMFPMediatingHello::SetTag(const PRUint8* aTag, PRUint32 aSize) {
  NS_ENSURE_TRUE_LOGGED(aTag, "aTag", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aSize >= 1, "(size) >= 1", NS_ERROR_INVALID_ARG);
  // Copied before the old tag is freed: an allocation failure keeps the old tag, and aTag may even
  // point into it.
  PRUint8* copy = CopyOf(aTag, aSize);
  NS_ENSURE_TRUE_LOGGED(copy, "mTagData", NS_ERROR_OUT_OF_MEMORY);
  if (mTagData) PR_Free(mTagData);
  mTagData = copy;
  mTagSize = aSize;
  return NS_OK;
}
