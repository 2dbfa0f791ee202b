/*
 * Registers the crypto components for tests and supplies them with databases, keys and
 * certificates. The fixture's SetUp runs the base setup, then the registration, then creates the
 * database, and its helpers rely on that order because they create components by contract id.
 * CertTool works through the certutil command on the database named in its db member, so a tool
 * can serve a second database as well. Certificates go from there to the components as PEM text or
 * by nickname, and public keys go the other way as PEM files.
 */
#include "CryptoTestSupport.h"

#include <keyhi.h>

#include <deque>
#include <fstream>
#include <sstream>

#include "core/src/ovBase64Utils.h"
#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "core/src/ovSchedulingConstructors.h"
#include "module/ovModuleRows.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIGenericFactory.h"
#include "nsIInputStream.h"
#include "nsXPCOM.h"
#include "security/src/ovCryptoConstructors.h"
#include "security/src/ovSecurityConstructors.h"

namespace ovtest {

namespace {

// Pairs an index into kOvModuleRows with the constructor to register for that row.
struct Row {
  PRUint32 mRow;
  NSConstructorProcPtr mConstructor;
};

// The number and the constructor must belong together: class id and contract id come from the
// table row, so a wrong number would register a constructor under the identity of another
// component. The order of the entries does not matter.
const Row kRows[] = {
    {25, ovRandomGeneratorConstructor},
    {30, ovHexConverterConstructor},
    {46, ovCertificationUtilConstructor},
    {51, ovCertificateConstructor},
    {52, ovCertificateRequestConstructor},
    {54, ovPublicKeyConstructor},
    {55, ovPrivateKeyConstructor},
    {59, ovSecuredRandomGeneratorConstructor},
    {60, ovHashUtilConstructor},
    {15, ovLexicalAnalyzerConstructor},
    {23, ovTimerConstructor},
    {27, ovUserNameUtilConstructor},
    {47, ovUserCredentialsConstructor},
    {48, ovSignUtilConstructor},
    {49, ovAsymetricDecryptionStreamConstructor},
    {50, ovAsymetricEncryptionStreamConstructor},
    {53, ovPeerBannerConstructor},
    {56, ovSymetricKeyConstructor},
    {57, ovSymetricDecryptionStreamConstructor},
    {58, ovSymetricEncryptionStreamConstructor},
    {61, ovInternalPasswordPromptConstructor},
    {62, ovTrustDomainManagerConstructor},
};

}  // namespace

// May be called again in the same process, as SetUp does for each test, because class ids that are
// already registered are skipped. It stops at the first failure, and rows registered before that
// stay registered.
nsresult RegisterCryptoRows() {
  nsCOMPtr<nsIComponentRegistrar> registrar;
  nsresult rv = NS_GetComponentRegistrar(getter_AddRefs(registrar));
  if (NS_FAILED(rv)) return rv;
  for (const Row& row : kRows) {
    const ovModuleRowSpec& entry = kOvModuleRows[row.mRow];
    nsCID cid;
    if (!cid.Parse(entry.mCID)) return NS_ERROR_FAILURE;
    PRBool known = PR_FALSE;
    registrar->IsCIDRegistered(cid, &known);
    if (known) continue;
    // The factory keeps a pointer to its row.
    static std::deque<nsModuleComponentInfo> sInfos;
    // A deque does not move its elements when it grows at the end, and being static it outlives
    // this call. A vector could reallocate and leave the factories made earlier with dangling
    // pointers.
    nsModuleComponentInfo& info = sInfos.emplace_back();
    info.mDescription = entry.mDescription;
    info.mCID = cid;
    info.mContractID = entry.mContractID;
    info.mConstructor = row.mConstructor;
    nsCOMPtr<nsIGenericFactory> factory;
    rv = NS_NewGenericFactory(getter_AddRefs(factory), &info);
    if (NS_FAILED(rv)) return rv;
    rv = registrar->RegisterFactory(info.mCID, info.mDescription, info.mContractID, factory);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

// Gives two lowercase digits for each byte, high half first, so 0xa3 becomes "a3" and 5 becomes
// "05".
std::string Hex(const std::vector<unsigned char>& aBytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : aBytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

// Makes repeatable test data with a xorshift generator, taking the top byte of each state. The
// same seed gives the same bytes on each run, and a shorter length gives the beginning of a longer
// one.
std::vector<unsigned char> Pattern(size_t aLength, unsigned aSeed) {
  std::vector<unsigned char> bytes(aLength);
  PRUint32 x = 2463534242u + aSeed * 7919u;
  for (size_t i = 0; i < aLength; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<unsigned char>(x >> 24);
  }
  return bytes;
}

void CertTool::MakeAuthority(const std::string& aNickname, const std::string& aSubject, unsigned aBits) {
  // certutil takes the random seed for the new key from this file, which keeps it from asking for
  // keystrokes.
  WriteFile(dir / "noise", Pattern(64, unsigned(aNickname.size())));
  // Answers to -2: a CA, no path length limit, critical.
  std::string answers = "y\n-1\ny\n";
  // The certificate is self-signed (-x), and -2 makes certutil ask about the basic constraints,
  // which the prepared answers settle on its standard input.
  CommandResult r = RunCommand("certutil -S -x -n " + Quote(aNickname) + " -s " + Quote(aSubject) +
                            " -t CT,CT,CT -2 -k rsa -g " + std::to_string(aBits) + " -Z SHA256 -v 120 -d " + db +
                            " -z " + (dir / "noise").string(),
                        &answers);
  ASSERT_EQ(r.status, 0) << r.output;
}

// The issuer must already be in the same database together with its private key. aExtra goes into
// the command unquoted, so it can carry several options, and the caller has to quote inside it
// where needed.
void CertTool::MakeIssued(const std::string& aNickname, const std::string& aSubject, const std::string& aIssuer,
                          const std::string& aExtra, unsigned aBits) {
  WriteFile(dir / "noise", Pattern(64, unsigned(aNickname.size() * 31)));
  // Shared by all tools and raised before use, so the first certificate gets 1001. NSS does not
  // accept two different certificates with the same issuer and serial number.
  static unsigned serial = 1000;
  CommandResult r = RunCommand("certutil -S -n " + Quote(aNickname) + " -s " + Quote(aSubject) + " -c " + Quote(aIssuer) +
                        " -t u,u,u -k rsa -g " + std::to_string(aBits) + " -Z SHA256 -m " +
                        std::to_string(++serial) + " -d " + db + " -z " + (dir / "noise").string() + " " + aExtra);
  ASSERT_EQ(r.status, 0) << r.output;
}

std::string CertTool::ExportPem(const std::string& aNickname) {
  CommandResult r = RunCommand("certutil -L -a -n " + Quote(aNickname) + " -d " + db);
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

// Returns the trust column of the certutil listing, such as "u,u,u", or an empty string when the
// nickname is not listed.
std::string CertTool::ListedTrust(const std::string& aNickname) {
  std::istringstream listed(RunCommand("certutil -L -d " + db).output);
  for (std::string line; std::getline(listed, line);) {
    // A matching start is not enough: when looking for "CA", the line of "CA two" also begins with
    // it, but only one space follows, so the next check passes over it.
    if (line.rfind(aNickname, 0) != 0) continue;
    std::string rest = line.substr(aNickname.size());
    // The nickname column is padded with at least two spaces.
    if (rest.rfind("  ", 0) != 0) continue;
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    size_t end = rest.find_last_not_of(' ');
    return rest.substr(start, end - start + 1);
  }
  return "";
}

void CryptoProfileTest::SetUp() {
  NssProfileTest::SetUp();
  // A failed ASSERT in the base class only leaves the base SetUp, so it has to be checked here
  // before going on without a working profile.
  if (HasFatalFailure()) return;
  ASSERT_EQ(RegisterCryptoRows(), NS_OK);
  MakeDatabase();
}

// Creates a separate database without a password in a directory of its own. The returned tool
// still uses mDir for its noise file and differs from the fixture's tool in the database.
CertTool CryptoProfileTest::OtherTool(const std::string& aName) {
  fs::path other = mDir / aName;
  fs::create_directories(other);
  CommandResult r = RunCommand("certutil -N -d sql:" + other.string() + " --empty-password");
  EXPECT_EQ(r.status, 0) << r.output;
  return CertTool{mDir, "sql:" + other.string()};
}

// aPublic is optional. When given it is always overwritten, with null if no key pair could be
// made.
nsCOMPtr<ovIPrivateKey> CryptoProfileTest::MakeKey(PRUint32 aBits, nsCOMPtr<ovIPublicKey>* aPublic) {
  nsresult rv;
  nsCOMPtr<ovIPrivateKey> key = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  nsCOMPtr<ovIPublicKey> pub;
  // EXPECT does not stop the test, so a failed creation has to be kept from being called through.
  if (key) {
    EXPECT_EQ(key->Generate(aBits, getter_AddRefs(pub)), NS_OK);
  }
  if (aPublic) *aPublic = pub;
  return key;
}

nsCOMPtr<ovICertificate> CryptoProfileTest::CertificateFromPem(const std::string& aPem) {
  nsresult rv;
  nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NewByteStream(std::vector<unsigned char>(aPem.begin(), aPem.end()), getter_AddRefs(stream)), NS_OK);
  if (certificate) {
    EXPECT_EQ(certificate->InitFromPackage(stream), NS_OK);
  }
  return certificate;
}

// The certificate must already be in the profile's database under this nickname, for instance from
// MakeAuthority or MakeIssued.
nsCOMPtr<ovICertificate> CryptoProfileTest::CertificateByNickname(const std::string& aNickname) {
  nsresult rv;
  nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  if (certificate) {
    EXPECT_EQ(certificate->InitFromNickname(nsCString(aNickname)), NS_OK);
  }
  return certificate;
}

// Writes the key as a SubjectPublicKeyInfo in PEM form, which command line tools can read. The
// path is returned on failure too, but then no file has been written.
fs::path CryptoProfileTest::PublicKeyPem(ovIPublicKey* aKey, const std::string& aName) {
  fs::path path = mDir / aName;
  SECKEYPublicKey* native = nullptr;
  EXPECT_EQ(aKey->GetNative(&native), NS_OK);
  if (!native) return path;
  SECItem* der = SECKEY_EncodeDERSubjectPublicKeyInfo(native);
  EXPECT_TRUE(der);
  if (!der) return path;
  std::string text;
  ovBase64Utils::EncodeTo(der->data, der->len, false, text);
  // Adds the padding that PEM needs: 4 bytes leave a remainder of 1 and get two signs, 5 bytes get
  // one, and with 6 the outer remainder turns the 3 into none.
  text.append((3 - der->len % 3) % 3, '=');
  // The text is a copy by now, so the encoded key can go. PR_TRUE frees the item itself as well as
  // its data.
  SECITEM_FreeItem(der, PR_TRUE);
  std::ofstream out(path);
  out << "-----BEGIN PUBLIC KEY-----\n";
  // PEM lines hold 64 characters, and substr lets the last one be shorter.
  for (size_t i = 0; i < text.size(); i += 64) out << text.substr(i, 64) << "\n";
  out << "-----END PUBLIC KEY-----\n";
  return path;
}

}  // namespace ovtest
