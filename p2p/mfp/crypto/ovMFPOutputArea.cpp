/*
 * Serves a caller's buffer and a fresh malloc block through one call; the flag Prepare sets must
 * be kept and passed to Abandon if a later step fails.
 */
#include "p2p/mfp/crypto/ovMFPOutputArea.h"

#include <cstdlib>

#include "ovMFPEngine.h"

int ovMFPOutputArea::Prepare(void** aPointer, size_t aCapacity, size_t aNeeded, bool* aAllocated) {
  *aAllocated = false;
  if (*aPointer) return aCapacity < aNeeded ? MFP_callback_paramErr : MFP_callback_noErr;
  // malloc(0) may answer null: one byte keeps "allocated" distinct.
  *aPointer = malloc(aNeeded ? aNeeded : 1);
  if (!*aPointer) return MFP_callback_memErr;
  *aAllocated = true;
  return MFP_callback_noErr;
}

void ovMFPOutputArea::Abandon(void** aPointer, bool aAllocated) {
  if (!aAllocated) return;
  free(*aPointer);
  *aPointer = nullptr;
}
