// The root interface: interface query and reference counting. Every
// component implements it; an object's identity is the nsISupports pointer
// that QueryInterface returns for NS_GET_IID(nsISupports).
#ifndef OV_PLATFORM_NSISUPPORTS_H_
#define OV_PLATFORM_NSISUPPORTS_H_

#include "nsError.h"
#include "nsID.h"

#define NS_ISUPPORTS_IID \
  { 0x00000000, 0x0000, 0x0000, { 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } }

class nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISUPPORTS_IID)

  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) = 0;
  NS_IMETHOD_(nsrefcnt) AddRef() = 0;
  NS_IMETHOD_(nsrefcnt) Release() = 0;

 protected:
  // Objects die through Release, never through a delete of an interface.
  virtual ~nsISupports() = default;
};

#include "nsISupportsImpl.h"

#endif  // OV_PLATFORM_NSISUPPORTS_H_
