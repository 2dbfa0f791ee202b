// The user's certificate and private key in the NSS database, found by the
// nickname the user credentials report. What is handed out belongs to the
// caller (CERT_DestroyCertificate, SECKEY_DestroyPrivateKey); on failure
// the outs are null. Stateless; any thread.
#ifndef OV_CORE_STATIC_OVCERTIFICATELOOKUP_H_
#define OV_CORE_STATIC_OVCERTIFICATELOOKUP_H_

#include <certt.h>
#include <keythi.h>

#include "nscore.h"

class ovIUserCredentials;

// Both or neither: NS_ERROR_FAILURE unless the certificate and its key are
// there.
nsresult OV_FindCertAndKey(ovIUserCredentials* aCredentials, CERTCertificate** aCertificate,
                           SECKEYPrivateKey** aKey);
nsresult OV_FindCert(ovIUserCredentials* aCredentials, CERTCertificate** aCertificate);
// A copy of the key at aIndex among the internal slot's keys of the
// nickname (0 the first; past the end the last; negative none).
nsresult OV_FindPrivateKey(ovIUserCredentials* aCredentials, PRInt32 aIndex, SECKEYPrivateKey** aKey);

#endif  // OV_CORE_STATIC_OVCERTIFICATELOOKUP_H_
