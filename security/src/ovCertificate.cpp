/*
 * Wraps one NSS certificate: loads it from a stream, a storage or a nickname, issues new ones from
 * a request, and answers questions about its names, keys, issuer and validity. The methods share
 * mCert, one owned reference; those that read it answer NS_ERROR_NOT_INITIALIZED while it is null.
 * Issue signs with the private key of the held certificate, which makes this object the issuer,
 * and returns the result as a new object. The order of the alternative-name extensions carries
 * meaning: Issue arranges them before signing, and GetFirstAltName and GetSecondAltName read them
 * by position.
 */
#include "security/src/ovCertificate.h"

#include <cert.h>
#include <certdb.h>
#include <cryptohi.h>
#include <keyhi.h>
#include <pk11pub.h>
#include <secasn1.h>
#include <secerr.h>
#include <secoid.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "core/static/ovRandomHelpers.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "ovICertificateRequest.h"
#include "ovLog.h"
#include "security/src/ovNSSUtils.h"
#include "security/src/ovPrivateKey.h"
#include "security/src/ovPublicKey.h"

#define OV_LOG_MODULE "security"

namespace {

// Replaces the system clock for Issue alone, through Now; verification, issuer lookup and subject
// lists take the real time. Null means the system clock.
std::atomic<PRTime (*)()> sClock{nullptr};

PRTime Now() {
  // Read once into a local, so that a change on another thread cannot come between the test and
  // the call.
  PRTime (*clock)() = sClock.load(std::memory_order_acquire);
  return clock ? clock() : PR_Now();
}

struct ValidityFree {
  void operator()(CERTValidity* aValidity) const {
    if (aValidity) CERT_DestroyValidity(aValidity);
  }
};

// Comma-separated RFC 822 names as a general-name list in aArena; null
// when the text holds no name.
CERTGeneralName* MakeAltNames(PLArenaPool* aArena, const nsACString& aNames) {
  CERTGeneralName* first = nullptr;
  std::string_view text = aNames.View();
  size_t start = 0;
  // Empty items are skipped, so "a,,b" gives a and b, while spaces stay part of a name. After the
  // last item start is one past the size, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    auto* name = PORT_ArenaZNew(aArena, CERTGeneralName);
    if (!name) return nullptr;
    name->type = certRFC822Name;
    if (!SECITEM_AllocItem(aArena, &name->name.other, unsigned(item.size()))) return nullptr;
    memcpy(name->name.other.data, item.data(), item.size());
    if (!first) {
      PR_INIT_CLIST(&name->l);
      first = name;
    } else {
      // The list is circular, so inserting before the first entry appends at the end and keeps the
      // order of the text.
      PR_INSERT_BEFORE(&name->l, &first->l);
    }
  }
  return first;
}

// The encoded values of the extensions added, in the order they were
// added: readers tell the first alternative-name extension from the second
// by its place, and NSS lists extensions in the reverse order of adding.
using AddedValues = std::vector<std::vector<unsigned char>>;

nsresult AddExtension(void* aExtensions, SECOidTag aTag, SECItem* aValue, PRBool aCritical, AddedValues& aAdded) {
  // The last argument has NSS copy the value, so the caller's arena may go once this returns, as
  // it does in AddAltNames.
  NS_ENSURE_TRUE(CERT_AddExtension(aExtensions, aTag, aValue, aCritical, PR_TRUE) == SECSuccess, NS_ERROR_FAILURE);
  aAdded.emplace_back(aValue->data, aValue->data + aValue->len);
  return NS_OK;
}

nsresult AddAltNames(void* aExtensions, const nsACString& aNames, AddedValues& aAdded) {
  if (aNames.IsEmpty()) return NS_OK;
  ovArenaPtr arena(PORT_NewArena(ovCertificate::kAltNameArena));
  NS_ENSURE_TRUE(arena, NS_ERROR_OUT_OF_MEMORY);
  CERTGeneralName* names = MakeAltNames(arena.get(), aNames);
  if (!names) return NS_OK;
  SECItem encoded = {siBuffer, nullptr, 0};
  NS_ENSURE_TRUE(CERT_EncodeAltNameExtension(arena.get(), names, &encoded) == SECSuccess, NS_ERROR_FAILURE);
  return AddExtension(aExtensions, SEC_OID_X509_SUBJECT_ALT_NAME, &encoded, PR_FALSE, aAdded);
}

// Marks the certificate as a CA, in a critical extension, with a limit on how many intermediate CA
// certificates may follow below it.
nsresult AddBasicConstraints(PLArenaPool* aArena, void* aExtensions, PRInt32 aPathLength, AddedValues& aAdded) {
  CERTBasicConstraints constraints;
  constraints.isCA = PR_TRUE;
  constraints.pathLenConstraint = aPathLength;
  SECItem encoded = {siBuffer, nullptr, 0};
  NS_ENSURE_TRUE(CERT_EncodeBasicConstraintValue(aArena, &constraints, &encoded) == SECSuccess, NS_ERROR_FAILURE);
  return AddExtension(aExtensions, SEC_OID_X509_BASIC_CONSTRAINTS, &encoded, PR_TRUE, aAdded);
}

// Puts the certificate's extensions back in the order they were added.
void OrderExtensions(CERTCertificate* aCertificate, const AddedValues& aAdded) {
  if (!aCertificate->extensions) return;
  std::vector<CERTCertExtension*> extensions;
  for (CERTCertExtension** ext = aCertificate->extensions; *ext; ++ext) extensions.push_back(*ext);
  // Finds an extension by its value bytes, not its type; one that was not added here gets the
  // place after all others. Say first names, second names and constraints were added: NSS lists
  // them as places 2, 1, 0 and the sort gives 0, 1, 2.
  auto place = [&aAdded](const CERTCertExtension* aExt) {
    for (size_t i = 0; i < aAdded.size(); ++i)
      if (aAdded[i].size() == aExt->value.len && std::equal(aAdded[i].begin(), aAdded[i].end(), aExt->value.data))
        return i;
    return aAdded.size();
  };
  std::stable_sort(extensions.begin(), extensions.end(),
                   [&place](const CERTCertExtension* aA, const CERTCertExtension* aB) { return place(aA) < place(aB); });
  for (size_t i = 0; i < extensions.size(); ++i) aCertificate->extensions[i] = extensions[i];
}

// The text of one general name.
void GeneralNameText(const CERTGeneralName* aName, nsACString& aText) {
  switch (aName->type) {
    case certDirectoryName: {
      char* ascii = CERT_NameToAscii(const_cast<CERTName*>(&aName->name.directoryName));
      aText.Assign(ascii ? ascii : "");
      if (ascii) PORT_Free(ascii);
      break;
    }
    case certOtherName:
      aText.Assign(reinterpret_cast<const char*>(aName->name.OthName.name.data), aName->name.OthName.name.len);
      break;
    default:
      aText.Assign(reinterpret_cast<const char*>(aName->name.other.data), aName->name.other.len);
      break;
  }
}

constexpr SECCertificateUsage kEndEntityUsages =
    certificateUsageSSLClient | certificateUsageSSLServer | certificateUsageEmailSigner |
    certificateUsageEmailRecipient | certificateUsageObjectSigner | certificateUsageStatusResponder |
    certificateUsageIPsec;

// The length of the DER element at the start of the bytes, or 0 when they
// do not start with a complete one.
size_t FirstDerElementLength(const std::vector<unsigned char>& aBytes) {
  if (aBytes.size() < 2 || aBytes[0] != 0x30) return 0;
  size_t header = 2, length = aBytes[1];
  if (length & 0x80) {
    // The low seven bits count the length bytes that follow. For 30 82 03 10 that is 2: the length
    // is 0x0310 = 784, the header 4 bytes and the whole element 788. A count of 0 is the
    // indefinite form, which DER does not allow.
    size_t digits = length & 0x7f;
    if (digits == 0 || digits > 4 || aBytes.size() < 2 + digits) return 0;
    length = 0;
    for (size_t i = 0; i < digits; ++i) length = length << 8 | aBytes[2 + i];
    header += digits;
  }
  return header + length <= aBytes.size() ? header + length : 0;
}

}  // namespace

PRTime OV_AddCalendarMonths(PRTime aStart, PRInt32 aMonths) {
  PRExplodedTime exploded;
  PR_ExplodeTime(aStart, PR_GMTParameters, &exploded);
  // Months run from 0 to 11, and normalising carries the excess into the year: November, 10, plus
  // 3 is 13, which becomes February of the next year. A day the month lacks runs on into the next:
  // 31 January plus one month is 3 March, or 2 March in a leap year.
  exploded.tm_month += aMonths;
  PR_NormalizeTime(&exploded, PR_GMTParameters);
  return PR_ImplodeTime(&exploded);
}

// The release here pairs with the acquire in Now, so what was written before the clock was set is
// visible to the clock function when it runs.
void OV_SetCertificateClock(PRTime (*aNow)()) { sClock.store(aNow, std::memory_order_release); }

NS_IMPL_ISUPPORTS(ovCertificate, ovICertificate)

ovCertificate::~ovCertificate() { ReleaseCertificate(); }

void ovCertificate::ReleaseCertificate() {
  if (mCert) CERT_DestroyCertificate(mCert);
  mCert = nullptr;
}

NS_IMETHODIMP
ovCertificate::SetNative(CERTCertificate* aCertificate) {
  // Takes over the caller's reference without adding one. Passing the pointer already held changes
  // nothing; releasing it first would leave mCert pointing at a certificate that may be gone.
  if (aCertificate != mCert) ReleaseCertificate();
  mCert = aCertificate;
  return NS_OK;
}

// Lends the pointer without a new reference, so the caller may count on it only while this object
// holds it.
NS_IMETHODIMP
ovCertificate::GetNative(CERTCertificate** aCertificate) {
  if (!aCertificate) return NS_ERROR_NULL_POINTER;
  if (!mCert) return NS_ERROR_NOT_INITIALIZED;
  *aCertificate = mCert;
  return NS_OK;
}

NS_IMETHODIMP
ovCertificate::Issue(ovICertificateRequest* aRequest, const nsACString& aFirstAltNames,
                     const nsACString& aSecondAltNames, PRInt32 aPathLength, PRInt32 aMonths, PRUint32 aSerial,
                     ovICertificate** aResult) {
  if (!aResult) return NS_ERROR_INVALID_ARG;
  *aResult = nullptr;
  if (!mCert) return NS_ERROR_NOT_INITIALIZED;
  if (!aRequest) return NS_ERROR_INVALID_ARG;

  ovPrivateKeyPtr issuerKey(PK11_FindKeyByAnyCert(mCert, nullptr));
  if (!issuerKey) return NS_ERROR_NOT_AVAILABLE;
  CERTCertificateRequest* request = nullptr;
  nsresult rv = aRequest->GetNative(&request);
  NS_ENSURE_SUCCESS(rv, rv);

  PRTime notBefore = Now();
  std::unique_ptr<CERTValidity, ValidityFree> validity(
      CERT_CreateValidity(notBefore, OV_AddCalendarMonths(notBefore, aMonths)));
  NS_ENSURE_TRUE(validity, NS_ERROR_FAILURE);

  PRUint32 serial = aSerial;
  // 0 asks for a random serial number, put together high byte first: bytes 01 02 03 04 give
  // 0x01020304.
  if (serial == 0) {
    PRUint8 bytes[4];
    rv = OV_GenerateRandomBytes(bytes, sizeof(bytes));
    NS_ENSURE_SUCCESS(rv, rv);
    serial = PRUint32(bytes[0]) << 24 | PRUint32(bytes[1]) << 16 | PRUint32(bytes[2]) << 8 | bytes[3];
  }

  // The subject name and public key come from the request, the issuer name from the held
  // certificate. What is allocated in the draft's arena below goes away with the draft.
  ovCertPtr draft(CERT_CreateCertificate(serial, &mCert->subject, validity.get(), request));
  NS_ENSURE_TRUE(draft, NS_ERROR_FAILURE);
  PLArenaPool* arena = draft->arena;

  void* extensions = CERT_StartCertExtensions(draft.get());
  NS_ENSURE_TRUE(extensions, NS_ERROR_FAILURE);
  // The second text becomes the first extension when the first is empty.
  AddedValues added;
  rv = AddAltNames(extensions, aFirstAltNames, added);
  if (NS_SUCCEEDED(rv)) rv = AddAltNames(extensions, aSecondAltNames, added);
  // A path length of 0 means no basic constraints extension at all, not a CA limited to a depth of
  // 0.
  if (NS_SUCCEEDED(rv) && aPathLength != 0) rv = AddBasicConstraints(arena, extensions, aPathLength, added);
  // Finishing also frees the handle, so it runs whatever happened above.
  if (CERT_FinishExtensions(extensions) != SECSuccess && NS_SUCCEEDED(rv)) rv = NS_ERROR_FAILURE;
  NS_ENSURE_SUCCESS(rv, rv);
  // Must come before the encoding below, since the signature covers the order of the extensions.
  OrderExtensions(draft.get(), added);

  // Derived from the type of the issuer's key together with SHA-1. The same tag goes into the
  // draft and to the signing call, as the two algorithm fields of a certificate must agree.
  SECOidTag algorithm = SEC_GetSignatureAlgorithmOidTag(issuerKey->keyType, SEC_OID_SHA1);
  NS_ENSURE_TRUE(algorithm != SEC_OID_UNKNOWN, NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(SECOID_SetAlgorithmID(arena, &draft->signature, algorithm, nullptr) == SECSuccess,
                 NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(SEC_ASN1EncodeInteger(arena, &draft->version, SEC_CERTIFICATE_VERSION_3), NS_ERROR_FAILURE);

  SECItem toBeSigned = {siBuffer, nullptr, 0};
  NS_ENSURE_TRUE(SEC_ASN1EncodeItem(arena, &toBeSigned, draft.get(), SEC_ASN1_GET(CERT_CertificateTemplate)),
                 NS_ERROR_FAILURE);
  // These bytes live in the draft's arena, so the decoding below is told to copy them; the
  // returned certificate outlives the draft.
  SECItem signedDer = {siBuffer, nullptr, 0};
  NS_ENSURE_TRUE(SEC_DerSignData(arena, &signedDer, toBeSigned.data, int(toBeSigned.len), issuerKey.get(),
                                 algorithm) == SECSuccess,
                 NS_ERROR_FAILURE);
  issuerKey.reset();

  // Decoded again from the signed bytes, so that every field of the
  // object is what the DER says.
  CERTCertificate* issued = CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &signedDer, nullptr, PR_FALSE, PR_TRUE);
  NS_ENSURE_TRUE(issued, NS_ERROR_FAILURE);
  ovCertificate* wrapper = new (std::nothrow) ovCertificate(issued);
  if (!wrapper) {
    CERT_DestroyCertificate(issued);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  NS_ADDREF(*aResult = wrapper);
  return NS_OK;
}

NS_IMETHODIMP
ovCertificate::InitFromPackage(nsIInputStream* aStream) {
  nsresult rv = OV_EnsureNSS();
  NS_ENSURE_SUCCESS(rv, rv);
  // Comes before the stream is read, so a failed load leaves the object without a certificate
  // instead of with the old one.
  ReleaseCertificate();
  std::vector<unsigned char> bytes;
  rv = OV_ReadWholeStream(aStream, kPackageLimit, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  if (bytes.empty()) return NS_ERROR_FAILURE;
  mCert = CERT_DecodeCertFromPackage(reinterpret_cast<char*>(bytes.data()), int(bytes.size()));
  // What WriteSubjectCerts writes for a subject with several certificates
  // is their DER back to back; NSS takes only a single one.
  size_t first = mCert ? 0 : FirstDerElementLength(bytes);
  // Tried only when more bytes follow the first element; a single element has already been refused
  // as a whole. Certificates after the first are not loaded.
  if (first > 0 && first < bytes.size())
    mCert = CERT_DecodeCertFromPackage(reinterpret_cast<char*>(bytes.data()), int(first));
  if (!mCert) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "no certificate in a package of %s (NSS error %d)",
                   OV_DescribeBytes(bytes.data(), bytes.size()).c_str(), PORT_GetError());
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP
ovCertificate::WriteSubjectCerts(nsIOutputStream* aStream) {
  if (!mCert) return NS_ERROR_NOT_INITIALIZED;
  if (!aStream) return NS_ERROR_INVALID_ARG;
  // Looks up by encoded subject name; the final PR_FALSE keeps expired certificates in the list.
  // If nothing is found, the held certificate is written alone.
  ovCertListPtr list(
      CERT_CreateSubjectCertList(nullptr, CERT_GetDefaultCertDB(), &mCert->derSubject, PR_Now(), PR_FALSE));
  if (!list || CERT_LIST_EMPTY(list.get())) return OV_WriteAll(aStream, mCert->derCert.data, mCert->derCert.len);
  for (CERTCertListNode* node = CERT_LIST_HEAD(list.get()); !CERT_LIST_END(node, list.get());
       node = CERT_LIST_NEXT(node)) {
    nsresult rv = OV_WriteAll(aStream, node->cert->derCert.data, node->cert->derCert.len);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP
ovCertificate::InitFromStorage(nsIStorageStream* aStorage) {
  if (!aStorage) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIInputStream> stream;
  nsresult rv = aStorage->NewInputStream(0, getter_AddRefs(stream));
  NS_ENSURE_SUCCESS(rv, rv);
  return InitFromPackage(stream);
}

NS_IMETHODIMP
ovCertificate::ToStorage(nsIStorageStream** aStorage) {
  if (!aStorage) return NS_ERROR_NULL_POINTER;
  *aStorage = nullptr;
  if (!mCert) return NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<nsIStorageStream> storage;
  nsresult rv = NS_NewStorageStream(OV_CERTIFICATE_STORAGE_SEGMENT, OV_CERTIFICATE_STORAGE_MAX,
                                    getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> out;
  rv = storage->GetOutputStream(0, getter_AddRefs(out));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteSubjectCerts(out);
  out->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  *aStorage = storage.forget().take();
  return NS_OK;
}

NS_IMETHODIMP
ovCertificate::InitFromNickname(const nsACString& aNickname) {
  nsresult rv = OV_EnsureNSS();
  NS_ENSURE_SUCCESS(rv, rv);
  ReleaseCertificate();
  // The certification utility stores nicknames with ':' as '_'.
  nsCString stored(aNickname);
  // For "a:b" the stored form "a_b" is tried first, then the name as given, which NSS can read as
  // nickname "b" on token "a".
  stored.ReplaceChar(':', '_');
  mCert = PK11_FindCertFromNickname(stored.get(), nullptr);
  if (!mCert && !stored.Equals(aNickname)) mCert = PK11_FindCertFromNickname(nsCString(aNickname).get(), nullptr);
  return mCert ? NS_OK : NS_ERROR_FAILURE;
}

// Two objects are equal when their DER is the same byte for byte; nickname and private key do not
// count.
NS_IMETHODIMP
ovCertificate::Equals(ovICertificate* aOther, PRBool* aEqual) {
  if (!aOther || !aEqual) return NS_ERROR_INVALID_ARG;
  if (!mCert) return NS_ERROR_NOT_INITIALIZED;
  CERTCertificate* other = nullptr;
  nsresult rv = aOther->GetNative(&other);
  NS_ENSURE_SUCCESS(rv, rv);
  *aEqual = SECITEM_ItemsAreEqual(&mCert->derCert, &other->derCert) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP
ovCertificate::Verify(PRUint16 aUsage, PRBool* aValid) {
  if (!aValid) return NS_ERROR_INVALID_ARG;
  if (!mCert) return NS_ERROR_NOT_INITIALIZED;
  // Asked for no usage in particular, NSS checks only the validity times;
  // with a set to fill it checks the chain for every usage. The
  // certificate is then good when its chain verifies for one of the usages
  // of an end entity: NSS grants the CA and import usages to any
  // self-signed certificate, trusted or not.
  SECCertificateUsage verified = 0;
  SECStatus status = CERT_VerifyCertificateNow(CERT_GetDefaultCertDB(), mCert, PR_TRUE, SECCertificateUsage(aUsage),
                                               nullptr, aUsage == 0 ? &verified : nullptr);
  // For a given usage the status alone decides; for usage 0 an end-entity usage must also be among
  // those verified.
  bool good = status == SECSuccess && (aUsage != 0 || (verified & kEndEntityUsages) != 0);
  *aValid = good ? PR_TRUE : PR_FALSE;
  // A chain that does not verify is an answer, not a failure of the call: the result is NS_OK with
  // PR_FALSE, and the NSS error is cleared so that it does not show up in a later PORT_GetError.
  if (status != SECSuccess) PORT_SetError(0);
  return NS_OK;
}

NS_IMETHODIMP
ovCertificate::GetNickname(nsACString& aNickname) {
  if (!mCert) return NS_ERROR_NOT_INITIALIZED;
  aNickname.Assign(mCert->nickname ? mCert->nickname : "");
  return NS_OK;
}

NS_IMETHODIMP
ovCertificate::GetCommonName(nsACString& aName) {
  if (!mCert) return NS_ERROR_NOT_INITIALIZED;
  char* name = CERT_GetCommonName(&mCert->subject);
  if (!name) return NS_ERROR_FAILURE;
  aName.Assign(name);
  PORT_Free(name);
  return NS_OK;
}

// Counts only alternative-name extensions, from 0, and gives the first name inside the one asked
// for. With no extensions at all the answer is NS_ERROR_NOT_AVAILABLE; with too few of this kind
// it is NS_OK and aName keeps what it held.
nsresult ovCertificate::GetAltName(int aWhich, nsACString& aName) {
  if (!mCert) return NS_ERROR_NOT_INITIALIZED;
  if (!mCert->extensions) return NS_ERROR_NOT_AVAILABLE;
  int seen = 0;
  for (CERTCertExtension** ext = mCert->extensions; *ext; ++ext) {
    if (SECOID_FindOIDTag(&(*ext)->id) != SEC_OID_X509_SUBJECT_ALT_NAME) continue;
    if (seen++ != aWhich) continue;
    ovArenaPtr arena(PORT_NewArena(kAltNameArena));
    NS_ENSURE_TRUE(arena, NS_ERROR_OUT_OF_MEMORY);
    CERTGeneralName* names = CERT_DecodeAltNameExtension(arena.get(), &(*ext)->value);
    NS_ENSURE_TRUE(names, NS_ERROR_FAILURE);
    GeneralNameText(names, aName);
    return NS_OK;
  }
  return NS_OK;
}

NS_IMETHODIMP
ovCertificate::GetSecondAltName(nsACString& aName) { return GetAltName(1, aName); }

// A certificate issued with an empty first text gives its second text here.
NS_IMETHODIMP
ovCertificate::GetFirstAltName(nsACString& aName) { return GetAltName(0, aName); }

NS_IMETHODIMP
ovCertificate::GetPublicKey(ovIPublicKey** aKey) {
  if (!aKey) return NS_ERROR_NULL_POINTER;
  *aKey = nullptr;
  if (!mCert) return NS_ERROR_NOT_INITIALIZED;
  SECKEYPublicKey* key = CERT_ExtractPublicKey(mCert);
  if (!key) return NS_ERROR_FAILURE;
  NS_ADDREF(*aKey = new ovPublicKey(key));
  return NS_OK;
}

NS_IMETHODIMP
ovCertificate::GetIssuer(ovICertificate** aIssuer) {
  if (!aIssuer) return NS_ERROR_NULL_POINTER;
  *aIssuer = nullptr;
  if (!mCert) return NS_ERROR_NOT_INITIALIZED;
  CERTCertificate* issuer = CERT_FindCertIssuer(mCert, PR_Now(), certUsageAnyCA);
  if (!issuer) return NS_ERROR_NOT_AVAILABLE;
  NS_ADDREF(*aIssuer = new ovCertificate(issuer));
  return NS_OK;
}

NS_IMETHODIMP
ovCertificate::SetPrivateKey(ovIPrivateKey* aKey) {
  // A key set here wins over the lookup in GetPrivateKey, even with no certificate held; setting
  // null brings the lookup back.
  mPrivateKey = aKey;
  return NS_OK;
}

NS_IMETHODIMP
ovCertificate::GetPrivateKey(ovIPrivateKey** aKey) {
  if (!aKey) return NS_ERROR_NULL_POINTER;
  *aKey = nullptr;
  if (mPrivateKey) {
    NS_ADDREF(*aKey = mPrivateKey);
    return NS_OK;
  }
  if (!mCert) return NS_ERROR_NOT_INITIALIZED;
  // The key found is not kept in mPrivateKey, so the next call looks it up again and returns a new
  // wrapper.
  SECKEYPrivateKey* key = PK11_FindKeyByAnyCert(mCert, nullptr);
  if (!key) {
    // A certificate not stored in any token (one just issued) still has
    // its key in the internal slot, found by the public key.
    ovSlotPtr slot(PK11_GetInternalKeySlot());
    ovSecretItemPtr id(PK11_GetLowLevelKeyIDForCert(nullptr, mCert, nullptr));
    if (slot && id) key = PK11_FindKeyByKeyID(slot.get(), id.get(), nullptr);
  }
  if (!key) return NS_ERROR_NOT_AVAILABLE;
  NS_ADDREF(*aKey = new ovPrivateKey(key));
  return NS_OK;
}
