/* The interface header compiled as C, as a C caller sees it: the layouts
 * it reports must be those the C++ engine uses. */
#include "ovMFPEngine.h"

#include <stddef.h>

size_t ovMFPCLayout(int aWhich) {
  switch (aWhich) {
    case 0: return sizeof(MFP_newResponderKeyPart_params);
    case 1: return offsetof(MFP_verifyDataSignature_params, outValid);
    case 2: return sizeof(MFP_symmetricCrypt_params);
    case 3: return sizeof(MFP_pollitem);
    case 4: return offsetof(MFP_pollitem, revents);
    case 5: return sizeof(MFP_id_set);
    case 6: return sizeof(MFP_reliability);
    default: return 0;
  }
}
