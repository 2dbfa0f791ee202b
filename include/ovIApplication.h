// The application component, `@ovelandi/application;1`: created at
// "xpcom-startup" through its own category entry, it runs the
// application's start hook then and its stop hook at "xpcom-shutdown".
// The interface has no operations of its own.
#ifndef OV_INCLUDE_OVIAPPLICATION_H_
#define OV_INCLUDE_OVIAPPLICATION_H_

#include "nsISupports.h"

#define OV_APPLICATION_CONTRACTID "@ovelandi/application;1"
#define OV_APPLICATION_CID \
  { 0x47e60688, 0xc240, 0x4b4a, { 0x8e, 0xc3, 0xce, 0x87, 0x67, 0xb0, 0xf2, 0x73 } }

#define OV_IAPPLICATION_IID \
  { 0xa792b4c5, 0x9aa6, 0x47ec, { 0xa2, 0x5a, 0xe5, 0xac, 0x6f, 0x9d, 0x0d, 0x3e } }

class ovIApplication : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IAPPLICATION_IID)
};

#endif  // OV_INCLUDE_OVIAPPLICATION_H_
