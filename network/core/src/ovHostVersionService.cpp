/*
 * Reads a host's version text as a major and a minor number plus whatever text follows, and tells
 * whether it is older than a given pair. A peer name goes through the host information cache,
 * while a caller that already has a structure can pass it directly; both paths end in ParseVersion
 * and Older. A version that cannot be found or read gives NS_ERROR_NOT_AVAILABLE from the
 * interface methods, so callers must keep "unknown" apart from "not older". Nothing is kept
 * between calls.
 */
#include "network/core/src/ovHostVersionService.h"

#include <cerrno>
#include <cstdlib>

#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovILexicalAnalyzer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "version"

namespace {
nsresult ToNumber(const nsCString& aText, PRInt32* aValue) {
  if (aText.IsEmpty()) return NS_ERROR_FAILURE;
  // strtol reports overflow through errno and does not reset it on success, so a stale error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  long value = strtol(aText.get(), &end, 10);
  // The whole text must be one number from 0 to 2147483647: "12a" stops at the a and fails. The
  // upper bound matters where long has 64 bits, since 2147483648 converts there without an error
  // but does not fit PRInt32.
  if (errno != 0 || !end || *end != '\0' || value < 0 || value > 0x7fffffffL) return NS_ERROR_FAILURE;
  *aValue = PRInt32(value);
  return NS_OK;
}

bool Older(PRInt32 aMajor, PRInt32 aMinor, PRInt32 aThanMajor, PRInt32 aThanMinor) {
  // The minor numbers decide when the majors are equal: 2.9 is older than 3.0, 3.1 is older than
  // 3.10, and 3.1 is not older than itself.
  return aMajor < aThanMajor || (aMajor == aThanMajor && aMinor < aThanMinor);
}
}  // namespace

NS_IMPL_ISUPPORTS(ovHostVersionService, ovIHostVersionService)

nsresult ovHostVersionService::ParseVersion(const nsACString& aText, PRInt32* aMajor, PRInt32* aMinor,
                                            nsACString& aRest) {
  NS_ENSURE_NO_OBJECT;
  if (aText.IsEmpty()) return NS_ERROR_NOT_AVAILABLE;
  nsresult rv;
  nsCOMPtr<ovILexicalAnalyzer> lexer = do_CreateInstance(OV_LEXICALANALYZER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = lexer->InitWithString(aText);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString major;
  rv = lexer->ScanPattern("%d.", major);
  if (NS_FAILED(rv)) return rv;
  // aMajor is written before the minor number is read, so after a failure the outputs may be
  // partly set and must not be used.
  nsresult err = ToNumber(major, aMajor);
  NS_ENSURE_SUCCESS(err, err);
  nsCString minor;
  rv = lexer->ScanPattern("%d", minor);
  if (NS_FAILED(rv)) return rv;
  err = ToNumber(minor, aMinor);
  NS_ENSURE_SUCCESS(err, err);
  nsCString rest;
  // Nothing after the minor number is an empty rest.
  PRBool atEnd = PR_FALSE;
  rv = lexer->ScanPattern("%*", rest);
  if (NS_FAILED(rv) && !(NS_SUCCEEDED(lexer->IsAtEnd(&atEnd)) && atEnd)) return rv;
  aRest.Assign(rest);
  return NS_OK;
}

NS_IMETHODIMP ovHostVersionService::GetVersion(const char* aPeer, PRInt32* aMajor, PRInt32* aMinor,
                                               nsACString& aRest) {
  NS_ENSURE_TRUE_LOGGED(aMajor, "major", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aMinor, "minor", NS_ERROR_NULL_POINTER);
  if (!aPeer) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID);
  if (!hostInfo) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<ovIHostInfoStructure> structure;
  if (NS_FAILED(hostInfo->GetCachedHostInfoStructure(aPeer, getter_AddRefs(structure))) || !structure)
    return NS_ERROR_NOT_AVAILABLE;
  nsCString version;
  if (NS_FAILED(structure->GetVersion(version))) return NS_ERROR_NOT_AVAILABLE;
  if (NS_FAILED(ParseVersion(version, aMajor, aMinor, aRest))) return NS_ERROR_NOT_AVAILABLE;
  return NS_OK;
}

NS_IMETHODIMP ovHostVersionService::IsOlderThan(const char* aPeer, PRInt32 aMajor, PRInt32 aMinor,
                                                PRBool* _retval) {
  NS_ENSURE_TRUE_LOGGED(_retval, "_retval", NS_ERROR_INVALID_ARG);
  PRInt32 major = 0;
  PRInt32 minor = 0;
  nsCString rest;
  // Locals take the numbers, so *_retval stays untouched when the version is unknown.
  if (NS_FAILED(GetVersion(aPeer, &major, &minor, rest))) return NS_ERROR_NOT_AVAILABLE;
  *_retval = Older(major, minor, aMajor, aMinor) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovHostVersionService::IsHisOlderThan(ovIHostInfoStructure* aHis, PRInt32 aMajor, PRInt32 aMinor,
                                                   PRBool* _retval) {
  NS_ENSURE_TRUE_LOGGED(aHis, "his", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(_retval, "_retval", NS_ERROR_INVALID_ARG);
  nsCString version;
  PRInt32 major = 0;
  PRInt32 minor = 0;
  nsCString rest;
  if (NS_FAILED(aHis->GetVersion(version)) || NS_FAILED(ParseVersion(version, &major, &minor, rest)))
    return NS_ERROR_NOT_AVAILABLE;
  *_retval = Older(major, minor, aMajor, aMinor) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}
