/*
 * Takes the fields of a received source packet as a whole and hands them out only when all of them
 * pass. Read fetches each text through a property getter, then proves its form: the object id by
 * its characters, the key and IV by the length they decode to.
 */
#include "externalstorage/s3/src/ovS3ExternalSourcePacket.h"

#include <cstring>

#include "nsComponentManagerUtils.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovIBase64Utils.h"
#include "ovIPropertyGetter.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"

#define OV_LOG_MODULE "extstorage"

namespace {

// The cast matters: where char is signed, a UTF-8 byte such as 0xC3 would be negative, count as
// below 0x20 and be refused.
bool IsCleanText(const nsACString& aText) {
  for (PRUint32 i = 0; i < aText.Length(); ++i) {
    if (static_cast<unsigned char>(aText.BeginReading()[i]) < 0x20) return false;
  }
  return true;
}

nsresult ReadText(ovIPropertyGetter* aGetter, const char* aName, nsACString& aResult) {
  nsresult rv = aGetter->GetPropertyAsString(nsCString(aName), aResult);
  if (NS_FAILED(rv) || aResult.IsEmpty() || !IsCleanText(aResult)) return NS_ERROR_INVALID_ARG;
  return NS_OK;
}

// Whether the Base64 text decodes to exactly aLength bytes.
bool DecodesTo(ovIBase64Utils* aBase64, const nsACString& aText, PRUint32 aLength) {
  PRUint8* bytes = nullptr;
  PRUint32 length = 0;
  const nsresult rv = aBase64->Decode(aText, PR_FALSE, &bytes, &length);
  if (bytes) {
    // Key bytes are not left behind in freed memory.
    memset(bytes, 0, length);
    nsMemory::Free(bytes);
  }
  // A text of 44 Base64 characters with one "=" at its end gives 32 bytes and passes for
  // kKeyLength; one of 24 characters that gives 16 bytes passes only for kIvLength.
  return NS_SUCCEEDED(rv) && length == aLength;
}

}  // namespace

bool ovS3ExternalSourcePacket::IsObjectId(const nsACString& aText) {
  if (aText.Length() != 40) return false;
  for (PRUint32 i = 0; i < aText.Length(); ++i) {
    const char c = aText.BeginReading()[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

nsresult ovS3ExternalSourcePacket::Read(ovIXmlPacket* aPacket, Source* aResult) {
  NS_ENSURE_ARG(aPacket);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = Source();
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aPacket);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBase64Utils> base64 = do_GetService(OV_BASE64UTILS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Filled in a local copy, since a check may fail after some fields were read; aResult then stays
  // the empty Source set above.
  Source read;
  if (NS_FAILED(ReadText(getter, "SourceURI", read.mUri)) || !IsObjectId(read.mUri) ||
      NS_FAILED(ReadText(getter, "FileId", read.mFileId)) || NS_FAILED(ReadText(getter, "SymKey", read.mKey)) ||
      NS_FAILED(ReadText(getter, "InitialVector", read.mIv)) || !DecodesTo(base64, read.mKey, kKeyLength) ||
      !DecodesTo(base64, read.mIv, kIvLength))
    return NS_ERROR_INVALID_ARG;
  *aResult = read;
  return NS_OK;
}
