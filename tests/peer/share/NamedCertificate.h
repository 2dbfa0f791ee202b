// A certificate that only names its holder, and its e-mail address when one
// is given: enough for code that finds a contact by the common name of a
// session's certificate, or takes the sender's address from it.
#ifndef OV_TESTS_PEER_SHARE_NAMEDCERTIFICATE_H_
#define OV_TESTS_PEER_SHARE_NAMEDCERTIFICATE_H_

#include <string>

#include "nsString.h"
#include "ovICertificate.h"

namespace sharetest {

// Only GetCommonName and GetSecondAltName can hand out data. The other interface methods return
// NS_ERROR_NOT_IMPLEMENTED and leave their out-parameters untouched, so a caller has to check the
// result before it reads one.
class NamedCertificate final : public ovICertificate {
 public:
  NS_DECL_ISUPPORTS
  explicit NamedCertificate(const char* aName, const char* aMail = nullptr)
      : mName(aName), mMail(aMail ? aMail : ""), mHasMail(aMail != nullptr) {}
  NS_IMETHOD Equals(ovICertificate*, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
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
  NS_IMETHOD GetCommonName(nsACString& aName) override {
    aName.Assign(mName.c_str());
    return NS_OK;
  }
  // The answer depends on mHasMail and not on the text: an address given as "" succeeds with an
  // empty string, while a null one fails and leaves aMail as it was.
  NS_IMETHOD GetSecondAltName(nsACString& aMail) override {
    if (!mHasMail) return NS_ERROR_NOT_IMPLEMENTED;
    aMail.Assign(mMail.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetFirstAltName(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPublicKey(ovIPublicKey**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetIssuer(ovICertificate**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetPrivateKey(ovIPrivateKey*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPrivateKey(ovIPrivateKey**) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  // Private, so an instance has to live on the heap and ends through Release; a stack object or a
  // plain delete outside the class does not compile.
  ~NamedCertificate() = default;
  // Copies, so the strings passed to the constructor need not outlive it. The name must not be
  // null, since std::string cannot be built from a null pointer.
  std::string mName;
  std::string mMail;
  // Keeps null and "" apart, which mMail cannot do because it holds "" for both.
  bool mHasMail;
};

}  // namespace sharetest

#endif  // OV_TESTS_PEER_SHARE_NAMEDCERTIFICATE_H_
