// Makes instances of one class. CreateInstance fills *aResult with a
// reference of its own; an outer object asks for aggregation, which no
// factory of this platform supports (NS_ERROR_NO_AGGREGATION).
#ifndef OV_PLATFORM_NSIFACTORY_H_
#define OV_PLATFORM_NSIFACTORY_H_

#include "nsISupports.h"

#define NS_IFACTORY_IID \
  { 0xfed93e38, 0xe973, 0x4686, { 0xb8, 0x82, 0x5c, 0xb7, 0x0d, 0x88, 0xeb, 0xfe } }

class nsIFactory : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IFACTORY_IID)

  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) = 0;
  // Keeps the factory's code loaded while locked; advisory here.
  NS_IMETHOD LockFactory(PRBool aLock) = 0;
};

#define NS_DECL_NSIFACTORY                                                             \
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override; \
  NS_IMETHOD LockFactory(PRBool aLock) override;

#endif  // OV_PLATFORM_NSIFACTORY_H_
