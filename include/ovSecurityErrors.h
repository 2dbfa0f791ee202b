// Result codes of the security module (0x866Axxxx).
#ifndef OV_INCLUDE_OVSECURITYERRORS_H_
#define OV_INCLUDE_OVSECURITYERRORS_H_

#include "nsError.h"

// The master password of the key token was not accepted, or the token
// could not be reset with it.
#define OV_ERROR_AUTHENTICATION_FAILED ((nsresult)0x866A0001)
// A PKCS#12 file could not be opened with the password given.
#define OV_ERROR_PKCS12_BAD_PASSWORD ((nsresult)0x866A0003)

// NSS's error codes are negative numbers whose 32-bit form already carries
// the platform's failure bits; without an NSS error this is NS_ERROR_BASE.
#define OV_NSS_ERROR_TO_RESULT(_nssError) ((nsresult)(((PRUint32)(_nssError)) | 0xC1F30000u))

#endif  // OV_INCLUDE_OVSECURITYERRORS_H_
