// Told when an indicator's token count goes from 0 to 1 (OnReferenced) and
// from 1 to 0 (OnUnreferenced).
#ifndef OV_INCLUDE_OVIREFERENCEINDICATORLISTENER_H_
#define OV_INCLUDE_OVIREFERENCEINDICATORLISTENER_H_

#include "nsISupports.h"

// An object of this interface goes to SetListener; each call passes the indicator concerned, so
// one listener can serve several.
class ovIReferenceIndicator;

#define OV_IREFERENCEINDICATORLISTENER_IID \
  { 0xba496ede, 0x2012, 0x4e1b, { 0x87, 0x85, 0x17, 0x46, 0xd5, 0xd3, 0x63, 0x74 } }

class ovIReferenceIndicatorListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IREFERENCEINDICATORLISTENER_IID)

  NS_IMETHOD OnReferenced(ovIReferenceIndicator* aIndicator) = 0;
  // Through an asynchronous proxy this may run after a new reference was taken, with the count
  // above 0 again.
  NS_IMETHOD OnUnreferenced(ovIReferenceIndicator* aIndicator) = 0;
};

// Only declares the overrides; the listener class must define both.
#define OV_DECL_OVIREFERENCEINDICATORLISTENER                         \
  NS_IMETHOD OnReferenced(ovIReferenceIndicator* aIndicator) override; \
  NS_IMETHOD OnUnreferenced(ovIReferenceIndicator* aIndicator) override;

#endif  // OV_INCLUDE_OVIREFERENCEINDICATORLISTENER_H_
