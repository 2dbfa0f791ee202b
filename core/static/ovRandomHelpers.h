// Random bytes and random hexadecimal text from the secured random
// generator (`@ovelandi/security/random;1`), for callers that do not hold
// the component: serial numbers, the stirring of NSS's generator, filler
// bytes and random identifiers. Stateless; any thread.
#ifndef OV_CORE_STATIC_OVRANDOMHELPERS_H_
#define OV_CORE_STATIC_OVRANDOMHELPERS_H_

#include "nsString.h"
#include "nscore.h"

// Fills aBuffer; the generator's failure (it refuses to draw unseeded) is
// returned.
nsresult OV_GenerateRandomBytes(PRUint8* aBuffer, PRUint32 aLength);

// aText becomes two lowercase hexadecimal digits for each of aByteCount
// random bytes.
nsresult OV_GenerateRandomHexString(nsACString& aText, PRUint32 aByteCount);

#endif  // OV_CORE_STATIC_OVRANDOMHELPERS_H_
