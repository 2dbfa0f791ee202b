// Weak references: an nsIWeakReference names an object without keeping it
// alive; QueryReferent gives a strong reference while the object lives and
// NS_ERROR_NULL_POINTER after it died. Objects that can be named so
// implement nsISupportsWeakReference.
#ifndef OV_PLATFORM_NSIWEAKREFERENCE_H_
#define OV_PLATFORM_NSIWEAKREFERENCE_H_

#include "nsISupports.h"

#define NS_IWEAKREFERENCE_IID \
  { 0x9188bc85, 0xf92e, 0x11d2, { 0x81, 0xef, 0x00, 0x60, 0x08, 0x3a, 0x0b, 0xcf } }
#define NS_ISUPPORTSWEAKREFERENCE_IID \
  { 0x9188bc86, 0xf92e, 0x11d2, { 0x81, 0xef, 0x00, 0x60, 0x08, 0x3a, 0x0b, 0xcf } }

class nsIWeakReference : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IWEAKREFERENCE_IID)

  NS_IMETHOD QueryReferent(REFNSIID aIID, void** aResult) = 0;
};

class nsISupportsWeakReference : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISUPPORTSWEAKREFERENCE_IID)

  // The same weak reference object for as long as somebody holds it.
  NS_IMETHOD GetWeakReference(nsIWeakReference** aResult) = 0;
};

#define NS_DECL_NSIWEAKREFERENCE NS_IMETHOD QueryReferent(REFNSIID aIID, void** aResult) override;
#define NS_DECL_NSISUPPORTSWEAKREFERENCE \
  NS_IMETHOD GetWeakReference(nsIWeakReference** aResult) override;

#endif  // OV_PLATFORM_NSIWEAKREFERENCE_H_
