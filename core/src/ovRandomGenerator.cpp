/*
 * Hands out numbers and bytes from one Mersenne Twister engine, which is used only under mLock.
 * Both drawing methods first call EnsureSeeded, which runs Init while mSeeded is unset; if that
 * fails, nothing is drawn.
 */
#include "core/src/ovRandomGenerator.h"

#include <prrng.h>

#include <cstring>
#include <exception>

#include "core/src/ovLocks.h"

#define OV_LOG_MODULE "random"

static_assert(ovRandomGenerator::kStateWords == boost::random::mt19937::state_size);

NS_IMPL_ISUPPORTS(ovRandomGenerator, ovIRandomGenerator)

ovRandomGenerator::ovRandomGenerator() : mLock(PR_NewLock()) {}

ovRandomGenerator::~ovRandomGenerator() {
  if (mLock) PR_DestroyLock(mLock);
}

NS_IMETHODIMP ovRandomGenerator::Init() {
  ovAutoPRLock lock(mLock);
  if (mSeeded) return NS_OK;
  PRUint32 seed = 0;
  // Too little noise leaves mSeeded false, so the next call tries again.
  if (PR_GetRandomNoise(&seed, sizeof(seed)) != sizeof(seed)) return NS_ERROR_FAILURE;
  try {
    mEngine.seed(seed);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  mSeeded = true;
  return NS_OK;
}

nsresult ovRandomGenerator::EnsureSeeded() {
  {
    // This lock must be let go before Init takes it, as a PRLock does not nest. Init checks
    // mSeeded again, so two threads arriving together seed once.
    ovAutoPRLock lock(mLock);
    if (mSeeded) return NS_OK;
  }
  return Init();
}

// Each byte is one state word, widened as a signed byte (0x80 gives
// 0xFFFFFF80): the generator's own seeding from a sequence does that when
// handed signed bytes.
NS_IMETHODIMP ovRandomGenerator::SetSeed(const PRUint8* aBytes, PRUint32 aLength) {
  NS_ENSURE_ARG_POINTER(aBytes);
  const PRInt8* first = reinterpret_cast<const PRInt8*>(aBytes);
  const PRInt8* last = first + aLength;
  ovAutoPRLock lock(mLock);
  try {
    // Throws when fewer than 624 bytes are given; bytes beyond those are not used.
    mEngine.seed(first, last);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP ovRandomGenerator::GetRandomInt(PRUint32* aResult) {
  nsresult rv = EnsureSeeded();
  if (NS_FAILED(rv)) return rv;
  NS_ENSURE_ARG(aResult);
  ovAutoPRLock lock(mLock);
  *aResult = PRUint32(mEngine());
  return NS_OK;
}

NS_IMETHODIMP ovRandomGenerator::GetRandomSequence(PRUint8* aBuffer, PRUint32 aLength) {
  nsresult rv = EnsureSeeded();
  if (NS_FAILED(rv)) return rv;
  NS_ENSURE_ARG_POINTER(aBuffer);
  ovAutoPRLock lock(mLock);
  for (PRUint32 offset = 0; offset < aLength; offset += 4) {
    PRUint32 draw = PRUint32(mEngine());
    // Low byte first on any host: 0x11223344 gives 44 33 22 11. For 6 bytes, the second draw
    // supplies its two low bytes and the rest is dropped.
    PRUint8 bytes[4] = {PRUint8(draw), PRUint8(draw >> 8), PRUint8(draw >> 16), PRUint8(draw >> 24)};
    PRUint32 count = aLength - offset < 4 ? aLength - offset : 4;
    memcpy(aBuffer + offset, bytes, count);
  }
  return NS_OK;
}
