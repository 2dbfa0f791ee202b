// XML signatures with real keys in a temporary NSS profile, checked
// against openssl both ways over the exact compact form.
#include <keyhi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "XmlTestSupport.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "ovIBinaryStorage.h"
#include "ovIMutablePropertyBag.h"
#include "ovIThreadsafeVariant.h"
#include "ovIUserCredentials.h"
#include "ovIXmlChildList.h"
#include "ovIXmlSigner.h"
#include "nsIUTF8StringEnumerator.h"

namespace {

using namespace xmltest;
using ovtest::fs::path;

// Exercises an XML signer through a fixture that makes a fresh 1024-bit key pair for each test and
// keeps signatures in property bags. Signing takes a key and a document and puts the raw signature
// bytes in a bag; verifying takes a public key, the document and that bag. Bytes and PutBinary
// move those bytes out of and into a bag, so the openssl command line can check what the signer
// made and the signer can check what openssl made. The command-line steps pass data through files
// under mDir. Objects backed by NSS must be released before the base class tears down, so the
// fixture drops its members first.
class XmlSignerTest : public ovtest::CryptoProfileTest {
 protected:
  void SetUp() override {
    CryptoProfileTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the setup would carry on with no usable profile.
    if (HasFatalFailure()) return;
    ASSERT_EQ(OpenNss(), NS_OK);
    ASSERT_EQ(RegisterXmlRows(), NS_OK);
    mSigner = Create<ovIXmlSigner>(OV_XMLSIGNER_CONTRACTID);
    mKey = MakeKey(1024, &mPublic);
    ASSERT_TRUE(mKey && mPublic);
  }
  // Clears each NSS-backed member the fixture holds. Assigning null releases the reference, and
  // NSS cannot shut down fully while key objects are still referenced. A new member that holds a
  // key belongs here too.
  void DropNssObjects() override {
    mKey = nullptr;
    mPublic = nullptr;
    mSigner = nullptr;
  }
  void TearDown() override {
    // Must run before the base TearDown; the members would otherwise live until the fixture is
    // destroyed, which is after it.
    DropNssObjects();
    CryptoProfileTest::TearDown();
  }

  // Builds a message with one text property and a child in a different namespace, so the signed
  // form includes nesting and a namespace change as well as text. Failures here are non-fatal
  // expectations because the function returns a value, which ASSERT macros do not allow.
  nsCOMPtr<ovIXmlDocument> Document(const std::string& aText) {
    nsCOMPtr<ovIXmlDocument> document = NewDocument("urn:Ovelandi:Test", "message");
    EXPECT_EQ(document->SetProperty(NS_LITERAL_CSTRING("text"), Text(aText)), NS_OK);
    nsCOMPtr<ovIXmlDocument> child = NewDocument("urn:Ovelandi:Other", "part");
    EXPECT_EQ(child->SetProperty(NS_LITERAL_CSTRING("n"), Int32(7)), NS_OK);
    nsCOMPtr<ovIXmlChildList> children;
    document->GetChildren(getter_AddRefs(children));
    children->Add(child);
    return document;
  }
  static nsCOMPtr<ovIMutablePropertyBag> NewBag() {
    return Create<ovIMutablePropertyBag>(OV_MUTABLEPROPERTYBAG_CONTRACTID);
  }
  // Returns an empty string when the property lookup fails, which lets a test compare against ""
  // to show that nothing was stored. Otherwise it unwraps the variant to its storage stream and
  // copies the bytes out; std::string is used as a byte container, so embedded zeros survive.
  static std::string Bytes(ovIMutablePropertyBag* aBag, const char* aName) {
    nsCOMPtr<nsIVariant> value;
    if (NS_FAILED(aBag->GetProperty(nsCString(aName), getter_AddRefs(value)))) return "";
    nsCOMPtr<nsISupports> content;
    value->GetAsISupports(getter_AddRefs(content));
    nsCOMPtr<nsIStorageStream> storage = do_QueryInterface(content);
    std::vector<unsigned char> bytes = ovtest::StorageBytes(storage);
    return std::string(bytes.begin(), bytes.end());
  }
  // The reverse of Bytes: writes the data to a storage stream, closes the output, and wraps the
  // stream in a variant under the given name. An ASSERT failing here leaves only this helper, and
  // the calling test continues.
  static void PutBinary(ovIMutablePropertyBag* aBag, const char* aName, const std::string& aBytes) {
    nsCOMPtr<nsIStorageStream> storage = Create<nsIStorageStream>(OV_BINARYSTORAGE_CONTRACTID);
    nsCOMPtr<nsIOutputStream> out;
    ASSERT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
    PRUint32 written = 0;
    ASSERT_EQ(out->Write(aBytes.data(), PRUint32(aBytes.size()), &written), NS_OK);
    out->Close();
    nsCOMPtr<nsIWritableVariant> value = Create<nsIWritableVariant>(OV_THREADSAFEVARIANT_CONTRACTID);
    ASSERT_EQ(value->SetAsInterface(NS_GET_IID(nsIStorageStream), storage), NS_OK);
    ASSERT_EQ(aBag->SetProperty(nsCString(aName), value), NS_OK);
  }
  // For cases where verification must complete: a mismatch has to come back as NS_OK with false.
  // Tests that expect an error code call mSigner->Verify directly.
  PRBool Verify(ovIPublicKey* aKey, ovIXmlDocument* aDocument, ovIMutablePropertyBag* aBag) {
    PRBool valid = PR_FALSE;
    EXPECT_EQ(mSigner->Verify(aKey, aDocument, aBag, &valid), NS_OK);
    return valid;
  }
  // openssl's verdict on a signature over the bytes, with our public key.
  bool OpensslVerifies(const std::string& aBytes, const std::string& aSignature) {
    // Always checks against the fixture's own mPublic, so it suits only signatures made with mKey.
    path pem = PublicKeyPem(mPublic, "pub.pem");
    ovtest::WriteFile(mDir / "data.bin", std::vector<unsigned char>(aBytes.begin(), aBytes.end()));
    ovtest::WriteFile(mDir / "sig.bin", std::vector<unsigned char>(aSignature.begin(), aSignature.end()));
    ovtest::CommandResult r = ovtest::RunCommand("openssl dgst -sha1 -verify " + pem.string() + " -signature " +
                                                 (mDir / "sig.bin").string() + " " + (mDir / "data.bin").string());
    // Both the exit status and the printed verdict must agree, so a command that fails to run
    // cannot count as a valid signature.
    return r.status == 0 && r.output.find("Verified OK") != std::string::npos;
  }

  nsCOMPtr<ovIXmlSigner> mSigner;
  nsCOMPtr<ovIPrivateKey> mKey;
  nsCOMPtr<ovIPublicKey> mPublic;
};

TEST_F(XmlSignerTest, SignVerifyAndChange) {
  nsCOMPtr<ovIXmlDocument> document = Document("hello");
  nsCOMPtr<ovIMutablePropertyBag> bag = NewBag();
  ASSERT_EQ(mSigner->Sign(mKey, document, bag), NS_OK);
  std::string signature = Bytes(bag, OV_XML_SIGNATURE_VALUE);
  // An RSA signature is as long as the modulus: 1024 bits / 8 = 128 bytes.
  EXPECT_EQ(signature.size(), 128u);
  EXPECT_TRUE(Verify(mPublic, document, bag));
  EXPECT_TRUE(OpensslVerifies(Compact(document), signature)) << "over exactly the compact form";

  // Changes the case of one letter and leaves the length alone, so only a check of the content
  // itself can notice.
  ASSERT_EQ(document->SetProperty(NS_LITERAL_CSTRING("text"), Text("hellO")), NS_OK);
  EXPECT_FALSE(Verify(mPublic, document, bag)) << "a changed text";
  ASSERT_EQ(document->SetProperty(NS_LITERAL_CSTRING("text"), Text("hello")), NS_OK);
  EXPECT_TRUE(Verify(mPublic, document, bag)) << "unchanged again";

  nsCOMPtr<ovIMutablePropertyBag> again = NewBag();
  ASSERT_EQ(mSigner->Sign(mKey, document, again), NS_OK);
  EXPECT_EQ(Bytes(again, OV_XML_SIGNATURE_VALUE), signature) << "PKCS#1 v1.5 is deterministic";

  // Passes only if writing the parsed copy gives the same bytes as the original, since the
  // signature covers the written form.
  nsCOMPtr<ovIXmlDocument> received = Parsed(Compact(document));
  EXPECT_TRUE(Verify(mPublic, received, bag)) << "the peer's parsed copy verifies";
}

TEST_F(XmlSignerTest, OpensslSignaturesVerify) {
  // The two commands are joined with &&, so a failure of either gives a non-zero status. The
  // second writes the public half as a DER SubjectPublicKeyInfo, the structure decoded below.
  ovtest::CommandResult r = ovtest::RunCommand("openssl genrsa -out " + (mDir / "k.pem").string() +
                                               " 1024 && openssl rsa -in " + (mDir / "k.pem").string() +
                                               " -pubout -outform DER -out " + (mDir / "k.der").string());
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<unsigned char> der = ovtest::ReadFile(mDir / "k.der");
  // The item borrows the vector's buffer without copying, so der must stay alive and unresized
  // while it is decoded.
  SECItem item = {siBuffer, der.data(), unsigned(der.size())};
  CERTSubjectPublicKeyInfo* info = SECKEY_DecodeDERSubjectPublicKeyInfo(&item);
  ASSERT_TRUE(info);
  SECKEYPublicKey* native = SECKEY_ExtractPublicKey(info);
  // The extracted key has its own storage, so the info can be freed at once, before the assertion
  // that could leave the test.
  SECKEY_DestroySubjectPublicKeyInfo(info);
  ASSERT_TRUE(native);
  nsCOMPtr<ovIPublicKey> theirs = Create<ovIPublicKey>(OV_PUBLICKEY_CONTRACTID);
  ASSERT_EQ(theirs->SetNative(native), NS_OK);

  // The text holds a three-byte UTF-8 character (the euro sign) plus & and <, which XML must
  // escape, so both sides have to agree on encoding and escaping.
  nsCOMPtr<ovIXmlDocument> document = Document("from openssl \xe2\x82\xac & <co>");
  std::string bytes = Compact(document);
  ovtest::WriteFile(mDir / "data.bin", std::vector<unsigned char>(bytes.begin(), bytes.end()));
  r = ovtest::RunCommand("openssl dgst -sha1 -sign " + (mDir / "k.pem").string() + " -out " +
                         (mDir / "sig.bin").string() + " " + (mDir / "data.bin").string());
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<unsigned char> signature = ovtest::ReadFile(mDir / "sig.bin");
  nsCOMPtr<ovIMutablePropertyBag> bag = NewBag();
  PutBinary(bag, OV_XML_SIGNATURE_VALUE, std::string(signature.begin(), signature.end()));
  EXPECT_TRUE(Verify(theirs, document, bag));
  EXPECT_FALSE(Verify(mPublic, document, bag)) << "another key";
  theirs = nullptr;
}

TEST_F(XmlSignerTest, CountersignatureWithBothKeys) {
  nsCOMPtr<ovIPublicKey> otherPublic;
  nsCOMPtr<ovIPrivateKey> other = MakeKey(1024, &otherPublic);
  ASSERT_TRUE(other && otherPublic);
  nsCOMPtr<ovIXmlDocument> document = Document("countersigned");
  // The bag starts empty for the error checks and is later filled by Sign; target stays separate
  // so that a failed countersign can be shown to write nothing.
  nsCOMPtr<ovIMutablePropertyBag> bag = NewBag(), target = NewBag();

  EXPECT_EQ(mSigner->Countersign(other, bag, target), NS_ERROR_NOT_AVAILABLE) << "no SignatureValue yet";
  nsCOMPtr<nsIUTF8StringEnumerator> keys;
  ASSERT_EQ(target->GetKeyEnumerator(getter_AddRefs(keys)), NS_OK);
  PRBool more = PR_TRUE;
  ASSERT_EQ(keys->HasMore(&more), NS_OK);
  EXPECT_FALSE(more) << "the target bag is unchanged";
  PRBool valid = PR_TRUE;
  EXPECT_EQ(mSigner->Verify(mPublic, document, bag, &valid), NS_ERROR_NOT_AVAILABLE) << "an error, not false";

  ASSERT_EQ(mSigner->Sign(mKey, document, bag), NS_OK);
  ASSERT_EQ(mSigner->Countersign(other, bag, bag), NS_OK) << "source and target one bag";
  // VerifyAuthenticity takes no document: it judges the countersignature from the bag alone.
  ASSERT_EQ(mSigner->VerifyAuthenticity(otherPublic, bag, &valid), NS_OK);
  EXPECT_TRUE(valid) << "the countersigner's key";
  ASSERT_EQ(mSigner->VerifyAuthenticity(mPublic, bag, &valid), NS_OK);
  EXPECT_FALSE(valid) << "the author's key";
  // Countersigning into the same bag must leave the author's signature value intact.
  EXPECT_TRUE(Verify(mPublic, document, bag));
  other = nullptr;
  otherPublic = nullptr;
}

// The signature covers the whole form whatever its length, and a document
// that cannot be written is never signed.
TEST_F(XmlSignerTest, WholeFormsOnly) {
  nsCOMPtr<ovIXmlDocument> big = NewDocument("urn:Ovelandi:Test", "big");
  const std::string chunk(50000, 'b');
  // 30 values of 50,000 characters make at least 1,500,000 bytes, above the 1,048,576 checked
  // below.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(big->AppendValue(NS_LITERAL_CSTRING("blob"), Text(chunk)), NS_OK);
  nsCOMPtr<ovIMutablePropertyBag> bag = NewBag();
  ASSERT_EQ(mSigner->Sign(mKey, big, bag), NS_OK);
  std::string bytes = Compact(big);
  ASSERT_GT(bytes.size(), 1048576u);
  EXPECT_TRUE(OpensslVerifies(bytes, Bytes(bag, OV_XML_SIGNATURE_VALUE)));
  EXPECT_TRUE(Verify(mPublic, big, bag));
  ASSERT_EQ(big->AppendValue(NS_LITERAL_CSTRING("blob"), Text("tail")), NS_OK);
  EXPECT_FALSE(Verify(mPublic, big, bag)) << "a change past the first MiB";

  // The control character 0x01 is not allowed in XML 1.0, even escaped, so this document has no
  // written form.
  nsCOMPtr<ovIXmlDocument> broken = Document("bad \x01 byte");
  nsCOMPtr<ovIMutablePropertyBag> untouched = NewBag();
  EXPECT_EQ(mSigner->Sign(mKey, broken, untouched), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(Bytes(untouched, OV_XML_SIGNATURE_VALUE), "") << "nothing stored";
  // Starts as true so that the final check proves Verify wrote false as well as returning an
  // error. The bag already holds a signature, so the error comes from the document and not from a
  // missing value.
  PRBool valid = PR_TRUE;
  EXPECT_EQ(mSigner->Verify(mPublic, broken, bag, &valid), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_FALSE(valid);
}

TEST_F(XmlSignerTest, SignsAsTheUser) {
  // The nickname matches the first argument given to the credentials below; that shared name is
  // what ties the user to mKey.
  ASSERT_EQ(mKey->SetNickname(NS_LITERAL_CSTRING("Xml Signer User")), NS_OK);
  nsCOMPtr<ovIUserCredentials> credentials = Create<ovIUserCredentials>(OV_USERCREDENTIALS_CONTRACTID);
  ASSERT_EQ(credentials->Init(NS_LITERAL_CSTRING("Xml Signer User"), NS_LITERAL_CSTRING("example.org")), NS_OK);
  nsCOMPtr<ovIXmlDocument> document = Document("as user");
  nsCOMPtr<ovIMutablePropertyBag> bag = NewBag();
  ASSERT_EQ(mSigner->SignAsUser(credentials, document, bag), NS_OK);
  // Verifying with mPublic shows that the key chosen for the user was mKey.
  EXPECT_TRUE(Verify(mPublic, document, bag));
  nsCOMPtr<ovIUserCredentials> stranger = Create<ovIUserCredentials>(OV_USERCREDENTIALS_CONTRACTID);
  ASSERT_EQ(stranger->Init(NS_LITERAL_CSTRING("Nobody"), NS_LITERAL_CSTRING("example.org")), NS_OK);
  nsCOMPtr<ovIMutablePropertyBag> none = NewBag();
  // No key was given this nickname. Only failure is required, not a particular error code.
  EXPECT_TRUE(NS_FAILED(mSigner->SignAsUser(stranger, document, none)));
}

}  // namespace
