/*
 * Checks and converts the number part of a resource id; Parse stores through Set, so both share
 * one upper limit.
 */
#include "resource/src/ovResourceIdNumber.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "ovResourceErrors.h"

// There is no lower limit: negative values are stored.
nsresult ovResourceIdNumber::Set(PRInt64 aValue) {
  if (aValue > kMax) return OV_ERROR_RESOURCE_ID_TOO_LARGE;
  mValue = aValue;
  return NS_OK;
}

nsresult ovResourceIdNumber::Parse(const nsACString& aText) {
  const nsCString text(aText);
  const char* begin = text.get();
  // One "%lld" field and nothing else: no blanks, signs only in front.
  if (text.IsEmpty() || !(begin[0] == '-' || begin[0] == '+' || (begin[0] >= '0' && begin[0] <= '9')))
    return NS_ERROR_FAILURE;
  char* end = nullptr;
  // strtoll sets errno on overflow but doesn't clear it, so an old ERANGE would be misread.
  errno = 0;
  const long long value = strtoll(begin, &end, 10);
  if (end == begin || *end != '\0' || (end - begin == 1 && (begin[0] == '-' || begin[0] == '+')))
    return NS_ERROR_FAILURE;
  // On overflow strtoll returns the largest or smallest value, so the sign tells "too large" from
  // plain failure.
  if (errno == ERANGE) return value > 0 ? OV_ERROR_RESOURCE_ID_TOO_LARGE : NS_ERROR_FAILURE;
  return Set(value);
}

nsresult ovResourceIdNumber::Format(nsACString& aResult) const {
  if (mValue > kMax) return OV_ERROR_RESOURCE_ID_TOO_LARGE;
  char buffer[32];
  const int written = snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(mValue));
  if (written <= 0 || written >= int(sizeof buffer)) return NS_ERROR_FAILURE;
  aResult.Assign(buffer);
  return NS_OK;
}
