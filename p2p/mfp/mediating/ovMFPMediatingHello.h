// The hello a mediation carries (see ovIMFPMediating.h): the version and
// tag the initiator's engine expects and the initiator's UDP address, and
// their six bencoded keys. No lock: one conversation at a time uses it.
#ifndef OV_P2P_MFP_MEDIATING_OVMFPMEDIATINGHELLO_H_
#define OV_P2P_MFP_MEDIATING_OVMFPMEDIATINGHELLO_H_

#include "ovIMFPMediating.h"

class ovMFPMediatingHello final : public ovIMFPMediatingHello {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMFPMEDIATINGHELLO

  ovMFPMediatingHello();

 private:
  ~ovMFPMediatingHello();

  PRInt32 mVersion = -1;
  PRUint8* mTagData = nullptr;
  PRUint32 mTagSize = 0;
  PRNetAddr mInitiatorAddr;
};

#endif  // OV_P2P_MFP_MEDIATING_OVMFPMEDIATINGHELLO_H_
