// A lock-guarded Mersenne Twister (MT19937, 32-bit draws),
// `@ovelandi/core/random;1`, shared by any number of threads: concurrent
// draws each get distinct outputs of the one sequence.
//
// Init seeds it once from the platform's noise (NS_OK when already
// seeded); the first draw runs Init when nobody did. SetSeed replaces the
// 624 state words with the first 624 bytes, each widened with its sign
// (fewer bytes: NS_ERROR_FAILURE, with the words given replaced); it does
// not count as seeding, so callers call Init first. GetRandomSequence
// copies one draw per 4 bytes, least significant byte first, and only the
// low bytes of the last draw for a length that is not a multiple of 4.
#ifndef OV_INCLUDE_OVIRANDOMGENERATOR_H_
#define OV_INCLUDE_OVIRANDOMGENERATOR_H_

#include "nsISupports.h"

#define OV_RANDOMGENERATOR_CONTRACTID "@ovelandi/core/random;1"

#define OV_IRANDOMGENERATOR_IID \
  { 0xb5f7debf, 0x51e0, 0x4885, { 0x84, 0x37, 0x27, 0x01, 0x8e, 0x25, 0x86, 0xa2 } }

class ovIRandomGenerator : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRANDOMGENERATOR_IID)

  NS_IMETHOD Init() = 0;
  NS_IMETHOD SetSeed(const PRUint8* aBytes, PRUint32 aLength) = 0;
  NS_IMETHOD GetRandomInt(PRUint32* aResult) = 0;
  NS_IMETHOD GetRandomSequence(PRUint8* aBuffer, PRUint32 aLength) = 0;
};

#define OV_DECL_OVIRANDOMGENERATOR                                     \
  NS_IMETHOD Init() override;                                          \
  NS_IMETHOD SetSeed(const PRUint8* aBytes, PRUint32 aLength) override; \
  NS_IMETHOD GetRandomInt(PRUint32* aResult) override;                 \
  NS_IMETHOD GetRandomSequence(PRUint8* aBuffer, PRUint32 aLength) override;

#endif  // OV_INCLUDE_OVIRANDOMGENERATOR_H_
