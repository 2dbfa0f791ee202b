/*
 * Turns a response packet into a Result in two stages. First the source URI is read and made into
 * the key; a failure there is returned to the caller. After that a failure goes into the Result's
 * status while Parse itself answers NS_OK. The token is stored in the Result only once it is
 * complete, so callers must look at both the return value and the status.
 */
#include "externalstorage/s3/src/ovS3TokenResponse.h"

#include <new>

#include "nsIVariant.h"
#include "ovExternalStorageErrors.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"

#define OV_LOG_MODULE "extstorage"

namespace {

// These texts go on into a URL and into header lines, where a CR or LF would begin a new line and
// a NUL would cut the text short in C string use.
bool IsCleanText(const nsACString& aText) {
  for (PRUint32 i = 0; i < aText.Length(); ++i) {
    const char c = aText.BeginReading()[i];
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// NS_ERROR_NOT_AVAILABLE when the element is missing.
nsresult ReadText(ovIXmlPacket* aPacket, const nsACString& aName, nsACString& aResult) {
  aResult.Truncate();
  nsCOMPtr<nsIVariant> value;
  nsresult rv = aPacket->GetProperty(aName, getter_AddRefs(value));
  // A getter that succeeds with a null value counts as missing too; Parse relies on this one code
  // to find the end of the header list.
  if (NS_SUCCEEDED(rv) && !value) rv = NS_ERROR_NOT_AVAILABLE;
  if (NS_FAILED(rv)) return rv;
  if (NS_FAILED(value->GetAsAUTF8String(aResult))) return NS_ERROR_INVALID_ARG;
  // On this failure aResult still holds the refused text, so the status has to be checked before
  // the text is used.
  return IsCleanText(aResult) ? NS_OK : NS_ERROR_INVALID_ARG;
}

// Leaves aResult untouched on failure. A missing element gives NS_ERROR_NOT_AVAILABLE, an
// unreadable one NS_ERROR_INVALID_ARG.
nsresult ReadFlag(ovIXmlPacket* aPacket, const nsACString& aName, bool* aResult) {
  nsCOMPtr<nsIVariant> value;
  nsresult rv = aPacket->GetProperty(aName, getter_AddRefs(value));
  if (NS_SUCCEEDED(rv) && !value) rv = NS_ERROR_NOT_AVAILABLE;
  if (NS_FAILED(rv)) return rv;
  // Typed by the grammar it is a boolean; untyped, its text in the
  // grammar's lexical forms.
  PRUint16 type = 0;
  value->GetDataType(&type);
  if (type == nsIDataType::VTYPE_BOOL) {
    PRBool flag = PR_FALSE;
    if (NS_FAILED(value->GetAsBool(&flag))) return NS_ERROR_INVALID_ARG;
    *aResult = flag != PR_FALSE;
    return NS_OK;
  }
  // The match is exact: "TRUE" or " true" is an error, not false.
  nsCString text;
  if (NS_FAILED(value->GetAsAUTF8String(text))) return NS_ERROR_INVALID_ARG;
  if (text.EqualsLiteral("true") || text.EqualsLiteral("1")) {
    *aResult = true;
    return NS_OK;
  }
  if (text.EqualsLiteral("false") || text.EqualsLiteral("0")) {
    *aResult = false;
    return NS_OK;
  }
  return NS_ERROR_INVALID_ARG;
}

nsCString Numbered(const char* aName, PRUint32 aIndex) {
  nsCString name(aName);
  name.AppendInt(aIndex);
  return name;
}

}  // namespace

nsCString ovS3TokenResponse::Key(const nsACString& aSourceUri, bool aUpload) {
  nsCString key(aSourceUri);
  key.Append(aUpload ? OV_S3_UPLOAD_KEY_SUFFIX : OV_S3_DOWNLOAD_KEY_SUFFIX);
  return key;
}

nsresult ovS3TokenResponse::Parse(ovIXmlPacket* aPacket, bool aUpload, const SourceFinder& aFindSource,
                                  Result* aResult) {
  NS_ENSURE_ARG_POINTER(aPacket);
  NS_ENSURE_ARG_POINTER(aResult);
  aResult->mKey.Truncate();
  aResult->mToken = nullptr;
  // Stays in place if the key cannot be read, so a caller that reuses a Result cannot mistake it
  // for an earlier success.
  aResult->mStatus = NS_ERROR_UNEXPECTED;

  nsCString sourceUri;
  nsresult rv = ReadText(aPacket, nsCString("SourceURI"), sourceUri);
  if (NS_SUCCEEDED(rv) && sourceUri.IsEmpty()) rv = NS_ERROR_INVALID_ARG;
  NS_ENSURE_SUCCESS(rv, rv);
  aResult->mKey = Key(sourceUri, aUpload);

  // From here on the waiting request hears of every failure.
  auto fail = [aResult](nsresult aStatus) {
    aResult->mToken = nullptr;
    aResult->mStatus = aStatus;
    return NS_OK;
  };
  bool granted = false;
  rv = ReadFlag(aPacket, nsCString("Granted"), &granted);
  if (NS_FAILED(rv)) return fail(NS_ERROR_INVALID_ARG);
  if (!granted) return fail(OV_SUCCESS_EXTSTORAGE_NOT_GRANTED);
  bool uploaded = false;
  // In a granted upload a missing Uploaded fails the response; it is not taken as false.
  if (aUpload && NS_FAILED(ReadFlag(aPacket, nsCString("Uploaded"), &uploaded))) return fail(NS_ERROR_INVALID_ARG);
  nsCString serviceUrl, location;
  if (!uploaded) {
    if (NS_FAILED(ReadText(aPacket, nsCString("ServiceURL"), serviceUrl)) ||
        NS_FAILED(ReadText(aPacket, nsCString("Location"), location)))
      return fail(NS_ERROR_INVALID_ARG);
  }
  // An empty aFindSource ends the same way as a key without a pending request.
  nsCOMPtr<ovIExternalSource> source = aFindSource ? aFindSource(aResult->mKey) : nullptr;
  if (!source) return fail(NS_ERROR_UNEXPECTED);
  nsRefPtr<ovS3Token> token = new (std::nothrow) ovS3Token(serviceUrl, location, source);
  if (!token) return fail(NS_ERROR_OUT_OF_MEMORY);
  if (uploaded) {
    aResult->mToken = token;
    aResult->mStatus = OV_SUCCESS_EXTSTORAGE_ALREADY_UPLOADED;
    return NS_OK;
  }
  // The count has no field of its own, so a gap ends the list: with HeaderName0 and HeaderName2
  // only the first is taken.
  for (PRUint32 i = 0;; ++i) {
    nsCString name, value;
    rv = ReadText(aPacket, Numbered("HeaderName", i), name);
    if (rv == NS_ERROR_NOT_AVAILABLE) break;
    if (NS_FAILED(rv)) return fail(rv);
    rv = ReadText(aPacket, Numbered("HeaderValue", i), value);
    if (NS_FAILED(rv)) {
      // The name only: the header's value is a credential, never logged.
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Header %u (%s) of the token for %s has no value", unsigned(i),
                     name.get(), aResult->mKey.get());
      return fail(NS_ERROR_INVALID_ARG);
    }
    rv = token->AddHeader(name, value);
    if (NS_FAILED(rv)) return fail(rv);
  }
  // Published only now, so a failure in the middle of the headers never exposes a token with part
  // of them.
  aResult->mToken = token;
  aResult->mStatus = NS_OK;
  return NS_OK;
}
