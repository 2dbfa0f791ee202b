/*
 * Tests certificates and certificate requests against two outside judges, the openssl tool and
 * NSS's certutil. CertificateTest has certutil make a database with a CA in it, then opens NSS
 * there and loads the CA as mCa. Tests make a key and a request with NewRequest, let mCa issue a
 * certificate, and compare its DER bytes, printed text or accessors with fixed expectations. A
 * replaceable clock makes the dates exact. NSS objects kept in members are released through
 * DropNssObjects before NSS closes. The last test needs no profile and checks how raw bytes are
 * described.
 */
#include "SecurityTestSupport.h"

#include <cert.h>
#include <pk11pub.h>
#include <prtime.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nsComponentManagerUtils.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "ovICertificate.h"
#include "ovICertificateRequest.h"
#include "ovIPrivateKey.h"
#include "ovIPublicKey.h"
#include "security/src/ovCertificate.h"
#include "security/src/ovNSSUtils.h"

namespace ovtest {
namespace {

const char kCaNickname[] = "Test CA";
// openssl lists the parts the other way round, as "O = Ovelandi, CN = Test CA", and the issuer
// check below expects that order.
const char kCaSubject[] = "CN=Test CA,O=Ovelandi";

// FakeNow takes no argument, so the time it returns lives in a global that a test sets before it
// installs the clock.
PRTime gFakeNow = 0;
PRTime FakeNow() { return gFakeNow; }

PRTime Gmt(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond) {
  PRExplodedTime t = {};
  t.tm_year = PRInt16(aYear);
  // aMonth counts from 1, as people write it, while NSPR counts from 0: December is passed as 12
  // and stored as 11.
  t.tm_month = aMonth - 1;
  t.tm_mday = aDay;
  t.tm_hour = aHour;
  t.tm_min = aMinute;
  t.tm_sec = aSecond;
  // GMT gives zero offsets, so PR_ImplodeTime applies no time zone or summer time.
  t.tm_params = PR_GMTParameters(&t);
  return PR_ImplodeTime(&t);
}

// The date as openssl prints it: "Jan  5 10:20:30 2028 GMT".
std::string OpensslDate(PRTime aTime) {
  PRExplodedTime t;
  PR_ExplodeTime(aTime, PR_GMTParameters, &t);
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  snprintf(text, sizeof(text), "%s %2d %02d:%02d:%02d %d GMT", kMonths[t.tm_month], t.tm_mday, t.tm_hour, t.tm_min,
           t.tm_sec, t.tm_year);
  return text;
}

class CertificateTest : public NssProfileTest {
 protected:
  // certutil writes the database from its own process before NSS opens it here, so the CA and its
  // key are already there when InitFromNickname looks for them.
  void SetUp() override {
    NssProfileTest::SetUp();
    MakeDatabase();
    MakeCertificateAuthority(kCaNickname, kCaSubject);
    ASSERT_EQ(OpenNss(), NS_OK);
    mCa = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    ASSERT_TRUE(mCa);
    ASSERT_EQ(mCa->InitFromNickname(nsCString(kCaNickname)), NS_OK);
  }
  void TearDown() override {
    // The clock hook does not belong to the fixture object, and a fake time left in place would
    // reach the tests that follow; nullptr ends the replacement.
    OV_SetCertificateClock(nullptr);
    NssProfileTest::TearDown();
  }
  // Called from ShutDown while NSS is still open. A certificate or key kept past that point would
  // keep NSS from closing, which TearDown reports.
  void DropNssObjects() override {
    mCa = nullptr;
    mKeys.clear();
  }

  // A key pair of the user's and a request for aSubject signed with it.
  nsCOMPtr<ovICertificateRequest> NewRequest(const char* aSubject) {
    nsCOMPtr<ovIPrivateKey> key = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID);
    nsCOMPtr<ovIPublicKey> publicKey;
    EXPECT_EQ(key->Generate(1024, getter_AddRefs(publicKey)), NS_OK);
    // The key stays alive until shutdown, and the newest one is at the back, where
    // KeysOfTheCertificate looks for the key of its request.
    mKeys.push_back(key);
    nsCOMPtr<ovICertificateRequest> request = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID);
    EXPECT_EQ(request->Create(nsCString(aSubject), publicKey, key), NS_OK);
    return request;
  }

  std::vector<unsigned char> Der(ovICertificate* aCertificate) {
    CERTCertificate* native = nullptr;
    EXPECT_EQ(aCertificate->GetNative(&native), NS_OK);
    if (!native) return {};
    return std::vector<unsigned char>(native->derCert.data, native->derCert.data + native->derCert.len);
  }

  std::vector<unsigned char> RequestDer(ovICertificateRequest* aRequest) {
    nsCOMPtr<nsIStorageStream> storage;
    EXPECT_EQ(aRequest->ToStorage(getter_AddRefs(storage)), NS_OK);
    return StorageBytes(storage);
  }

  CommandResult Openssl(const std::string& aArguments, const std::vector<unsigned char>& aInput,
                        const char* aName = "input.der") {
    fs::path file = mDir / aName;
    WriteFile(file, aInput);
    return RunCommand("openssl " + aArguments + " -in " + file.string());
  }

  std::string CaPem() {
    CommandResult r = RunCommand("certutil -L -d " + Db() + " -n " + Quote(kCaNickname) + " -a");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }

  nsCOMPtr<ovICertificate> mCa;
  std::vector<nsCOMPtr<ovIPrivateKey>> mKeys;
};

// One Issue call and what must come out of it, both as openssl prints it and as the accessors
// return it. start serves as the present time, and adding months to it must lead to end.
struct IssueCase {
  const char* name;
  PRTime start;
  PRInt32 months;
  PRTime end;
  const char* first;
  const char* second;
  // 0 asks for no basic constraints at all; the other values here make a CA certificate with that
  // path length.
  PRInt32 pathLength;
  PRUint32 serial;
  const char* serialText;
  const char* firstAltName;   // what GetFirstAltName gives
  const char* secondAltName;  // what GetSecondAltName gives ("untouched": left as it was)
  // The text openssl prints below each alternative-name heading, in order. Two names in one entry
  // come from one comma-separated text.
  std::vector<const char*> opensslNames;  // one line per extension
};

class CertificateIssue : public CertificateTest, public testing::WithParamInterface<IssueCase> {};

TEST_P(CertificateIssue, OpensslReadsWhatWasIssued) {
  const IssueCase& c = GetParam();
  // The certificate's Not Before is then exactly c.start, which the text check below needs to the
  // second.
  gFakeNow = c.start;
  OV_SetCertificateClock(FakeNow);
  nsCOMPtr<ovICertificateRequest> request = NewRequest("CN=alice@users.example,O=Ovelandi");
  nsCOMPtr<ovICertificate> issued;
  ASSERT_EQ(mCa->Issue(request, nsCString(c.first), nsCString(c.second), c.pathLength, c.months, c.serial,
                       getter_AddRefs(issued)),
            NS_OK);
  ASSERT_TRUE(issued);

  CommandResult text = Openssl("x509 -inform DER -noout -text", Der(issued));
  ASSERT_EQ(text.status, 0) << text.output;
  const std::string& out = text.output;
  // The stored number is one less than the spoken one, so version 3 is the value 2; extensions
  // need this version.
  EXPECT_NE(out.find("Version: 3 (0x2)"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("Serial Number: ") + c.serialText), std::string::npos) << out;
  EXPECT_NE(out.find("Signature Algorithm: sha1WithRSAEncryption"), std::string::npos) << out;
  EXPECT_NE(out.find("Issuer: O = Ovelandi, CN = Test CA"), std::string::npos) << out;
  EXPECT_NE(out.find("CN = alice@users.example"), std::string::npos) << out;
  EXPECT_NE(out.find("Not Before: " + OpensslDate(c.start)), std::string::npos) << out;
  EXPECT_NE(out.find("Not After : " + OpensslDate(c.end)), std::string::npos) << out;
  size_t from = 0;
  for (const char* names : c.opensslNames) {
    // Each round searches from the line where the last names were found, so the entries must
    // appear in this order. After the loop the same starting point shows that no further extension
    // follows.
    size_t at = out.find("X509v3 Subject Alternative Name:", from);
    ASSERT_NE(at, std::string::npos) << out;
    // The names stand on the line after the heading, indented; the value is cut at the next line
    // break and its leading spaces are dropped.
    size_t line = out.find('\n', at) + 1;
    std::string value = out.substr(line, out.find('\n', line) - line);
    EXPECT_EQ(value.substr(value.find_first_not_of(' ')), names);
    from = line;
  }
  EXPECT_EQ(out.find("X509v3 Subject Alternative Name:", from), std::string::npos) << out;
  if (c.pathLength != 0) {
    EXPECT_NE(out.find("X509v3 Basic Constraints: critical"), std::string::npos) << out;
    EXPECT_NE(out.find("CA:TRUE, pathlen:" + std::to_string(c.pathLength)), std::string::npos) << out;
  } else {
    EXPECT_EQ(out.find("Basic Constraints"), std::string::npos) << out;
  }

  // The signature is the CA's (openssl's level 0: SHA-1 is what is used).
  // openssl refuses to verify a certificate with two alternative-name
  // extensions at all, so that check is for the others.
  if (c.opensslNames.size() > 1) goto names;
  {
  // The block ends the scope of these variables before the label, as C++ does not let a goto jump
  // past their initialization into their scope.
  fs::path caFile = mDir / "ca.pem";
  std::string pem = CaPem();
  WriteFile(caFile, std::vector<unsigned char>(pem.begin(), pem.end()));
  WriteFile(mDir / "issued.der", Der(issued));
  CommandResult pemOut = RunCommand("openssl x509 -inform DER -in " + (mDir / "issued.der").string() + " -out " +
                                    (mDir / "issued.pem").string());
  ASSERT_EQ(pemOut.status, 0) << pemOut.output;
  // The cases lie at fixed dates, so the check ignores the present time; otherwise the result
  // would change with the day the test runs.
  CommandResult verify = RunCommand("openssl verify -no_check_time -auth_level 0 -CAfile " + caFile.string() + " " +
                                    (mDir / "issued.pem").string());
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_NE(verify.output.find(": OK"), std::string::npos) << verify.output;
  }

names:
  // Both start with a text that no certificate here contains, so an accessor that finds nothing
  // can be seen to leave its argument alone.
  nsCString first("untouched"), second("untouched");
  // A certificate without any extension has no names to look for.
  bool noExtensions = c.opensslNames.empty() && c.pathLength == 0;
  // A certificate with extensions but fewer names still gives NS_OK: MonthEndRollsOver has one
  // name extension, and its second text stays "untouched".
  nsresult expected = noExtensions ? NS_ERROR_NOT_AVAILABLE : NS_OK;
  EXPECT_EQ(issued->GetFirstAltName(first), expected);
  EXPECT_EQ(issued->GetSecondAltName(second), expected);
  EXPECT_STREQ(first.get(), c.firstAltName);
  EXPECT_STREQ(second.get(), c.secondAltName);
  nsCString commonName;
  EXPECT_EQ(issued->GetCommonName(commonName), NS_OK);
  EXPECT_STREQ(commonName.get(), "alice@users.example");

  nsCOMPtr<ovICertificate> issuer;
  ASSERT_EQ(issued->GetIssuer(getter_AddRefs(issuer)), NS_OK);
  PRBool same = PR_FALSE;
  EXPECT_EQ(issuer->Equals(mCa, &same), NS_OK);
  EXPECT_TRUE(same);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CertificateIssue,
    testing::Values(
        IssueCase{"DecemberPlusThirteenMonths", Gmt(2026, 12, 15, 10, 20, 30), 13, Gmt(2028, 1, 15, 10, 20, 30),
                  "alice@users.example,alice.two@users.example", "bob@hubs.example", 2, 0x1234abcd,
                  "305441741 (0x1234abcd)", "alice@users.example", "bob@hubs.example",
                  {"email:alice@users.example, email:alice.two@users.example", "email:bob@hubs.example"}},
        // The first text empty: the second becomes the only extension.
        IssueCase{"MonthEndRollsOver", Gmt(2027, 1, 31, 8, 0, 0), 1, Gmt(2027, 3, 3, 8, 0, 0), "", "a@x.example,b@y.example",
                  0, 7, "7 (0x7)", "a@x.example", "untouched", {"email:a@x.example, email:b@y.example"}},
        IssueCase{"LeapDayPlusAYear", Gmt(2028, 2, 29, 23, 59, 59), 12, Gmt(2029, 3, 1, 23, 59, 59), ",c@z.example,",
                  "", 1, 0xffffffffu, "4294967295 (0xffffffff)", "c@z.example", "untouched",
                  {"email:c@z.example"}},
        IssueCase{"NoAlternativeNames", Gmt(2026, 6, 1, 0, 0, 0), 24, Gmt(2028, 6, 1, 0, 0, 0), "", "", 0, 42,
                  "42 (0x2a)", "untouched", "untouched", {}}),
    [](const testing::TestParamInfo<IssueCase>& aInfo) { return std::string(aInfo.param.name); });

// A user certificate as the registrar issues it: the peer number first,
// the e-mail address second. NSS verifies it for both TLS sides (peers are
// clients and servers of each other); openssl still prints both names.
TEST_F(CertificateTest, UserCertificateVerifiesInNssForBothTlsSides) {
  nsCOMPtr<ovICertificateRequest> request = NewRequest("CN=carol@users.example, O=My Ovelandi Identity");
  nsCOMPtr<ovICertificate> issued;
  ASSERT_EQ(mCa->Issue(request, nsCString("ovelandi:281474976710655"), nsCString("carol@mail.example"), 0, 12, 0,
                       getter_AddRefs(issued)),
            NS_OK);
  WriteFile(mDir / "carol.der", Der(issued));
  // The empty trust flags ",," give the certificate no trust of its own, so its validity has to
  // come from the CA that signed it.
  CommandResult added =
      RunCommand("certutil -A -n carol -t ,, -d " + Db() + " -i " + (mDir / "carol.der").string());
  ASSERT_EQ(added.status, 0) << added.output;
  // certutil's usage C is the TLS client and V the TLS server.
  for (const char* usage : {"C", "V"}) {
    CommandResult verified = RunCommand("certutil -V -n carol -u " + std::string(usage) + " -d " + Db());
    EXPECT_EQ(verified.status, 0) << usage << ": " << verified.output;
    EXPECT_NE(verified.output.find("certificate is valid"), std::string::npos) << usage << ": " << verified.output;
  }

  CommandResult text = Openssl("x509 -inform DER -noout -text", Der(issued));
  ASSERT_EQ(text.status, 0) << text.output;
  size_t first = text.output.find("X509v3 Subject Alternative Name:");
  ASSERT_NE(first, std::string::npos) << text.output;
  size_t second = text.output.find("X509v3 Subject Alternative Name:", first + 1);
  ASSERT_NE(second, std::string::npos) << text.output;
  // find gives npos, the largest value, when the name is missing, so this one comparison checks
  // both that the number is there and that it stands in the first extension.
  EXPECT_LT(text.output.find("email:ovelandi:281474976710655", first), second) << text.output;
  EXPECT_NE(text.output.find("email:carol@mail.example", second), std::string::npos) << text.output;

  nsCString number, email;
  EXPECT_EQ(issued->GetFirstAltName(number), NS_OK);
  EXPECT_EQ(issued->GetSecondAltName(email), NS_OK);
  EXPECT_STREQ(number.get(), "ovelandi:281474976710655");
  EXPECT_STREQ(email.get(), "carol@mail.example");
}

TEST_F(CertificateTest, CalendarMonthsRollTheYear) {
  // In the first row month 12 plus 13 is 25, which is month 1 two years on, so 2026 becomes 2028.
  // 31 December plus 2 months is 31 February 2027, which rolls over to 3 March. 120 months are ten
  // whole years, and 0 months change nothing.
  struct {
    PRTime start;
    PRInt32 months;
    PRTime end;
  } cases[] = {
      {Gmt(2026, 12, 1, 12, 0, 0), 13, Gmt(2028, 1, 1, 12, 0, 0)},
      {Gmt(2026, 11, 30, 1, 2, 3), 1, Gmt(2026, 12, 30, 1, 2, 3)},
      {Gmt(2026, 12, 31, 0, 0, 0), 2, Gmt(2027, 3, 3, 0, 0, 0)},
      {Gmt(2026, 5, 5, 5, 5, 5), 120, Gmt(2036, 5, 5, 5, 5, 5)},
      {Gmt(2026, 5, 5, 5, 5, 5), 0, Gmt(2026, 5, 5, 5, 5, 5)},
  };
  for (const auto& c : cases) EXPECT_EQ(OpensslDate(OV_AddCalendarMonths(c.start, c.months)), OpensslDate(c.end));
}

TEST_F(CertificateTest, SerialZeroDrawsFourRandomBytes) {
  nsCOMPtr<ovICertificateRequest> request = NewRequest("CN=serial@users.example");
  std::set<std::vector<unsigned char>> serials;
  for (int i = 0; i < 3; ++i) {
    nsCOMPtr<ovICertificate> issued;
    ASSERT_EQ(mCa->Issue(request, EmptyCString(), EmptyCString(), 0, 12, 0, getter_AddRefs(issued)), NS_OK);
    CERTCertificate* native = nullptr;
    ASSERT_EQ(issued->GetNative(&native), NS_OK);
    std::vector<unsigned char> serial(native->serialNumber.data, native->serialNumber.data + native->serialNumber.len);
    // Four bytes, and a leading zero when the first of them has its top bit set.
    ASSERT_GE(serial.size(), 1u);
    // A DER integer is signed, so four bytes that begin with 0x80 or more get a zero in front and
    // take five. Shorter serials are allowed too, because leading zero bytes drop out of the
    // encoding.
    EXPECT_LE(serial.size(), serial[0] == 0 ? 5u : 4u);
    EXPECT_TRUE(serials.insert(serial).second);
  }
}

TEST_F(CertificateTest, IssuedCertificateVerifiesAgainstTheTrustedAuthority) {
  nsCOMPtr<ovICertificateRequest> request = NewRequest("CN=verify@users.example");
  nsCOMPtr<ovICertificate> issued;
  ASSERT_EQ(mCa->Issue(request, EmptyCString(), EmptyCString(), 0, 12, 0, getter_AddRefs(issued)), NS_OK);
  PRBool valid = PR_FALSE;
  // The call's result and the verdict are separate: NS_OK with valid false means that the check
  // ran and refused the certificate, as happens twice below.
  EXPECT_EQ(issued->Verify(0, &valid), NS_OK);
  EXPECT_TRUE(valid);
  EXPECT_EQ(issued->Verify(0, nullptr), NS_ERROR_INVALID_ARG);

  // Not yet valid: the clock of the issue lies a year ahead.
  gFakeNow = PR_Now() + PRTime(365) * 24 * 3600 * PR_USEC_PER_SEC;
  // PRTime counts microseconds, and the cast keeps the product for a year, about 3.2 * 10^13, from
  // overflowing an int. Issue takes its start date from this clock, whereas the refusal below
  // rests on Verify going by the real time.
  OV_SetCertificateClock(FakeNow);
  nsCOMPtr<ovICertificate> future;
  ASSERT_EQ(mCa->Issue(request, EmptyCString(), EmptyCString(), 0, 12, 0, getter_AddRefs(future)), NS_OK);
  EXPECT_EQ(future->Verify(0, &valid), NS_OK);
  EXPECT_FALSE(valid);

  // An authority that is not in the database.
  CommandResult r = RunCommand("openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=Stranger -days 30 -outform DER -keyout " +
                               (mDir / "stranger.key").string() + " -out " + (mDir / "stranger.der").string());
  ASSERT_EQ(r.status, 0) << r.output;
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NewByteStream(ReadFile(mDir / "stranger.der"), getter_AddRefs(stream)), NS_OK);
  nsCOMPtr<ovICertificate> stranger = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  ASSERT_EQ(stranger->InitFromPackage(stream), NS_OK);
  EXPECT_EQ(stranger->Verify(0, &valid), NS_OK);
  EXPECT_FALSE(valid);
  // It has no key here to issue with.
  nsCOMPtr<ovICertificate> none;
  EXPECT_EQ(stranger->Issue(request, EmptyCString(), EmptyCString(), 0, 12, 0, getter_AddRefs(none)),
            NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(none);
  nsCOMPtr<ovICertificate> issuer;
  EXPECT_EQ(issued->GetIssuer(getter_AddRefs(issuer)), NS_OK);
}

// The same certificate as DER, as PEM and inside a PKCS#7 package.
TEST_F(CertificateTest, DecodesEveryPackageForm) {
  std::vector<unsigned char> der = Der(mCa);
  WriteFile(mDir / "ca.der", der);
  std::string ca = (mDir / "ca.der").string();
  ASSERT_EQ(RunCommand("openssl x509 -inform DER -in " + ca + " -out " + (mDir / "ca.pem").string()).status, 0);
  // -nocrl leaves the revocation list out, so the package carries just the certificate.
  CommandResult p7 = RunCommand("openssl crl2pkcs7 -nocrl -certfile " + (mDir / "ca.pem").string() + " -outform DER -out " +
                                (mDir / "ca.p7").string());
  ASSERT_EQ(p7.status, 0) << p7.output;

  for (const char* name : {"ca.der", "ca.pem", "ca.p7"}) {
    nsCOMPtr<nsIInputStream> stream;
    ASSERT_EQ(NewByteStream(ReadFile(mDir / name), getter_AddRefs(stream)), NS_OK);
    nsCOMPtr<ovICertificate> decoded = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    ASSERT_EQ(decoded->InitFromPackage(stream), NS_OK) << name;
    PRBool same = PR_FALSE;
    EXPECT_EQ(decoded->Equals(mCa, &same), NS_OK);
    EXPECT_TRUE(same) << name;
  }

  // In turn nothing at all, three lone bytes, the first half of the real DER and the start of a
  // PEM header line. Each must be refused as a whole, leaving the new object without a
  // certificate.
  for (const std::vector<unsigned char>& junk :
       {std::vector<unsigned char>{}, std::vector<unsigned char>{0x30, 0x82, 0x01},
        std::vector<unsigned char>(der.begin(), der.begin() + der.size() / 2),
        std::vector<unsigned char>{'-', '-', '-', '-', '-', 'B', 'E', 'G', 'I', 'N'}}) {
    nsCOMPtr<nsIInputStream> stream;
    ASSERT_EQ(NewByteStream(junk, getter_AddRefs(stream)), NS_OK);
    nsCOMPtr<ovICertificate> decoded = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    EXPECT_EQ(decoded->InitFromPackage(stream), NS_ERROR_FAILURE) << junk.size();
    CERTCertificate* native = nullptr;
    EXPECT_EQ(decoded->GetNative(&native), NS_ERROR_NOT_INITIALIZED);
  }
}

TEST_F(CertificateTest, StorageHoldsEveryCertificateOfTheSubject) {
  nsCOMPtr<ovICertificateRequest> request = NewRequest("CN=twice@users.example");
  nsCOMPtr<ovICertificate> first, second;
  ASSERT_EQ(mCa->Issue(request, EmptyCString(), EmptyCString(), 0, 12, 1001, getter_AddRefs(first)), NS_OK);
  ASSERT_EQ(mCa->Issue(request, EmptyCString(), EmptyCString(), 0, 24, 1002, getter_AddRefs(second)), NS_OK);
  std::vector<unsigned char> a = Der(first), b = Der(second);

  nsCOMPtr<nsIStorageStream> storage;
  ASSERT_EQ(first->ToStorage(getter_AddRefs(storage)), NS_OK);
  std::vector<unsigned char> stored = StorageBytes(storage);
  // The order in which the subject's certificates are written is left open, so both ways of
  // joining the two DER encodings are accepted.
  std::vector<unsigned char> ab(a), ba(b);
  ab.insert(ab.end(), b.begin(), b.end());
  ba.insert(ba.end(), a.begin(), a.end());
  EXPECT_TRUE(stored == ab || stored == ba) << stored.size() << " bytes";

  // Read back, the storage gives the first certificate of it.
  nsCOMPtr<ovICertificate> back = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  ASSERT_EQ(back->InitFromStorage(storage), NS_OK);
  std::vector<unsigned char> backDer = Der(back);
  EXPECT_TRUE(backDer == a || backDer == b);

  // The authority alone: its own DER.
  ASSERT_EQ(mCa->ToStorage(getter_AddRefs(storage)), NS_OK);
  EXPECT_EQ(StorageBytes(storage), Der(mCa));
}

TEST_F(CertificateTest, NicknamesWithColonsAreFoundAsStored) {
  WriteFile(mDir / "ca.der", Der(mCa));
  nsCOMPtr<ovICertificateRequest> request = NewRequest("CN=peer@users.example");
  nsCOMPtr<ovICertificate> issued;
  ASSERT_EQ(mCa->Issue(request, EmptyCString(), EmptyCString(), 0, 12, 77, getter_AddRefs(issued)), NS_OK);
  WriteFile(mDir / "peer.der", Der(issued));
  // NSS reads the part of a nickname before a colon as a token name, so the nickname is stored
  // with an underscore in its place; the lookup of "Peer:1" below has to make the same change.
  CommandResult r = RunCommand("certutil -A -n Peer_1 -t p,p,p -d " + Db() + " -i " + (mDir / "peer.der").string());
  ASSERT_EQ(r.status, 0) << r.output;

  nsCOMPtr<ovICertificate> found = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  ASSERT_EQ(found->InitFromNickname(nsCString("Peer:1")), NS_OK);
  PRBool same = PR_FALSE;
  EXPECT_EQ(found->Equals(issued, &same), NS_OK);
  EXPECT_TRUE(same);
  nsCString nickname;
  EXPECT_EQ(found->GetNickname(nickname), NS_OK);
  EXPECT_STREQ(nickname.get(), "Peer_1");
  // A lookup that fails also drops the certificate found before; the object is then as if it had
  // not been initialized.
  EXPECT_EQ(found->InitFromNickname(nsCString("Nobody")), NS_ERROR_FAILURE);
  CERTCertificate* native = nullptr;
  EXPECT_EQ(found->GetNative(&native), NS_ERROR_NOT_INITIALIZED);
}

TEST_F(CertificateTest, KeysOfTheCertificate) {
  nsCOMPtr<ovICertificateRequest> request = NewRequest("CN=keys@users.example");
  nsCOMPtr<ovICertificate> issued;
  ASSERT_EQ(mCa->Issue(request, EmptyCString(), EmptyCString(), 0, 12, 5, getter_AddRefs(issued)), NS_OK);
  nsCOMPtr<ovIPublicKey> fromCertificate, fromRequest, fromKey;
  ASSERT_EQ(issued->GetPublicKey(getter_AddRefs(fromCertificate)), NS_OK);
  ASSERT_EQ(request->GetPublicKey(getter_AddRefs(fromRequest)), NS_OK);
  // NewRequest put this test's key at the back of mKeys, so one public key is reached by three
  // roads: the certificate, the request and the private key.
  ASSERT_EQ(mKeys.back()->GetPublicKey(getter_AddRefs(fromKey)), NS_OK);
  PRBool equal = PR_FALSE;
  EXPECT_EQ(fromCertificate->Equals(fromRequest, &equal), NS_OK);
  EXPECT_TRUE(equal);
  EXPECT_EQ(fromCertificate->Equals(fromKey, &equal), NS_OK);
  EXPECT_TRUE(equal);

  // The token's key for the certificate, unless one is attached.
  nsCOMPtr<ovIPrivateKey> found;
  ASSERT_EQ(issued->GetPrivateKey(getter_AddRefs(found)), NS_OK);
  nsCOMPtr<ovIPublicKey> foundPublic;
  ASSERT_EQ(found->GetPublicKey(getter_AddRefs(foundPublic)), NS_OK);
  EXPECT_EQ(foundPublic->Equals(fromCertificate, &equal), NS_OK);
  EXPECT_TRUE(equal);
  // An empty key object is enough: what counts is that the very same pointer comes back, and it
  // cannot be mistaken for the token's key.
  nsCOMPtr<ovIPrivateKey> attached = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID);
  ASSERT_EQ(issued->SetPrivateKey(attached), NS_OK);
  ASSERT_EQ(issued->GetPrivateKey(getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), attached.get());
}

TEST_F(CertificateTest, EmptyCertificatesAndBadArguments) {
  nsCOMPtr<ovICertificate> empty = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  nsCOMPtr<ovICertificateRequest> request = NewRequest("CN=args@users.example");
  CERTCertificate* native = nullptr;
  nsCOMPtr<ovICertificate> out;
  nsCOMPtr<ovIPublicKey> key;
  nsCOMPtr<nsIStorageStream> storage;
  // Passed to the text accessors below; a call that fails must leave it as it is, which the check
  // for "kept" shows.
  nsCString text("kept");
  PRBool flag = PR_FALSE;
  EXPECT_EQ(empty->GetNative(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(empty->GetNative(&native), NS_ERROR_NOT_INITIALIZED);
  // The missing result pointer is noticed before the missing certificate, hence a different code
  // from the next call on the same object.
  EXPECT_EQ(empty->Issue(request, EmptyCString(), EmptyCString(), 0, 1, 1, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(empty->Issue(request, EmptyCString(), EmptyCString(), 0, 1, 1, getter_AddRefs(out)),
            NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->ToStorage(getter_AddRefs(storage)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->Equals(mCa, &flag), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mCa->Equals(empty, &flag), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mCa->Equals(nullptr, &flag), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mCa->Equals(mCa, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(empty->Verify(0, &flag), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->GetNickname(text), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->GetCommonName(text), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->GetFirstAltName(text), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->GetPublicKey(getter_AddRefs(key)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->GetIssuer(getter_AddRefs(out)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_STREQ(text.get(), "kept");
  // The CA made by certutil carries extensions but no alternative name.
  EXPECT_EQ(mCa->GetFirstAltName(text), NS_OK);
  EXPECT_STREQ(text.get(), "kept");
}

// --- requests ---------------------------------------------------------

TEST_F(CertificateTest, OpensslAcceptsTheRequestAndRefusesAnAlteredOne) {
  nsCOMPtr<ovICertificateRequest> request = NewRequest("CN=alice@users.example,O=Ovelandi");
  std::vector<unsigned char> der = RequestDer(request);
  CommandResult ok = Openssl("req -inform DER -noout -verify -subject", der);
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_NE(ok.output.find("verify OK"), std::string::npos) << ok.output;
  EXPECT_EQ(ok.output.find("verify failure"), std::string::npos) << ok.output;
  EXPECT_NE(ok.output.find("CN = alice@users.example"), std::string::npos) << ok.output;
  CommandResult text = Openssl("req -inform DER -noout -text", der);
  EXPECT_NE(text.output.find("Signature Algorithm: sha1WithRSAEncryption"), std::string::npos) << text.output;

  // Read back by this side too.
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NewByteStream(der, getter_AddRefs(stream)), NS_OK);
  nsCOMPtr<ovICertificateRequest> back = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID);
  ASSERT_EQ(back->InitFromStream(stream), NS_OK);
  nsCString commonName;
  EXPECT_EQ(back->GetCommonName(commonName), NS_OK);
  EXPECT_STREQ(commonName.get(), "alice@users.example");
  // Without the private key it cannot be written again.
  nsCOMPtr<nsIStorageStream> storage;
  EXPECT_EQ(back->ToStorage(getter_AddRefs(storage)), NS_ERROR_NOT_AVAILABLE);

  std::vector<unsigned char> altered = der;
  // The signature is the last part of a request, so flipping one bit of the last byte leaves the
  // structure readable and spoils the signature alone.
  altered.back() ^= 0x01;
  CommandResult refused = Openssl("req -inform DER -noout -verify", altered, "altered.der");
  // Only the text is checked here, as openssl's exit status for a request that fails this check
  // differs between its versions.
  EXPECT_NE(refused.output.find("verify failure"), std::string::npos) << refused.output;
  EXPECT_EQ(refused.output.find("verify OK"), std::string::npos) << refused.output;
  ASSERT_EQ(NewByteStream(altered, getter_AddRefs(stream)), NS_OK);
  // back held a good request until now. A failed read must drop it and not leave the old one in
  // place, as GetNative then shows.
  EXPECT_EQ(back->InitFromStream(stream), NS_ERROR_FAILURE);
  CERTCertificateRequest* native = nullptr;
  EXPECT_EQ(back->GetNative(&native), NS_ERROR_NOT_INITIALIZED);
}

TEST_F(CertificateTest, ReadsAndIssuesAnOpensslRequest) {
  CommandResult r = RunCommand("openssl req -new -newkey rsa:2048 -nodes -subj /CN=peer.example/O=Elsewhere -outform DER "
                               "-keyout " + (mDir / "peer.key").string() + " -out " + (mDir / "peer.csr").string());
  ASSERT_EQ(r.status, 0) << r.output;
  nsCOMPtr<ovICertificateRequest> request = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID);
  ASSERT_TRUE(request);
  std::vector<unsigned char> der = ReadFile(mDir / "peer.csr");
  nsCOMPtr<nsIStorageStream> storage;
  // Segments of 512 bytes with room for 4096 in all. The modulus and the signature of a 2048-bit
  // request take 256 bytes each, 512 together, so with its other fields the request runs into a
  // second segment and has to be read across the border.
  ASSERT_EQ(NS_NewStorageStream(512, 4096, getter_AddRefs(storage)), NS_OK);
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  PRUint32 written = 0;
  ASSERT_EQ(out->Write(reinterpret_cast<const char*>(der.data()), PRUint32(der.size()), &written), NS_OK);
  out->Close();
  ASSERT_EQ(request->InitFromStorage(storage), NS_OK);
  nsCString commonName;
  EXPECT_EQ(request->GetCommonName(commonName), NS_OK);
  EXPECT_STREQ(commonName.get(), "peer.example");
  nsCOMPtr<ovIPublicKey> key;
  ASSERT_EQ(request->GetPublicKey(getter_AddRefs(key)), NS_OK);
  PRUint32 strength = 0;
  EXPECT_EQ(key->GetStrength(&strength), NS_OK);
  // Strength is counted in bytes: 2048 / 8 = 256.
  EXPECT_EQ(strength, 256u);

  nsCOMPtr<ovICertificate> issued;
  ASSERT_EQ(mCa->Issue(request, nsCString("peer@elsewhere.example"), EmptyCString(), 0, 6, 99, getter_AddRefs(issued)),
            NS_OK);
  // The peer's own key matches what was issued.
  WriteFile(mDir / "peer.der", Der(issued));
  // openssl prints the modulus in the same form for a certificate and a key, so equal output means
  // that the certificate carries the peer's public key. The status check keeps two equal error
  // messages from passing for that.
  CommandResult modulusCert = RunCommand("openssl x509 -inform DER -noout -modulus -in " + (mDir / "peer.der").string());
  CommandResult modulusKey = RunCommand("openssl rsa -noout -modulus -in " + (mDir / "peer.key").string());
  EXPECT_EQ(modulusCert.status, 0) << modulusCert.output;
  EXPECT_EQ(modulusCert.output, modulusKey.output);
}

TEST_F(CertificateTest, RequestsRefuseBadInput) {
  nsCOMPtr<ovICertificateRequest> request = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID);
  nsCOMPtr<nsIStorageStream> storage;
  nsCOMPtr<ovIPublicKey> key;
  nsCString name;
  CERTCertificateRequest* native = nullptr;
  EXPECT_EQ(request->GetNative(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(request->GetNative(&native), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(request->ToStorage(getter_AddRefs(storage)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(request->GetPublicKey(getter_AddRefs(key)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(request->GetCommonName(name), NS_ERROR_NOT_INITIALIZED);
  // Nothing, five bytes that are no request, and 300 equal bytes. One object takes them all, so a
  // refusal must also leave it fit for the next call.
  for (const std::vector<unsigned char>& junk :
       {std::vector<unsigned char>{}, std::vector<unsigned char>{0x30, 0x03, 0x02, 0x01, 0x00},
        std::vector<unsigned char>(300, 0x41)}) {
    nsCOMPtr<nsIInputStream> stream;
    ASSERT_EQ(NewByteStream(junk, getter_AddRefs(stream)), NS_OK);
    EXPECT_EQ(request->InitFromStream(stream), NS_ERROR_FAILURE) << junk.size();
  }
  // A subject that is no distinguished name.
  nsCOMPtr<ovIPrivateKey> privateKey = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID);
  ASSERT_EQ(privateKey->Generate(1024, getter_AddRefs(key)), NS_OK);
  mKeys.push_back(privateKey);
  EXPECT_TRUE(NS_FAILED(request->Create(nsCString("no equals sign"), key, privateKey)));
  EXPECT_EQ(request->Create(nsCString("CN=x"), nullptr, privateKey), NS_ERROR_INVALID_ARG);
}

// What the log may show of bytes from outside.
TEST(PeerBytesDescription, ShowsTheLengthAndAShortEscapedPrefix) {
  // Printable bytes stay as they are, so 0x30 shows as 0, and others become \x with two hex
  // digits. The quote and the backslash are escaped as well, which keeps the end of the quoted
  // text unmistakable. Of 5000 bytes the first 16 are shown, and dots after the quote mark the
  // cut.
  struct {
    std::vector<unsigned char> bytes;
    const char* text;
  } cases[] = {
      {{}, "0 bytes"},
      {{'a', 'b'}, "2 bytes, starting \"ab\""},
      {{0x30, 0x82, 0x01, '"', '\\', 0x7f}, "6 bytes, starting \"0\\x82\\x01\\x22\\x5c\\x7f\""},
      {std::vector<unsigned char>(5000, 'x'), "5000 bytes, starting \"xxxxxxxxxxxxxxxx\"..."},
  };
  for (const auto& c : cases) EXPECT_EQ(OV_DescribeBytes(c.bytes.data(), c.bytes.size()), c.text);
}

}  // namespace
}  // namespace ovtest
