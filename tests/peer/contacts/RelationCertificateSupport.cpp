/*
 * Turns nicknames in the certificate database into the certificates and requests a relation test
 * needs, and converts both to byte strings. CertificateOf is the base: RequestFor takes a key pair
 * from its result and IssueFor uses it as the issuer. CertificateBytes and CertificateFromBytes
 * are meant as a round trip. Most failures are recorded without stopping, so a caller may get back
 * an object that was never initialised, or null.
 */
#include "RelationCertificateSupport.h"

#include <gtest/gtest.h>

#include "core/src/ovStreamUtils.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsString.h"
#include "ovIBinaryStorage.h"
#include "ovICertificationUtil.h"
#include "ovIPrivateKey.h"
#include "ovIPublicKey.h"

namespace peertest {

namespace {

std::string Bytes(nsIStorageStream* aStorage) {
  std::string bytes;
  nsCOMPtr<nsIInputStream> in;
  // The tests run left to right, so a null storage is never dereferenced. A failure is reported
  // here, at the helper, and not at the calling test.
  if (!aStorage || NS_FAILED(aStorage->NewInputStream(0, getter_AddRefs(in))) ||
      NS_FAILED(OV_ReadStreamToEnd(in, 1 << 20, bytes)))
    ADD_FAILURE() << "unreadable storage";
  return bytes;
}

}  // namespace

nsCOMPtr<ovICertificate> CertificateOf(const std::string& aNickname) {
  nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  // The nickname is added to the message because the object is returned even when the lookup
  // fails.
  EXPECT_EQ(certificate->InitFromNickname(nsCString(aNickname.c_str())), NS_OK) << aNickname;
  return certificate;
}

nsCOMPtr<ovICertificateRequest> RequestFor(const std::string& aKeyNickname, const std::string& aSubject) {
  nsCOMPtr<ovICertificate> holder = CertificateOf(aKeyNickname);
  nsCOMPtr<ovIPublicKey> publicKey;
  nsCOMPtr<ovIPrivateKey> privateKey;
  // Both keys come from the same certificate, so they belong together; the database must therefore
  // hold the private key for this nickname, not just the certificate.
  EXPECT_EQ(holder->GetPublicKey(getter_AddRefs(publicKey)), NS_OK);
  EXPECT_EQ(holder->GetPrivateKey(getter_AddRefs(privateKey)), NS_OK);
  nsCOMPtr<ovICertificateRequest> request = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID);
  EXPECT_EQ(request->Create(nsCString(aSubject.c_str()), publicKey, privateKey), NS_OK) << aSubject;
  return request;
}

nsCOMPtr<ovICertificate> IssueFor(const std::string& aIssuer, ovICertificateRequest* aRequest) {
  nsCOMPtr<ovICertificate> issued;
  // The temporary issuer lives until the end of this full expression, which covers the call. If
  // issuing fails, the result stays null.
  EXPECT_EQ(CertificateOf(aIssuer)->Issue(aRequest, nsCString(), nsCString(), 0, 12, 0, getter_AddRefs(issued)), NS_OK);
  return issued;
}

std::string RequestBytes(ovICertificateRequest* aRequest) {
  nsCOMPtr<nsIStorageStream> stored;
  EXPECT_EQ(aRequest->ToStorage(getter_AddRefs(stored)), NS_OK);
  return Bytes(stored);
}

std::string CertificateBytes(ovICertificate* aCertificate) {
  nsCOMPtr<nsIStorageStream> stored;
  EXPECT_EQ(aCertificate->ToStorage(getter_AddRefs(stored)), NS_OK);
  return Bytes(stored);
}

nsCOMPtr<ovICertificate> CertificateFromBytes(const std::string& aBytes) {
  nsCOMPtr<ovIBinaryStorage> storage = do_CreateInstance(OV_BINARYSTORAGE_CONTRACTID);
  nsCOMPtr<nsIOutputStream> out;
  PRUint32 written = 0;
  EXPECT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  EXPECT_EQ(out->Write(aBytes.data(), PRUint32(aBytes.size()), &written), NS_OK);
  // Writing is finished and the stream closed before the storage is read again from offset 0.
  out->Close();
  nsCOMPtr<nsIInputStream> in;
  EXPECT_EQ(storage->NewInputStream(0, getter_AddRefs(in)), NS_OK);
  nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  EXPECT_EQ(certificate->InitFromPackage(in), NS_OK);
  return certificate;
}

void KeepCertificate(const std::string& aNickname, const char* aTrust, ovICertificate* aCertificate) {
  nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID);
  // ASSERT works here because the function returns void; it keeps a missing utility from being
  // dereferenced, but does not end the calling test.
  ASSERT_TRUE(util);
  ASSERT_EQ(util->ImportCertificate(nsCString(aNickname.c_str()), aTrust, aCertificate, PR_TRUE), NS_OK) << aNickname;
}

}  // namespace peertest
