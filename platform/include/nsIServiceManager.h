// Process-wide single instances by CID or contract ID. The first request
// constructs the service through its factory; later ones get the same
// object. Any thread may ask; one that asks while another constructs the
// service waits, handling its own event queue meanwhile if it has one (so a
// constructor may make synchronous calls to it). A service that needs
// itself while being constructed - on the same thread, through other
// constructions, or from a synchronous call its constructor waits for -
// gets NS_ERROR_NOT_AVAILABLE. Services are released at shutdown, newest
// first.
#ifndef OV_PLATFORM_NSISERVICEMANAGER_H_
#define OV_PLATFORM_NSISERVICEMANAGER_H_

#include "nsISupports.h"

#define NS_ISERVICEMANAGER_IID \
  { 0x8bb35ed9, 0xe332, 0x462d, { 0x91, 0x55, 0x4a, 0x00, 0x2a, 0xb5, 0xc9, 0x58 } }

class nsIServiceManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISERVICEMANAGER_IID)

  NS_IMETHOD GetService(REFNSCID aClass, REFNSIID aIID, void** aResult) = 0;
  NS_IMETHOD GetServiceByContractID(const char* aContractID, REFNSIID aIID, void** aResult) = 0;
  // True once constructed and if the instance answers aIID.
  NS_IMETHOD IsServiceInstantiated(REFNSCID aClass, REFNSIID aIID, PRBool* aResult) = 0;
  NS_IMETHOD IsServiceInstantiatedByContractID(const char* aContractID, REFNSIID aIID,
                                               PRBool* aResult) = 0;
};

#define NS_DECL_NSISERVICEMANAGER                                                                  \
  NS_IMETHOD GetService(REFNSCID aClass, REFNSIID aIID, void** aResult) override;                  \
  NS_IMETHOD GetServiceByContractID(const char* aContractID, REFNSIID aIID, void** aResult) override; \
  NS_IMETHOD IsServiceInstantiated(REFNSCID aClass, REFNSIID aIID, PRBool* aResult) override;      \
  NS_IMETHOD IsServiceInstantiatedByContractID(const char* aContractID, REFNSIID aIID,             \
                                               PRBool* aResult) override;

#endif  // OV_PLATFORM_NSISERVICEMANAGER_H_
