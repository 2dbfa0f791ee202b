// The MFP configuration (see ovIMFPConfig.h): sixteen values with their
// unset rules from one table of option descriptors.
#ifndef OV_P2P_MFP_BASE_OVMFPCONFIG_H_
#define OV_P2P_MFP_BASE_OVMFPCONFIG_H_

#include "ovIMFPConfig.h"

class ovMFPConfig final : public ovIMFPConfig {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMFPCONFIG

  ovMFPConfig();

  enum Option {
#define OV_MFPCONFIG_ENUM(_name, _unset) e##_name,
    OV_MFPCONFIG_OPTIONS(OV_MFPCONFIG_ENUM)
#undef OV_MFPCONFIG_ENUM
    eOptionCount
  };

 private:
  ~ovMFPConfig() = default;
  nsresult Get(Option aOption, PRInt32* aValue) const;

  PRInt32 mValues[eOptionCount];
};

#endif  // OV_P2P_MFP_BASE_OVMFPCONFIG_H_
