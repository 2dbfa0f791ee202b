// Signs requests to the object store with its version 2 signatures: the
// Base64 of HMAC-SHA1, under the secret access key, of
//   <method>\n\n<content type>\n\nx-amz-date:<date>\n/<bucket>/<key>
// (no Content-MD5, the Date line left empty for x-amz-date). The store
// takes such a request for 15 minutes around its date.
//
// The signer owns its copy of the secret, which it never logs or hands
// out. Stateless past construction: any thread may sign at once (each
// signature makes its own digest objects). NSS must be open.
#ifndef OV_OPERATOR_OVS3REQUESTSIGNER_H_
#define OV_OPERATOR_OVS3REQUESTSIGNER_H_

#include "nsSecretBuffer.h"
#include "nsString.h"
#include "prtime.h"

class ovS3RequestSigner final {
 public:
  ovS3RequestSigner(const nsACString& aAccessKeyId, nsSecretBuffer&& aSecret)
      : mAccessKeyId(aAccessKeyId), mSecret(std::move(aSecret)) {}
  ovS3RequestSigner(const ovS3RequestSigner&) = delete;
  ovS3RequestSigner& operator=(const ovS3RequestSigner&) = delete;

  // The value of the Authorization header: "AWS <id>:<signature>".
  nsresult Authorization(const nsACString& aMethod, const nsACString& aContentType, const nsACString& aDate,
                         const nsACString& aResource, nsACString& aResult) const;

  // aTime as an HTTP date ("Mon, 28 Dec 2026 09:50:54 GMT").
  static void HttpDate(PRTime aTime, nsACString& aResult);

 private:
  nsresult Sign(const nsACString& aText, nsACString& aSignature) const;

  const nsCString mAccessKeyId;
  const nsSecretBuffer mSecret;
};

#endif  // OV_OPERATOR_OVS3REQUESTSIGNER_H_
