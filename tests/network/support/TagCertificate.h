// A certificate that only compares by a tag: enough for the logic of
// identifications and of whoever checks that a peer is the one expected.
#ifndef OV_TESTS_NETWORK_SUPPORT_TAGCERTIFICATE_H_
#define OV_TESTS_NETWORK_SUPPORT_TAGCERTIFICATE_H_

#include "ovICertificate.h"

namespace ovtest {

// Two instances are equal when their tags are, even if they are different objects. A failing
// nsresult given to the constructor makes the comparison itself fail, so a caller's error path can
// be exercised too.
class TagCertificate final : public ovICertificate {
 public:
  NS_DECL_ISUPPORTS
  explicit TagCertificate(int aTag, nsresult aEqualsResult = NS_OK) : mTag(aTag), mEqualsResult(aEqualsResult) {}
  // aOther is cast without a check, so it must be a non-null TagCertificate. A failing
  // mEqualsResult is returned before anything else, leaving *aEqual as the caller set it.
  NS_IMETHOD Equals(ovICertificate* aOther, PRBool* aEqual) override {
    if (NS_FAILED(mEqualsResult)) return mEqualsResult;
    *aEqual = static_cast<TagCertificate*>(aOther)->mTag == mTag;
    return NS_OK;
  }
  // From here on the interface is refused: each method returns NS_ERROR_NOT_IMPLEMENTED and leaves
  // its out parameters unwritten, so callers must check the result before reading them.
  NS_IMETHOD SetNative(CERTCertificate*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNative(CERTCertificate**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Issue(ovICertificateRequest*, const nsACString&, const nsACString&, PRInt32, PRInt32, PRUint32,
                   ovICertificate**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD InitFromPackage(nsIInputStream*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD WriteSubjectCerts(nsIOutputStream*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD InitFromStorage(nsIStorageStream*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ToStorage(nsIStorageStream**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD InitFromNickname(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Verify(PRUint16, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNickname(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetCommonName(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetSecondAltName(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetFirstAltName(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPublicKey(ovIPublicKey**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetIssuer(ovICertificate**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetPrivateKey(ovIPrivateKey*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPrivateKey(ovIPrivateKey**) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  // Private, so instances live on the heap and go when the last reference is released.
  ~TagCertificate() = default;
  int mTag;
  nsresult mEqualsResult;
};

}  // namespace ovtest

#endif  // OV_TESTS_NETWORK_SUPPORT_TAGCERTIFICATE_H_
