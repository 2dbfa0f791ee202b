// Registration side of the component manager. A CID has one factory; a
// contract ID names one CID, and a later registration of a contract ID wins
// over an earlier one. Registration is in memory only (no registry file).
#ifndef OV_PLATFORM_NSICOMPONENTREGISTRAR_H_
#define OV_PLATFORM_NSICOMPONENTREGISTRAR_H_

#include "nsISupports.h"

class nsIFactory;
class nsIFile;
class nsISimpleEnumerator;

#define NS_ICOMPONENTREGISTRAR_IID \
  { 0x109fb701, 0x9ea7, 0x4eb9, { 0xa4, 0x29, 0x00, 0x7d, 0x32, 0xe2, 0xc1, 0x14 } }

class nsIComponentRegistrar : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICOMPONENTREGISTRAR_IID)

  // Loads the module library at aSpec (a null aSpec does nothing) and
  // registers its components. See also NS_AutoRegisterModuleLibrary.
  NS_IMETHOD AutoRegister(nsIFile* aSpec) = 0;
  NS_IMETHOD AutoUnregister(nsIFile* aSpec) = 0;
  // A CID already registered gives NS_ERROR_FACTORY_EXISTS. aContractID may
  // be null; aClassName is descriptive only.
  NS_IMETHOD RegisterFactory(REFNSCID aClass, const char* aClassName, const char* aContractID,
                             nsIFactory* aFactory) = 0;
  // Removes the CID and every contract ID that names it; aFactory must be
  // the registered one (NS_ERROR_FACTORY_NOT_REGISTERED otherwise).
  NS_IMETHOD UnregisterFactory(REFNSCID aClass, nsIFactory* aFactory) = 0;
  NS_IMETHOD IsCIDRegistered(REFNSCID aClass, PRBool* aResult) = 0;
  NS_IMETHOD IsContractIDRegistered(const char* aContractID, PRBool* aResult) = 0;
  // *aResult is allocated with nsMemory; the caller frees it.
  NS_IMETHOD ContractIDToCID(const char* aContractID, nsCID** aResult) = 0;
  // The contract ID currently naming aClass; *aResult freed with nsMemory.
  NS_IMETHOD CIDToContractID(REFNSCID aClass, char** aResult) = 0;
  // Enumerators of nsISupportsID / nsISupportsCString, snapshots.
  NS_IMETHOD EnumerateCIDs(nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD EnumerateContractIDs(nsISimpleEnumerator** aResult) = 0;
};

#define NS_DECL_NSICOMPONENTREGISTRAR                                                        \
  NS_IMETHOD AutoRegister(nsIFile* aSpec) override;                                         \
  NS_IMETHOD AutoUnregister(nsIFile* aSpec) override;                                       \
  NS_IMETHOD RegisterFactory(REFNSCID aClass, const char* aClassName, const char* aContractID, \
                             nsIFactory* aFactory) override;                                \
  NS_IMETHOD UnregisterFactory(REFNSCID aClass, nsIFactory* aFactory) override;             \
  NS_IMETHOD IsCIDRegistered(REFNSCID aClass, PRBool* aResult) override;                    \
  NS_IMETHOD IsContractIDRegistered(const char* aContractID, PRBool* aResult) override;     \
  NS_IMETHOD ContractIDToCID(const char* aContractID, nsCID** aResult) override;            \
  NS_IMETHOD CIDToContractID(REFNSCID aClass, char** aResult) override;                     \
  NS_IMETHOD EnumerateCIDs(nsISimpleEnumerator** aResult) override;                         \
  NS_IMETHOD EnumerateContractIDs(nsISimpleEnumerator** aResult) override;

#endif  // OV_PLATFORM_NSICOMPONENTREGISTRAR_H_
