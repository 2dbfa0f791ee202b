// The crypto callback's rule for output byte areas: a null pointer makes
// the callee allocate exactly the needed size with malloc (the caller
// frees it); otherwise the pointer is the caller's buffer and the length
// its capacity, and a capacity below the need fails with paramErr and
// nothing written. An area allocated in a call that then fails is freed
// and its pointer reset; a caller's buffer is never freed.
//
// Stateless; any thread.
#ifndef OV_P2P_MFP_CRYPTO_OVMFPOUTPUTAREA_H_
#define OV_P2P_MFP_CRYPTO_OVMFPOUTPUTAREA_H_

#include <cstddef>

class ovMFPOutputArea {
 public:
  // Makes *aPointer hold aNeeded bytes; *aAllocated tells whether this
  // call allocated them. Returns a crypto callback result code.
  static int Prepare(void** aPointer, size_t aCapacity, size_t aNeeded, bool* aAllocated);
  // Undoes Prepare after a later failure.
  static void Abandon(void** aPointer, bool aAllocated);
};

#endif  // OV_P2P_MFP_CRYPTO_OVMFPOUTPUTAREA_H_
