// The random bytes of all security work, `@ovelandi/security/random;1`:
// keys, IVs, certificate serials and filler are NSS's own generator's
// bytes (PK11_GenerateRandom), never a state a caller could set.
//
// Init checks that NSS is open and gives random bytes; until an Init has
// succeeded, drawing answers NS_ERROR_NOT_INITIALIZED rather than handing
// out anything. SetSeed only mixes the bytes into NSS's state
// (PK11_RandomUpdate): the generator is shared by the whole process, and a
// seed that replaced its state would make every later key and IV
// predictable. (The core generator `@ovelandi/core/random;1` keeps its
// reproducible seeding for callers that want a repeatable sequence.)
// Safe on any thread.
#ifndef OV_SECURITY_SRC_OVSECUREDRANDOMGENERATOR_H_
#define OV_SECURITY_SRC_OVSECUREDRANDOMGENERATOR_H_

#include <atomic>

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

  ovSecuredRandomGenerator() = default;

 private:
  ~ovSecuredRandomGenerator() = default;

  std::atomic<bool> mInitialized{false};
};

#endif  // OV_SECURITY_SRC_OVSECUREDRANDOMGENERATOR_H_
