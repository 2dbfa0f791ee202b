/*
 * Builds signed header lists for requests to the object store, and spoils a signature on demand.
 */
#include "S3SignedHeaders.h"

#include <gtest/gtest.h>

#include "nsError.h"
#include "nsString.h"
#include "operator/ovS3RequestSigner.h"
#include "prtime.h"

namespace s3test {

Headers SignedHeaders(const ovS3RequestSigner& aSigner, const std::string& aMethod, const std::string& aContentType,
                      const std::string& aResource) {
  nsCString date, authorization;
  // The one date goes into both the signature and the x-amz-date header; two clock readings could
  // differ and make the signature wrong.
  ovS3RequestSigner::HttpDate(PR_Now(), date);
  const nsresult rv = aSigner.Authorization(nsCString(aMethod.c_str()), nsCString(aContentType.c_str()), date,
                                            nsCString(aResource.c_str()), authorization);
  EXPECT_EQ(rv, NS_OK) << aMethod << " " << aResource;
  if (NS_FAILED(rv)) return {};
  Headers headers;
  // Left out when empty, matching the empty type that was signed.
  if (!aContentType.empty()) headers.push_back({"Content-Type", aContentType});
  headers.push_back({"x-amz-date", date.get()});
  headers.push_back({"Authorization", authorization.get()});
  return headers;
}

Headers Forged(Headers aHeaders) {
  for (auto& [name, value] : aHeaders) {
    // Near the end: inside the Base64 of the signature, not its padding.
    if (name == "Authorization" && value.size() >= 5) {
      char& c = value[value.size() - 5];
      // A character that is already 'A' becomes 'B', so the value is sure to change.
      c = c == 'A' ? 'B' : 'A';
    }
  }
  return aHeaders;
}

}  // namespace s3test
