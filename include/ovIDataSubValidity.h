// A window on a data validity map (see ovIDataValidity::CreateSubValidity):
// GetOffset answers where the window starts in the map it was made on.
#ifndef OV_INCLUDE_OVIDATASUBVALIDITY_H_
#define OV_INCLUDE_OVIDATASUBVALIDITY_H_

#include "nsISupports.h"

#define OV_IDATASUBVALIDITY_IID \
  { 0x6edc5862, 0x5c0c, 0x4ab8, { 0xb9, 0xde, 0xb7, 0xbf, 0x98, 0x75, 0xdf, 0x26 } }

class ovIDataSubValidity : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATASUBVALIDITY_IID)
  NS_IMETHOD GetOffset(PRUint64* aOffset) = 0;
};

#define OV_DECL_OVIDATASUBVALIDITY NS_IMETHOD GetOffset(PRUint64* aOffset) override;

#endif  // OV_INCLUDE_OVIDATASUBVALIDITY_H_
