#include "core/src/ovUserNameUtil.h"

#include <cstring>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "ovILexicalAnalyzer.h"

#define OV_LOG_MODULE "usernameutil"

namespace {

// ASCII characters that have a meaning in addresses, URIs or the markup
// the names travel in; U+00A7 is tested apart.
constexpr char kForbiddenAscii[] = "`~!@#$%^&*+=|\\{}[]:,;\"'<>?/";
constexpr PRUnichar kSectionSign = 0x00A7;

}  // namespace

NS_IMPL_ISUPPORTS(ovUserNameUtil, ovIUserNameUtil)

bool ovUserNameUtil::HasForbiddenChar(const nsACString& aText) {
  NS_ConvertUTF8toUTF16 text(aText);
  for (PRUint32 i = 0; i < text.Length(); ++i) {
    PRUnichar c = text[i];
    if (c == kSectionSign) return true;
    if (c > 0 && c < 0x80 && std::strchr(kForbiddenAscii, char(c))) return true;
  }
  return false;
}

PRUint32 ovUserNameUtil::BoundaryAtOrBefore(const nsACString& aText, PRUint32 aMaxBytes) {
  if (aMaxBytes >= aText.Length()) return aText.Length();
  PRUint32 cut = aMaxBytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the
  // character that the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(aText[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

PRInt32 ovUserNameUtil::MaxNameLength() const {
  if (mDomain.IsEmpty()) return OV_USER_ID_MAX_LENGTH;
  return OV_USER_ID_MAX_LENGTH - PRInt32(mDomain.Length()) - 1;
}

NS_IMETHODIMP ovUserNameUtil::Parse(const nsACString& aIdentity) {
  nsresult rv;
  nsCOMPtr<ovILexicalAnalyzer> lexer = do_CreateInstance(OV_LEXICALANALYZER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = lexer->InitWithString(aIdentity);
  NS_ENSURE_SUCCESS(rv, rv);
  mName.Truncate();
  mDomain.Truncate();

  nsresult scan = lexer->ScanPattern("%*@", mName);
  if (NS_FAILED(scan) && scan != OV_ERROR_LEXER_PATTERN_MISMATCH) return scan;
  if (mName.IsEmpty()) return NS_ERROR_FAILURE;
  mName.CompressWhitespace();
  // No "@": the identity has no domain.
  if (scan == OV_ERROR_LEXER_PATTERN_MISMATCH) return NS_OK;

  rv = lexer->ScanPattern("%*%e", mDomain);
  if (NS_FAILED(rv)) return rv;
  if (mDomain.FindChar('@') >= 0) return NS_ERROR_FAILURE;
  return NS_OK;
}

NS_IMETHODIMP ovUserNameUtil::Set(const nsACString& aName, const nsACString& aDomain) {
  mName.Assign(aName);
  mName.CompressWhitespace();
  mDomain.Assign(aDomain);
  return NS_OK;
}

NS_IMETHODIMP ovUserNameUtil::GetDottedForm(const nsACString& aPrefix, nsACString& aResult) {
  if (mName.IsEmpty() || mDomain.IsEmpty()) return NS_ERROR_NOT_AVAILABLE;
  nsCString result(aPrefix);
  if (!aPrefix.IsEmpty()) result.Append('.');
  result.Append(mName);
  result.Append('.');
  result.Append(mDomain);
  aResult.Assign(result);
  return NS_OK;
}

// Lengths count bytes: the excess is taken one byte at a time from the
// longer of the two parts (the local part when they are equal). A part
// that lost bytes is then cut at a character boundary, one byte short of
// its share, and marked with "~", so the result stays valid UTF-8.
NS_IMETHODIMP ovUserNameUtil::ComposeName(const nsACString& aLocalPart, PRBool aTruncate, nsACString& aResult) {
  if (mName.IsEmpty() || mDomain.IsEmpty()) return NS_ERROR_NOT_AVAILABLE;
  if (HasForbiddenChar(aLocalPart)) return NS_ERROR_FAILURE;

  nsCString local(aLocalPart);
  nsCString name(mName);
  if (aTruncate) {
    PRInt32 room = MaxNameLength();
    // Room for at least "x@y" is needed to say anything of both parts.
    if (room < 3) return OV_ERROR_USER_NAME_TOO_LONG;
    PRInt64 localLength = local.Length();
    PRInt64 nameLength = name.Length();
    PRInt64 excess = localLength + 1 + nameLength - room;
    bool localCut = false, nameCut = false;
    for (; excess > 0; --excess) {
      if (localLength >= nameLength) {
        --localLength;
        localCut = true;
      } else {
        --nameLength;
        nameCut = true;
      }
    }
    if (localCut) {
      local.Truncate(BoundaryAtOrBefore(local, PRUint32(localLength - 1)));
      local.Append('~');
    }
    if (nameCut) {
      name.Truncate(BoundaryAtOrBefore(name, PRUint32(nameLength - 1)));
      name.Append('~');
    }
  }
  nsCString result(local);
  result.Append('@');
  result.Append(name);
  result.Append('.');
  result.Append(mDomain);
  aResult.Assign(result);
  return NS_OK;
}

NS_IMETHODIMP ovUserNameUtil::GetName(nsACString& aName) {
  aName.Assign(mName);
  return NS_OK;
}

NS_IMETHODIMP ovUserNameUtil::GetDomain(nsACString& aDomain) {
  aDomain.Assign(mDomain);
  return NS_OK;
}

NS_IMETHODIMP ovUserNameUtil::GetFullId(nsACString& aFullId) {
  nsCString id(mName);
  if (!mDomain.IsEmpty()) {
    id.Append('@');
    id.Append(mDomain);
  }
  aFullId.Assign(id);
  return NS_OK;
}

// Byte for byte from the ends: the domain a.b.c is in a.b.c, b.c and c,
// but not in xb.c, .c or the empty domain.
NS_IMETHODIMP ovUserNameUtil::IsInDomain(const nsACString& aDomain) {
  if (mDomain.IsEmpty()) return NS_ERROR_NOT_AVAILABLE;
  if (aDomain.IsEmpty() || aDomain.Length() > mDomain.Length()) return NS_ERROR_FAILURE;
  PRUint32 own = mDomain.Length();
  PRUint32 other = aDomain.Length();
  for (PRUint32 i = 1; i <= other; ++i) {
    char c = mDomain[own - i];
    if (c == '@' || c != aDomain[other - i]) return NS_ERROR_FAILURE;
  }
  if (own == other || mDomain[own - other - 1] == '.') return NS_OK;
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP ovUserNameUtil::Validate() {
  if (HasForbiddenChar(mName)) return OV_ERROR_USER_NAME_INVALID_CHAR;
  if (PRInt64(mName.Length()) > MaxNameLength()) return OV_ERROR_USER_NAME_TOO_LONG;
  return NS_OK;
}
