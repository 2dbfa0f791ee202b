// Creates objects by CID or contract ID. Results carry a reference of their
// own. Unknown classes give NS_ERROR_FACTORY_NOT_REGISTERED; an outer object
// gives NS_ERROR_NO_AGGREGATION.
#ifndef OV_PLATFORM_NSICOMPONENTMANAGER_H_
#define OV_PLATFORM_NSICOMPONENTMANAGER_H_

#include "nsISupports.h"

#define NS_ICOMPONENTMANAGER_IID \
  { 0x3eb18708, 0xa0a7, 0x4b58, { 0x90, 0xe1, 0xe1, 0xfc, 0xc5, 0x34, 0x71, 0xb2 } }

// The one object that is component manager, registrar and service manager.
#define NS_COMPONENTMANAGER_CID \
  { 0x6f287612, 0x2d04, 0x4971, { 0x93, 0x08, 0x03, 0xc2, 0xe3, 0xce, 0xd2, 0xf5 } }
#define NS_COMPONENTMANAGER_CONTRACTID "@mozilla.org/xpcom/component-manager;1"

class nsIComponentManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICOMPONENTMANAGER_IID)

  // The factory of aClass, queried for aIID.
  NS_IMETHOD GetClassObject(REFNSCID aClass, REFNSIID aIID, void** aResult) = 0;
  NS_IMETHOD GetClassObjectByContractID(const char* aContractID, REFNSIID aIID,
                                        void** aResult) = 0;
  NS_IMETHOD CreateInstance(REFNSCID aClass, nsISupports* aOuter, REFNSIID aIID,
                            void** aResult) = 0;
  NS_IMETHOD CreateInstanceByContractID(const char* aContractID, nsISupports* aOuter,
                                        REFNSIID aIID, void** aResult) = 0;
};

#define NS_DECL_NSICOMPONENTMANAGER                                                          \
  NS_IMETHOD GetClassObject(REFNSCID aClass, REFNSIID aIID, void** aResult) override;        \
  NS_IMETHOD GetClassObjectByContractID(const char* aContractID, REFNSIID aIID,              \
                                        void** aResult) override;                            \
  NS_IMETHOD CreateInstance(REFNSCID aClass, nsISupports* aOuter, REFNSIID aIID,             \
                            void** aResult) override;                                        \
  NS_IMETHOD CreateInstanceByContractID(const char* aContractID, nsISupports* aOuter,        \
                                        REFNSIID aIID, void** aResult) override;

#endif  // OV_PLATFORM_NSICOMPONENTMANAGER_H_
