// One key and its value, as string bundles enumerate them.
#ifndef OV_PLATFORM_NSIPROPERTYELEMENT_H_
#define OV_PLATFORM_NSIPROPERTYELEMENT_H_

#include "nsISupports.h"
#include "nsString.h"

#define NS_IPROPERTYELEMENT_IID \
  { 0xecdc0003, 0xadef, 0x4d45, { 0xa2, 0x23, 0x13, 0x42, 0x75, 0x5f, 0x15, 0x6f } }

class nsIPropertyElement : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPROPERTYELEMENT_IID)

  // The key as UTF-8.
  NS_IMETHOD GetKey(nsACString& aKey) = 0;
  NS_IMETHOD GetValue(nsAString& aValue) = 0;
};

#define NS_DECL_NSIPROPERTYELEMENT                 \
  NS_IMETHOD GetKey(nsACString& aKey) override; \
  NS_IMETHOD GetValue(nsAString& aValue) override;

#endif  // OV_PLATFORM_NSIPROPERTYELEMENT_H_
