// Counts the references to a token object and tells a listener when the
// first is taken and the last dropped, `@ovelandi/reference-indicator;1`.
// GetReference hands out the token with one more counted reference. The
// indicator lives at least as long as its token is referenced.
//
// Transitions are told in the order they happened, one at a time and
// never under the indicator's lock: a listener may take or drop
// references itself. With an event queue the listener is called through an
// asynchronous proxy there; without one, directly, on a thread that is
// taking or dropping a reference.
//
// The object answers OV_IREFERENCEINDICATOR_IID and the older
// OV_IREFERENCEINDICATOR_OLD_IID with the same operations.
#ifndef OV_INCLUDE_OVIREFERENCEINDICATOR_H_
#define OV_INCLUDE_OVIREFERENCEINDICATOR_H_

#include "nsISupports.h"

class nsIEventQueue;
class ovIReferenceIndicatorListener;

#define OV_REFERENCEINDICATOR_CONTRACTID "@ovelandi/reference-indicator;1"

#define OV_IREFERENCEINDICATOR_IID \
  { 0xe24848a7, 0x03d1, 0x4bec, { 0x89, 0x10, 0xa1, 0xce, 0xbd, 0xb1, 0x1c, 0x57 } }
#define OV_IREFERENCEINDICATOR_OLD_IID \
  { 0x26d2c1fe, 0x6dbb, 0x46d4, { 0x8e, 0x5c, 0xf2, 0x53, 0x8b, 0xe2, 0xce, 0xdf } }

class ovIReferenceIndicator : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IREFERENCEINDICATOR_IID)

  NS_IMETHOD GetReference(nsISupports** aReference) = 0;
  // A null listener clears it. A proxy failure is returned.
  NS_IMETHOD SetListener(ovIReferenceIndicatorListener* aListener, nsIEventQueue* aQueue) = 0;
  NS_IMETHOD IsReferenced(PRBool* aResult) = 0;
  NS_IMETHOD GetReferenceCount(PRUint32* aResult) = 0;
};

#define OV_DECL_OVIREFERENCEINDICATOR                                                           \
  NS_IMETHOD GetReference(nsISupports** aReference) override;                                   \
  NS_IMETHOD SetListener(ovIReferenceIndicatorListener* aListener, nsIEventQueue* aQueue) override; \
  NS_IMETHOD IsReferenced(PRBool* aResult) override;                                            \
  NS_IMETHOD GetReferenceCount(PRUint32* aResult) override;

#endif  // OV_INCLUDE_OVIREFERENCEINDICATOR_H_
