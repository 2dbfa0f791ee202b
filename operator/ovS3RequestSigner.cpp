/*
 * Builds the Authorization value for a store request and formats the date that goes with it.
 * Authorization lays out the text to sign, Sign runs it through HMAC and Base64, and Digest does
 * each hash pass with a fresh hash object. HttpDate reads no members; its text can serve as aDate,
 * and the signed date has to travel unchanged in the x-amz-date header.
 */
#include "operator/ovS3RequestSigner.h"

#include <cstdio>
#include <new>

#include "nsComponentManagerUtils.h"
#include "ovIBase64Utils.h"
#include "ovIHashUtil.h"
#include "ovLog.h"

#define OV_LOG_MODULE "s3_manager"

namespace {

const PRUint32 kHmacBlock = 64;

// Hashes the two pieces as one run of bytes, so HMAC can join its padded key and message without
// copying them together. The length is checked before Finish because Finish fills an array of
// fixed size.
nsresult Digest(const char* aFirst, PRUint32 aFirstLength, const char* aSecond, PRUint32 aSecondLength,
                PRUint8 (&aDigest)[OV_SHA1_LENGTH]) {
  nsresult rv;
  nsCOMPtr<ovIHashUtil> hash = do_CreateInstance(OV_HASHUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 length = 0;
  rv = hash->Init(OV_HASH_SHA1, &length);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(length == OV_SHA1_LENGTH, "length == OV_SHA1_LENGTH", NS_ERROR_UNEXPECTED);
  rv = hash->Update(reinterpret_cast<const PRUint8*>(aFirst), aFirstLength);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hash->Update(reinterpret_cast<const PRUint8*>(aSecond), aSecondLength);
  NS_ENSURE_SUCCESS(rv, rv);
  return hash->Finish(aDigest);
}

}  // namespace

nsresult ovS3RequestSigner::Authorization(const nsACString& aMethod, const nsACString& aContentType,
                                          const nsACString& aDate, const nsACString& aResource,
                                          nsACString& aResult) const {
  nsCString text(aMethod);
  text.AppendLiteral("\n\n");
  text.Append(aContentType);
  text.AppendLiteral("\n\nx-amz-date:");
  text.Append(aDate);
  text.Append('\n');
  // Goes in as given, so the caller supplies the leading slash.
  text.Append(aResource);
  nsCString signature;
  nsresult rv = Sign(text, signature);
  NS_ENSURE_SUCCESS(rv, rv);
  // The result is first written here, so a failed signature leaves it as it was.
  aResult.AssignLiteral("AWS ");
  aResult.Append(mAccessKeyId);
  aResult.Append(':');
  aResult.Append(signature);
  return NS_OK;
}

nsresult ovS3RequestSigner::Sign(const nsACString& aText, nsACString& aSignature) const {
  // HMAC (RFC 2104) over SHA-1; the padded keys are as secret as the key.
  nsSecretBuffer key;
  PRUint8 inner[OV_SHA1_LENGTH];
  nsresult rv;
  try {
    key.Reserve(kHmacBlock);
    if (mSecret.Length() > kHmacBlock) {
      PRUint8 shortened[OV_SHA1_LENGTH];
      // HMAC hashes a key longer than one block: a 100-byte secret becomes 20 bytes, while one of
      // 64 bytes or fewer is used as it is.
      rv = Digest(mSecret.Data(), PRUint32(mSecret.Length()), "", 0, shortened);
      key.Assign(reinterpret_cast<const char*>(shortened), sizeof(shortened));
      nsSecretBuffer::Wipe(shortened, sizeof(shortened));
      // Checked after the wipe, so the stack copy is cleared on failure too.
      NS_ENSURE_SUCCESS(rv, rv);
    } else {
      key.Assign(mSecret.Data(), mSecret.Length());
    }
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  key.SetLength(kHmacBlock);  // zero-filled by the reservation
  char* pad = key.Data();
  for (PRUint32 i = 0; i < kHmacBlock; ++i) pad[i] ^= 0x36;
  rv = Digest(pad, kHmacBlock, aText.BeginReading(), aText.Length(), inner);
  NS_ENSURE_SUCCESS(rv, rv);
  // Turns the inner pad into the outer one in place. The two constants combine to 0x6a, so a key
  // byte 0x41, now 0x77, becomes 0x1d, which is 0x41 ^ 0x5c.
  for (PRUint32 i = 0; i < kHmacBlock; ++i) pad[i] ^= 0x36 ^ 0x5c;
  PRUint8 outer[OV_SHA1_LENGTH];
  rv = Digest(pad, kHmacBlock, reinterpret_cast<const char*>(inner), sizeof(inner), outer);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBase64Utils> base64 = do_CreateInstance(OV_BASE64UTILS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // 20 bytes make 27 Base64 characters without fill, so the loop below adds one '='; text that is
  // already filled has 28 and gets none.
  rv = base64->Encode(outer, sizeof(outer), PR_FALSE, aSignature);
  NS_ENSURE_SUCCESS(rv, rv);
  // The store compares the text with its own, which keeps the fill.
  while (aSignature.Length() % 4) aSignature.Append('=');
  return NS_OK;
}

void ovS3RequestSigner::HttpDate(PRTime aTime, nsACString& aResult) {
  // Fixed English names, since an HTTP date must not follow the locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  PRExplodedTime t;
  PR_ExplodeTime(aTime, PR_GMTParameters, &t);
  char text[40];
  // Time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT" from weekday 4 and month 0: 29 characters, well
  // inside the buffer.
  snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday % 7], int(t.tm_mday),
           kMonths[t.tm_month % 12], int(t.tm_year), int(t.tm_hour), int(t.tm_min), int(t.tm_sec));
  aResult.Assign(text);
}
