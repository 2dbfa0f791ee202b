/*
 * Gives the security components their common stream, logging and NSS helpers. The stream functions
 * turn partial reads and writes into complete results or errors. The others load the security
 * manager, describe bytes for a log and translate NSS's error code.
 */
#include "security/src/ovNSSUtils.h"

#include <cstdio>

#include "core/src/ovStreamUtils.h"
#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsNSSComponent.h"
#include "nsServiceManagerUtils.h"
#include "ovSecurityErrors.h"

namespace {

// Enough to recognise a format (a DER header, a PEM line) in a log.
constexpr size_t kLoggedPrefix = 16;

}  // namespace

nsresult OV_EnsureNSS() {
  nsresult rv;
  nsCOMPtr<nsISupports> psm = do_GetService(NS_PSM_CONTRACTID, &rv);
  return rv;
}

nsresult OV_ReadWholeStream(nsIInputStream* aStream, size_t aLimit, std::vector<unsigned char>& aBytes) {
  aBytes.clear();
  if (!aStream) return NS_ERROR_INVALID_ARG;
  PRUint32 announced = 0;
  nsresult rv = aStream->Available(&announced);
  // A stream already closed announces nothing, so the read below decides the outcome.
  if (rv == NS_BASE_STREAM_CLOSED) announced = 0;
  else if (NS_FAILED(rv)) return rv;
  rv = OV_ReadStreamToEnd(aStream, aLimit, aBytes);
  if (NS_FAILED(rv)) return rv;
  // If 100 bytes were announced and 60 came, this fails, though aBytes still holds the 60; more
  // than announced is fine.
  if (aBytes.size() < announced) return NS_BASE_STREAM_CLOSED;
  return NS_OK;
}

nsresult OV_WriteAll(nsIOutputStream* aStream, const void* aBytes, PRUint32 aLength) {
  if (!aStream) return NS_ERROR_INVALID_ARG;
  const char* bytes = static_cast<const char*>(aBytes);
  while (aLength > 0) {
    PRUint32 written = 0;
    nsresult rv = aStream->Write(bytes, aLength, &written);
    if (NS_FAILED(rv)) return rv;
    // A count above aLength would wrap the unsigned remainder and run past the buffer.
    if (written == 0 || written > aLength) return NS_BASE_STREAM_CLOSED;
    bytes += written;
    aLength -= written;
  }
  return NS_OK;
}

std::string OV_DescribeBytes(const unsigned char* aBytes, size_t aLength) {
  std::string text = std::to_string(aLength) + " bytes";
  if (!aBytes || aLength == 0) return text;
  text += ", starting \"";
  size_t shown = aLength < kLoggedPrefix ? aLength : kLoggedPrefix;
  for (size_t i = 0; i < shown; ++i) {
    unsigned char c = aBytes[i];
    // Quote and backslash are escaped too, so the text stays unambiguous: bytes 30 82 become
    // 0\x82.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      text += char(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      text += escaped;
    }
  }
  text += shown < aLength ? "\"..." : "\"";
  return text;
}

// Call it right after the failure, before another NSS call replaces the error.
nsresult OV_LastNSSError() { return OV_NSS_ERROR_TO_RESULT(PORT_GetError()); }
