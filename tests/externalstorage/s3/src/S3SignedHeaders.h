// The headers of a request to the object store signed as the stand-in
// signs its tokens, for the tests that talk to s3rver themselves.
#ifndef OV_TESTS_EXTERNALSTORAGE_S3_SRC_S3SIGNEDHEADERS_H_
#define OV_TESTS_EXTERNALSTORAGE_S3_SRC_S3SIGNEDHEADERS_H_

#include <string>
#include <utility>
#include <vector>

class ovS3RequestSigner;

namespace s3test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Content-Type (unless aContentType is empty), x-amz-date of now and
// Authorization; empty (and a failure) when signing fails.
Headers SignedHeaders(const ovS3RequestSigner& aSigner, const std::string& aMethod, const std::string& aContentType,
                      const std::string& aResource);

// aHeaders with one character of the signature changed.
Headers Forged(Headers aHeaders);

}  // namespace s3test

#endif  // OV_TESTS_EXTERNALSTORAGE_S3_SRC_S3SIGNEDHEADERS_H_
