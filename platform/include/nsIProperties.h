// A table of named objects. Get of an absent name gives
// NS_ERROR_FAILURE; GetKeys hands out an array and its strings, freed with
// NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY.
#ifndef OV_PLATFORM_NSIPROPERTIES_H_
#define OV_PLATFORM_NSIPROPERTIES_H_

#include "nsISupports.h"

#define NS_IPROPERTIES_IID \
  { 0x33d2894d, 0xd36c, 0x4295, { 0xb7, 0x45, 0x4f, 0x72, 0x43, 0xb4, 0xa2, 0x19 } }

class nsIProperties : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPROPERTIES_IID)

  NS_IMETHOD Get(const char* aProp, REFNSIID aIID, void** aResult) = 0;
  NS_IMETHOD Set(const char* aProp, nsISupports* aValue) = 0;
  NS_IMETHOD Undefine(const char* aProp) = 0;
  NS_IMETHOD Has(const char* aProp, PRBool* aResult) = 0;
  NS_IMETHOD GetKeys(PRUint32* aCount, char*** aKeys) = 0;
};

#define NS_DECL_NSIPROPERTIES                                              \
  NS_IMETHOD Get(const char* aProp, REFNSIID aIID, void** aResult) override; \
  NS_IMETHOD Set(const char* aProp, nsISupports* aValue) override;          \
  NS_IMETHOD Undefine(const char* aProp) override;                          \
  NS_IMETHOD Has(const char* aProp, PRBool* aResult) override;              \
  NS_IMETHOD GetKeys(PRUint32* aCount, char*** aKeys) override;

#endif  // OV_PLATFORM_NSIPROPERTIES_H_
