// Helpers shared by the security components: owners of NSS objects, the
// security manager that opens NSS, whole-stream reads and writes, and the
// short form in which bytes from outside are logged.
#ifndef OV_SECURITY_SRC_OVNSSUTILS_H_
#define OV_SECURITY_SRC_OVNSSUTILS_H_

// Platform first: it defines the PRUnichar that NSS headers expect.
#include "nsISupports.h"

#include <cert.h>
#include <keyhi.h>
#include <pk11pub.h>
#include <secitem.h>
#include <secport.h>

#include <memory>
#include <string>
#include <vector>

class nsIInputStream;
class nsIOutputStream;

template <class T, void (*Free)(T*)>
struct ovNSSFree {
  void operator()(T* aObject) const {
    if (aObject) Free(aObject);
  }
};

inline void ovFreeArena(PLArenaPool* aArena) { PORT_FreeArena(aArena, PR_FALSE); }
inline void ovFreeItem(SECItem* aItem) { SECITEM_ZfreeItem(aItem, PR_TRUE); }
inline void ovFreePortMemory(unsigned char* aBytes) { PORT_Free(aBytes); }

using ovSlotPtr = std::unique_ptr<PK11SlotInfo, ovNSSFree<PK11SlotInfo, PK11_FreeSlot>>;
using ovCertPtr = std::unique_ptr<CERTCertificate, ovNSSFree<CERTCertificate, CERT_DestroyCertificate>>;
using ovCertListPtr = std::unique_ptr<CERTCertList, ovNSSFree<CERTCertList, CERT_DestroyCertList>>;
using ovPrivateKeyPtr = std::unique_ptr<SECKEYPrivateKey, ovNSSFree<SECKEYPrivateKey, SECKEY_DestroyPrivateKey>>;
using ovPublicKeyPtr = std::unique_ptr<SECKEYPublicKey, ovNSSFree<SECKEYPublicKey, SECKEY_DestroyPublicKey>>;
using ovArenaPtr = std::unique_ptr<PLArenaPool, ovNSSFree<PLArenaPool, ovFreeArena>>;
using ovSecretItemPtr = std::unique_ptr<SECItem, ovNSSFree<SECItem, ovFreeItem>>;
using ovSPKIPtr = std::unique_ptr<CERTSubjectPublicKeyInfo,
                                  ovNSSFree<CERTSubjectPublicKeyInfo, SECKEY_DestroySubjectPublicKeyInfo>>;
using ovNamePtr = std::unique_ptr<CERTName, ovNSSFree<CERTName, CERT_DestroyName>>;
using ovRequestPtr =
    std::unique_ptr<CERTCertificateRequest, ovNSSFree<CERTCertificateRequest, CERT_DestroyCertificateRequest>>;
using ovPortBytesPtr = std::unique_ptr<unsigned char, ovNSSFree<unsigned char, ovFreePortMemory>>;

// Gets the platform's security manager, which opens NSS for the profile.
nsresult OV_EnsureNSS();

// The whole stream for signing, hashing and the certificate readers,
// through OV_ReadStreamToEnd (core/src/ovStreamUtils.h): to its end, never
// just what Available reports, at most aLimit bytes (NS_ERROR_FILE_TOO_BIG
// beyond), NS_BASE_STREAM_WOULD_BLOCK from a non-blocking stream with
// nothing yet. A stream that ends before the count it reported available
// at the start is NS_BASE_STREAM_CLOSED: what was announced is not what
// came, and no digest or signature may pass for it.
nsresult OV_ReadWholeStream(nsIInputStream* aStream, size_t aLimit, std::vector<unsigned char>& aBytes);

// Writes all of the bytes, across short writes; a write that takes
// nothing is NS_BASE_STREAM_CLOSED.
nsresult OV_WriteAll(nsIOutputStream* aStream, const void* aBytes, PRUint32 aLength);

// What a log line may say of bytes that came from outside: their length
// and a short escaped prefix, never the whole of them.
std::string OV_DescribeBytes(const unsigned char* aBytes, size_t aLength);

// NSS's last error as a result code of its own.
nsresult OV_LastNSSError();

#endif  // OV_SECURITY_SRC_OVNSSUTILS_H_
