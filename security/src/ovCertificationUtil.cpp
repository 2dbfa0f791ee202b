#include "security/src/ovCertificationUtil.h"

#include <cert.h>
#include <certdb.h>
#include <p12.h>
#include <pk11pub.h>
#include <secerr.h>
#include <secoid.h>

#include <cstring>
#include <new>
#include <vector>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIFile.h"
#include "nsIFileInputStream.h"
#include "nsIInputStream.h"
#include "nsIInterfaceRequestor.h"
#include "nsILocalFile.h"
#include "nsIOutputStream.h"
#include "nsIPromptService.h"
#include "nsMemory.h"
#include "nsSecretBuffer.h"
#include "nsServiceManagerUtils.h"
#include "ovICertificate.h"
#include "ovIInternalPasswordPrompt.h"
#include "ovIUserCredentials.h"
#include "ovSecurityErrors.h"
#include "security/src/ovCertificate.h"
#include "security/src/ovNSSUtils.h"
#include "workbench/static/ovWorkbenchStartup.h"

#define OV_LOG_MODULE "security"  // for the platform's failure checks

namespace {

const char16_t kPromptTitle[] = u"Prompt";

// NSS's decoder allocates what a length field announces before the bytes
// arrive: a 2 KB file claiming 2 GB costs 2 GB. In well-formed BER every
// length fits inside what encloses it, so a file where one does not is
// refused first. Walks constructed encodings (definite or indefinite);
// primitives are not looked into, except the octets of data content,
// which the decoder reads as BER in turn. Returns the end of what it
// read, or nullptr.
const unsigned char* CheckBerLengths(const unsigned char* aAt, const unsigned char* aEnd, bool aIndefinite,
                                     int aDepth);

// One header: the tag (low-tag-number form only, else 0xFF), and either a
// definite length that fits or indefinite. Returns the contents, or nullptr.
const unsigned char* ReadBerHeader(const unsigned char* aAt, const unsigned char* aEnd, unsigned char* aTag,
                                   size_t* aLength, bool* aIndefinite) {
  if (aAt >= aEnd) return nullptr;
  *aTag = *aAt++;
  if ((*aTag & 0x1F) == 0x1F) {
    *aTag = 0xFF;
    int extra = 0;
    while (aAt < aEnd && (*aAt & 0x80)) {
      if (++extra > 4) return nullptr;
      ++aAt;
    }
    ++aAt;
  }
  if (aAt >= aEnd) return nullptr;
  const unsigned char first = *aAt++;
  *aIndefinite = first == 0x80;
  *aLength = 0;
  if (*aIndefinite) return (*aTag & 0x20) ? aAt : nullptr;
  size_t length = first;
  if (first & 0x80) {
    const int count = first & 0x7F;
    if (count > 4 || aEnd - aAt < count) return nullptr;
    length = 0;
    for (int k = 0; k < count; ++k) length = (length << 8) | *aAt++;
  }
  if (length > size_t(aEnd - aAt)) return nullptr;
  *aLength = length;
  return aAt;
}

// The OCTET STRING that [0] of data content holds (whole or in chunks,
// which can only be OCTET STRINGs themselves): its octets must be BER.
bool CheckDataContent(const unsigned char* aAt, const unsigned char* aEnd, int aDepth) {
  unsigned char tag;
  size_t length;
  bool indefinite;
  const unsigned char* contents = ReadBerHeader(aAt, aEnd, &tag, &length, &indefinite);
  if (!contents) return false;
  std::vector<unsigned char> octets;
  if (tag == 0x04) {
    octets.assign(contents, contents + length);
  } else if (tag == 0x24) {
    const unsigned char* chunk = contents;
    const unsigned char* limit = indefinite ? aEnd : contents + length;
    for (;;) {
      if (indefinite && limit - chunk >= 2 && chunk[0] == 0 && chunk[1] == 0) break;
      if (!indefinite && chunk == limit) break;
      unsigned char chunkTag;
      size_t chunkLength;
      bool chunkIndefinite;
      const unsigned char* bytes = ReadBerHeader(chunk, limit, &chunkTag, &chunkLength, &chunkIndefinite);
      if (!bytes || chunkTag != 0x04) return false;
      octets.insert(octets.end(), bytes, bytes + chunkLength);
      chunk = bytes + chunkLength;
    }
  } else {
    return false;
  }
  return CheckBerLengths(octets.data(), octets.data() + octets.size(), false, aDepth + 1) != nullptr;
}

const unsigned char* CheckBerLengths(const unsigned char* aAt, const unsigned char* aEnd, bool aIndefinite,
                                     int aDepth) {
  static const unsigned char kData[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
  if (aDepth > 64) return nullptr;
  bool dataNext = false;  // the element before was the data content type
  while (aAt < aEnd) {
    if (aIndefinite && aEnd - aAt >= 2 && aAt[0] == 0 && aAt[1] == 0) return aAt + 2;  // end of contents
    const bool isData = size_t(aEnd - aAt) >= sizeof kData && memcmp(aAt, kData, sizeof kData) == 0;
    unsigned char tag;
    size_t length;
    bool indefinite;
    const unsigned char* contents = ReadBerHeader(aAt, aEnd, &tag, &length, &indefinite);
    if (!contents) return nullptr;
    if (dataNext && tag == 0xA0 && !CheckDataContent(contents, indefinite ? aEnd : contents + length, aDepth))
      return nullptr;
    dataNext = isData;
    if (indefinite) {
      aAt = CheckBerLengths(contents, aEnd, true, aDepth + 1);
      if (!aAt) return nullptr;
      continue;
    }
    if ((tag & 0x20) && !CheckBerLengths(contents, contents + length, false, aDepth + 1)) return nullptr;
    aAt = contents + length;
  }
  return aIndefinite ? nullptr : aAt;
}
const char16_t kPromptText[] = u"Enter the master password for the Software Security Device.";

// Frees a password the platform handed out, wiped first.
void FreePlatformPassword(PRUnichar* aText) {
  if (!aText) return;
  size_t length = 0;
  while (aText[length]) ++length;
  nsSecretBuffer::Wipe(aText, length * sizeof(PRUnichar));
  nsMemory::Free(aText);
}

// A bag whose nickname is taken, or that has none, is not imported under
// a made-up one: the import stops.
SECItem* CancelOnCollision(SECItem*, PRBool* aCancel, void*) {
  *aCancel = PR_TRUE;
  return nullptr;
}

// Where the PKCS#12 encoder's pieces go. The first failed write is what
// the export reports; nothing is written after it.
struct ExportSink {
  nsIOutputStream* mStream;
  nsresult mResult = NS_OK;
};

void WriteExportPiece(void* aArg, const char* aBytes, unsigned long aLength) {
  auto* sink = static_cast<ExportSink*>(aArg);
  if (NS_FAILED(sink->mResult) || aLength == 0) return;
  sink->mResult = OV_WriteAll(sink->mStream, aBytes, PRUint32(aLength));
}

}  // namespace

SECItem* OV_NewPKCS12PasswordItem(const PRUnichar* aPassword) {
  if (!aPassword) return nullptr;
  size_t length = 0;
  while (aPassword[length]) ++length;
  SECItem* item = SECITEM_AllocItem(nullptr, nullptr, unsigned(2 * length + 2));
  if (!item) return nullptr;
  for (size_t i = 0; i < length; ++i) {
    item->data[2 * i] = PRUint8(aPassword[i] >> 8);
    item->data[2 * i + 1] = PRUint8(aPassword[i] & 0xff);
  }
  item->data[2 * length] = 0;
  item->data[2 * length + 1] = 0;
  return item;
}

NS_IMPL_ISUPPORTS(ovCertificationUtil, ovICertificationUtil)

NS_IMETHODIMP
ovCertificationUtil::InitPassword(const char* aPassword) {
  nsresult rv = OV_EnsureNSS();
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aPassword) return NS_ERROR_INVALID_ARG;
  ovSlotPtr slot(PK11_GetInternalKeySlot());
  NS_ENSURE_TRUE(slot, NS_ERROR_FAILURE);
  if (!PK11_NeedUserInit(slot.get())) return NS_ERROR_ALREADY_INITIALIZED;
  if (PK11_InitPin(slot.get(), nullptr, aPassword) != SECSuccess) return NS_ERROR_FAILURE;
  mSetPassword = true;
  return NS_OK;
}

NS_IMETHODIMP
ovCertificationUtil::Login(const char* aPassword) {
  nsresult rv = OV_EnsureNSS();
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aPassword) return NS_ERROR_INVALID_ARG;
  ovSlotPtr slot(PK11_GetInternalKeySlot());
  NS_ENSURE_TRUE(slot, NS_ERROR_FAILURE);
  if (PK11_NeedUserInit(slot.get())) return NS_ERROR_NOT_INITIALIZED;

  nsCOMPtr<ovIInternalPasswordPrompt> prompt = do_CreateInstance(OV_INTERNALPASSWORDPROMPT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString password(aPassword);
  rv = prompt->SetPassword(password);
  nsSecretBuffer::Wipe(password.BeginWriting(), password.Length());
  NS_ENSURE_SUCCESS(rv, rv);
  // NSS's password callback takes its window context as a requestor.
  nsCOMPtr<nsIInterfaceRequestor> context = do_QueryInterface(prompt, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (PK11_Authenticate(slot.get(), PR_TRUE, context.get()) != SECSuccess) return OV_ERROR_AUTHENTICATION_FAILED;
  return NS_OK;
}

NS_IMETHODIMP
ovCertificationUtil::PromptForPassword() {
  nsresult rv;
  nsCOMPtr<nsIPromptService> prompts = do_GetService(NS_PROMPTSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUnichar* password = ToNewUnicode(EmptyString());
  NS_ENSURE_TRUE(password, NS_ERROR_OUT_OF_MEMORY);
  PRBool confirmed = PR_FALSE;
  rv = prompts->PromptPassword(nullptr, kPromptTitle, kPromptText, &password, nullptr, nullptr, &confirmed);
  if (NS_FAILED(rv) || !confirmed) {
    FreePlatformPassword(password);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_ERROR_NOT_AVAILABLE;
  }
  // NSS knows passwords as UTF-8 (as certutil and the platform's own
  // callback give them); dropping high bytes would lock non-ASCII users out.
  nsString wide(password ? password : u"");
  FreePlatformPassword(password);
  nsCString narrow;
  CopyUTF16toUTF8(wide, narrow);
  nsSecretBuffer::Wipe(wide.BeginWriting(), wide.Length() * sizeof(PRUnichar));
  nsSecretBuffer utf8;
  try {
    utf8.Assign(narrow.get(), narrow.Length());
  } catch (const std::bad_alloc&) {
    rv = NS_ERROR_OUT_OF_MEMORY;
  }
  nsSecretBuffer::Wipe(narrow.BeginWriting(), narrow.Length());
  NS_ENSURE_SUCCESS(rv, rv);
  return Login(utf8.CString());
}

NS_IMETHODIMP
ovCertificationUtil::ResetToken(const char* aPassword) {
  if (!mSetPassword) return NS_ERROR_NOT_AVAILABLE;
  nsresult rv = OV_EnsureNSS();
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aPassword) return NS_ERROR_INVALID_ARG;
  ovSlotPtr slot(PK11_GetInternalKeySlot());
  NS_ENSURE_TRUE(slot, NS_ERROR_FAILURE);

  // Start-up's own authorities come back after the wipe, with the trust
  // they had (start-up's "CT,CT,CT", unless the user changed it): without
  // them no peer would be trusted until the next start. Kept in memory
  // across the wipe.
  struct Kept {
    const char* mNickname;
    ovCertPtr mCert;
    CERTCertTrust mTrust;
  };
  std::vector<Kept> authorities;
  for (const ovWorkbenchStartup::Authority& authority : ovWorkbenchStartup::kAuthorities) {
    ovCertPtr cert(CERT_FindCertByNickname(CERT_GetDefaultCertDB(), authority.mNickname));
    if (!cert) continue;
    CERTCertTrust trust;
    memset(&trust, 0, sizeof(trust));
    if (CERT_GetCertTrust(cert.get(), &trust) != SECSuccess) memset(&trust, 0, sizeof(trust));
    // "u" only says a key was there; the key goes with the wipe.
    trust.sslFlags &= ~CERTDB_USER;
    trust.emailFlags &= ~CERTDB_USER;
    trust.objectSigningFlags &= ~CERTDB_USER;
    authorities.push_back({authority.mNickname, std::move(cert), trust});
  }

  if (PK11_ResetToken(slot.get(), const_cast<char*>(aPassword)) != SECSuccess) return OV_ERROR_AUTHENTICATION_FAILED;
  mSetPassword = false;

  // An sql: database keeps the token's certificates and their trust
  // through PK11_ResetToken: a user certificate without its key, and
  // authorities still trusted. They go too.
  rv = NS_OK;
  ovCertListPtr certs(PK11_ListCertsInSlot(slot.get()));
  if (certs) {
    for (CERTCertListNode* node = CERT_LIST_HEAD(certs.get()); !CERT_LIST_END(node, certs.get());
         node = CERT_LIST_NEXT(node)) {
      if (SEC_DeletePermCertificate(node->cert) != SECSuccess) rv = NS_ERROR_FAILURE;
    }
  }
  for (Kept& kept : authorities) {
    // Stored as start-up stores it (which gives the fresh token its empty
    // PIN), with the trust it had.
    nsresult installed = StoreWithTrust(kept.mCert.get(), CK_INVALID_HANDLE, nsCString(kept.mNickname), &kept.mTrust);
    if (NS_FAILED(installed)) rv = installed;
  }
  return rv;
}

NS_IMETHODIMP
ovCertificationUtil::ImportCertificate(const nsACString& aNickname, const char* aTrust, ovICertificate* aCertificate,
                                       PRBool aReplace) {
  nsresult rv = OV_EnsureNSS();
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aTrust || !aCertificate) return NS_ERROR_INVALID_ARG;
  if (aReplace) {
    rv = DeleteCertificate(aNickname);
    if (NS_FAILED(rv) && rv != NS_ERROR_NOT_AVAILABLE) return rv;
  }
  CERTCertificate* cert = nullptr;
  rv = aCertificate->GetNative(&cert);
  NS_ENSURE_SUCCESS(rv, rv);
  ovSlotPtr slot(PK11_GetInternalKeySlot());
  NS_ENSURE_TRUE(slot, NS_ERROR_FAILURE);
  if (!PK11_IsFriendly(slot.get())) return NS_ERROR_FAILURE;

  nsCString nickname(aNickname);
  nickname.ReplaceChar(':', '_');

  CK_OBJECT_HANDLE keyHandle = CK_INVALID_HANDLE;
  nsCOMPtr<ovIPrivateKey> key;
  if (NS_SUCCEEDED(aCertificate->GetPrivateKey(getter_AddRefs(key))) && key) {
    SECKEYPrivateKey* nativeKey = nullptr;
    rv = key->GetNative(&nativeKey);
    NS_ENSURE_SUCCESS(rv, rv);
    keyHandle = nativeKey->pkcs11ID;
  }
  // The trust is read before anything is stored, so a bad trust string
  // leaves no certificate behind.
  CERTCertTrust trust;
  memset(&trust, 0, sizeof(trust));
  if (CERT_DecodeTrustString(&trust, aTrust) != SECSuccess) return NS_ERROR_FAILURE;
  return StoreWithTrust(cert, keyHandle, nickname, &trust);
}

nsresult ovCertificationUtil::StoreWithTrust(CERTCertificate* aCert, CK_OBJECT_HANDLE aKey,
                                             const nsCString& aNickname, CERTCertTrust* aTrust) {
  ovSlotPtr slot(PK11_GetInternalKeySlot());
  NS_ENSURE_TRUE(slot, NS_ERROR_FAILURE);
  CERTCertificate* cert = aCert;
  const bool wasPermanent = cert->isperm;
  if (PK11_ImportCert(slot.get(), cert, aKey, aNickname.get(), PR_FALSE) != SECSuccess) return NS_ERROR_FAILURE;
  SECStatus status = CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), cert, aTrust);
  // A fresh SQLite key database keeps no trust record until its token has
  // a PIN. The empty PIN is the token's "no master password" state (Login
  // with an empty password then succeeds), so it is set here as certutil
  // does; a master password already set is never touched.
  if (status != SECSuccess && PORT_GetError() == SEC_ERROR_TOKEN_NOT_LOGGED_IN && PK11_NeedUserInit(slot.get())) {
    if (PK11_InitPin(slot.get(), nullptr, "") == SECSuccess)
      status = CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), cert, aTrust);
  }
  if (status != SECSuccess) {
    // An authority stored without its trust would be found by nickname on
    // the next start and never be trusted: take it out again.
    if (!wasPermanent) SEC_DeletePermCertificate(cert);
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP
ovCertificationUtil::DeleteCertificate(const nsACString& aNickname) {
  nsresult rv = OV_EnsureNSS();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString nickname(aNickname);
  ovCertPtr cert(CERT_FindCertByNicknameOrEmailAddr(CERT_GetDefaultCertDB(), nickname.get()));
  if (!cert) return NS_ERROR_NOT_AVAILABLE;
  if (SEC_DeletePermCertificate(cert.get()) != SECSuccess) return NS_ERROR_FAILURE;
  return NS_OK;
}

NS_IMETHODIMP
ovCertificationUtil::HasCertificate(const nsACString& aNickname, PRBool* aFound) {
  nsresult rv = OV_EnsureNSS();
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aFound) return NS_ERROR_NULL_POINTER;
  nsCString nickname(aNickname);
  ovCertPtr cert(CERT_FindCertByNicknameOrEmailAddr(CERT_GetDefaultCertDB(), nickname.get()));
  *aFound = cert ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP
ovCertificationUtil::IsIssuedByDomain(ovICertificate* aCertificate, ovIUserCredentials* aCredentials, PRBool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = PR_FALSE;
  if (!aCertificate || !aCredentials) return NS_ERROR_INVALID_ARG;
  nsCString domain;
  nsresult rv = aCredentials->GetDomain(domain);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificate> authority = new ovCertificate();
  rv = authority->InitFromNickname(domain);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificate> issuer;
  rv = aCertificate->GetIssuer(getter_AddRefs(issuer));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool same = PR_FALSE;
  rv = issuer->Equals(authority, &same);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!same) return NS_OK;
  // The issuer was found by name: only the authority's signature shows
  // that the authority issued it.
  CERTCertificate* certificate = nullptr;
  CERTCertificate* authorityNative = nullptr;
  rv = aCertificate->GetNative(&certificate);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = authority->GetNative(&authorityNative);
  NS_ENSURE_SUCCESS(rv, rv);
  if (CERT_VerifySignedData(&certificate->signatureWrap, authorityNative, PR_Now(), nullptr) != SECSuccess)
    return NS_OK;
  return aCertificate->Verify(0, aResult);
}

NS_IMETHODIMP
ovCertificationUtil::ImportCertificateFromFile(nsIFile* aFile, ovICertificate** aCertificate) {
  if (!aFile || !aCertificate) return NS_ERROR_INVALID_ARG;
  *aCertificate = nullptr;
  nsCString path;
  nsresult rv = aFile->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsILocalFile> file;
  rv = NS_NewNativeLocalFile(path, PR_TRUE, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFileInputStream> stream = do_CreateInstance(NS_LOCALFILEINPUTSTREAM_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = stream->Init(file, PR_RDONLY, 0400, 0);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificate> certificate = new ovCertificate();
  rv = certificate->InitFromPackage(stream);
  stream->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  *aCertificate = certificate.forget().take();
  return NS_OK;
}

NS_IMETHODIMP
ovCertificationUtil::ImportPKCS12(const PRUnichar* aPassword, nsIInputStream* aStream) {
  if (!aPassword || !aStream) return NS_ERROR_INVALID_ARG;
  nsresult rv = OV_EnsureNSS();
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 available = 0;
  rv = aStream->Available(&available);
  NS_ENSURE_SUCCESS(rv, rv);
  if (available > OV_PKCS12_MAX_IMPORT) return NS_ERROR_INVALID_ARG;
  std::vector<unsigned char> bytes;
  rv = OV_ReadWholeStream(aStream, OV_PKCS12_MAX_IMPORT, bytes);
  if (rv == NS_ERROR_FILE_TOO_BIG) rv = NS_ERROR_INVALID_ARG;
  NS_ENSURE_SUCCESS(rv, rv);
  if (bytes.empty()) return NS_ERROR_FAILURE;
  if (!CheckBerLengths(bytes.data(), bytes.data() + bytes.size(), false, 0)) {
    nsSecretBuffer::Wipe(bytes.data(), bytes.size());
    return NS_ERROR_FAILURE;
  }

  ovSecretItemPtr password(OV_NewPKCS12PasswordItem(aPassword));
  NS_ENSURE_TRUE(password, NS_ERROR_OUT_OF_MEMORY);
  ovSlotPtr slot(PK11_GetInternalKeySlot());
  NS_ENSURE_TRUE(slot, NS_ERROR_FAILURE);
  SEC_PKCS12DecoderContext* decoder =
      SEC_PKCS12DecoderStart(password.get(), slot.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  NS_ENSURE_TRUE(decoder, NS_ERROR_FAILURE);

  rv = NS_ERROR_FAILURE;
  if (SEC_PKCS12DecoderUpdate(decoder, bytes.data(), bytes.size()) == SECSuccess &&
      SEC_PKCS12DecoderVerify(decoder) == SECSuccess &&
      SEC_PKCS12DecoderValidateBags(decoder, CancelOnCollision) == SECSuccess &&
      SEC_PKCS12DecoderImportBags(decoder) == SECSuccess)
    rv = NS_OK;
  if (NS_FAILED(rv)) {
    int error = PORT_GetError();
    if (error == SEC_ERROR_BAD_PASSWORD || error == SEC_ERROR_PKCS12_PRIVACY_PASSWORD_INCORRECT)
      rv = OV_ERROR_PKCS12_BAD_PASSWORD;
  }
  SEC_PKCS12DecoderFinish(decoder);
  nsSecretBuffer::Wipe(bytes.data(), bytes.size());
  return rv;
}

NS_IMETHODIMP
ovCertificationUtil::ExportPKCS12(const PRUnichar* aPassword, nsIOutputStream* aStream, const nsACString& aNickname) {
  if (!aPassword || !aStream) return NS_ERROR_INVALID_ARG;
  nsresult rv = OV_EnsureNSS();
  NS_ENSURE_SUCCESS(rv, rv);
  ovSecretItemPtr password(OV_NewPKCS12PasswordItem(aPassword));
  NS_ENSURE_TRUE(password, NS_ERROR_OUT_OF_MEMORY);

  nsCString nickname(aNickname);
  ovCertListPtr certs(PK11_FindCertsFromNickname(nickname.get(), nullptr));
  if (!certs) return NS_ERROR_FAILURE;
  CERT_FilterCertListForUserCerts(certs.get());
  if (CERT_LIST_EMPTY(certs.get())) return NS_ERROR_FAILURE;
  CERTCertificate* first = CERT_LIST_HEAD(certs.get())->cert;
  if (!first->slot) return NS_ERROR_FAILURE;

  SEC_PKCS12ExportContext* context = SEC_PKCS12CreateExportContext(nullptr, nullptr, first->slot, nullptr);
  NS_ENSURE_TRUE(context, NS_ERROR_FAILURE);
  rv = NS_ERROR_FAILURE;
  bool ready = SEC_PKCS12AddPasswordIntegrity(context, password.get(), SEC_OID_SHA1) == SECSuccess;
  for (CERTCertListNode* node = CERT_LIST_HEAD(certs.get()); ready && !CERT_LIST_END(node, certs.get());
       node = CERT_LIST_NEXT(node)) {
    if (!node->cert->slot) {
      ready = false;
      break;
    }
    SEC_PKCS12SafeInfo* keySafe = SEC_PKCS12CreateUnencryptedSafe(context);
    SEC_PKCS12SafeInfo* certSafe =
        SEC_PKCS12CreatePasswordPrivSafe(context, password.get(), SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_40_BIT_RC2_CBC);
    ready = keySafe && certSafe &&
            SEC_PKCS12AddCertAndKey(context, certSafe, nullptr, node->cert, CERT_GetDefaultCertDB(), keySafe, nullptr,
                                    PR_TRUE, password.get(),
                                    SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_3KEY_TRIPLE_DES_CBC) == SECSuccess;
  }
  if (ready) {
    ExportSink sink{aStream};
    if (SEC_PKCS12Encode(context, WriteExportPiece, &sink) == SECSuccess) {
      rv = sink.mResult;
    } else if (NS_FAILED(sink.mResult)) {
      rv = sink.mResult;
    }
  }
  SEC_PKCS12DestroyExportContext(context);
  return rv;
}
