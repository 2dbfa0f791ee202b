// The random bytes of all security work, `@ovelandi/security/random;1`:
// the core Mersenne Twister seeded once, whole, from NSS's generator, and
// read only through SHA-1 (every 20 bytes handed out are the digest of 80
// fresh bytes of it).
//
// Init seeds; when NSS cannot give the seed, Init fails and the generator
// stays unseeded: drawing before a successful Init answers
// NS_ERROR_NOT_INITIALIZED rather than handing out predictable bytes.
// Without the core generator every operation answers
// NS_ERROR_FACTORY_NOT_REGISTERED. Safe on any thread.
#ifndef OV_SECURITY_SRC_OVSECUREDRANDOMGENERATOR_H_
#define OV_SECURITY_SRC_OVSECUREDRANDOMGENERATOR_H_

#include <atomic>

#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "nsISupportsImpl.h"
#include "ovIRandomGenerator.h"

#define OV_SECUREDRANDOMGENERATOR_CONTRACTID "@ovelandi/security/random;1"
#define OV_SECUREDRANDOMGENERATOR_CID \
  { 0x5e408542, 0xcc4f, 0x41b7, { 0x8d, 0xef, 0x36, 0x30, 0xa9, 0xc4, 0xc4, 0x89 } }

class ovSecuredRandomGenerator final : public ovIRandomGenerator {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRANDOMGENERATOR

  ovSecuredRandomGenerator();

  // The Mersenne Twister's state: 624 words.
  static constexpr PRUint32 kSeedLength = 624 * 4;
  // Inner bytes hashed for each digest.
  static constexpr PRUint32 kInnerBlock = 80;

 private:
  ~ovSecuredRandomGenerator() = default;

  nsCOMPtr<ovIRandomGenerator> mInner;
  std::atomic<bool> mInitialized{false};
};

#endif  // OV_SECURITY_SRC_OVSECUREDRANDOMGENERATOR_H_
