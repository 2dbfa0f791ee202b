// Forward-only walk over 8-bit strings. GetNext past the end gives
// NS_ERROR_FAILURE and leaves the string alone.
#ifndef OV_PLATFORM_NSIUTF8STRINGENUMERATOR_H_
#define OV_PLATFORM_NSIUTF8STRINGENUMERATOR_H_

#include "nsISupports.h"
#include "nsString.h"

#define NS_IUTF8STRINGENUMERATOR_IID \
  { 0x9bdf1010, 0x3695, 0x4907, { 0x95, 0xed, 0x83, 0xd0, 0x41, 0x0e, 0xc3, 0x07 } }

class nsIUTF8StringEnumerator : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IUTF8STRINGENUMERATOR_IID)

  NS_IMETHOD HasMore(PRBool* aResult) = 0;
  NS_IMETHOD GetNext(nsACString& aResult) = 0;
};

#define NS_DECL_NSIUTF8STRINGENUMERATOR         \
  NS_IMETHOD HasMore(PRBool* aResult) override; \
  NS_IMETHOD GetNext(nsACString& aResult) override;

#endif  // OV_PLATFORM_NSIUTF8STRINGENUMERATOR_H_
