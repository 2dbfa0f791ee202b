// Told of every change of a data validity map it listens to (see
// ovIDataValidity): the bytes from aOffset for aLength bytes have just
// been set to aState. Called on the thread that made the change, with no
// lock of the map held; the map ignores the result.
#ifndef OV_INCLUDE_OVIDATAVALIDITYLISTENER_H_
#define OV_INCLUDE_OVIDATAVALIDITYLISTENER_H_

#include "nsISupports.h"

class ovIDataValidity;

#define OV_IDATAVALIDITYLISTENER_IID \
  { 0x138161c8, 0xe46f, 0x4cf3, { 0x8b, 0x9e, 0xae, 0x73, 0xa9, 0x50, 0xbe, 0x11 } }

class ovIDataValidityListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATAVALIDITYLISTENER_IID)
  NS_IMETHOD OnValidityChanged(ovIDataValidity* aValidity, PRUint64 aOffset, PRUint64 aLength, PRUint32 aState) = 0;
};

#define OV_DECL_OVIDATAVALIDITYLISTENER \
  NS_IMETHOD OnValidityChanged(ovIDataValidity* aValidity, PRUint64 aOffset, PRUint64 aLength, PRUint32 aState) override;

#endif  // OV_INCLUDE_OVIDATAVALIDITYLISTENER_H_
