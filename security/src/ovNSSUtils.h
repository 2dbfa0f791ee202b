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

// Reads exactly what the stream reports available now into aBytes. More
// than aLimit bytes is NS_ERROR_INVALID_ARG, before anything is read. A
// stream that ends before the count it reported is NS_BASE_STREAM_CLOSED.
nsresult OV_ReadAvailable(nsIInputStream* aStream, std::vector<unsigned char>& aBytes,
                          PRUint32 aLimit = PR_UINT32_MAX);

// Writes all of the bytes, across short writes; a write that takes
// nothing is NS_BASE_STREAM_CLOSED.
nsresult OV_WriteAll(nsIOutputStream* aStream, const void* aBytes, PRUint32 aLength);

// What a log line may say of bytes that came from outside: their length
// and a short escaped prefix, never the whole of them.
std::string OV_DescribeBytes(const unsigned char* aBytes, size_t aLength);

// NSS's last error as a result code of its own.
nsresult OV_LastNSSError();

#endif  // OV_SECURITY_SRC_OVNSSUTILS_H_
