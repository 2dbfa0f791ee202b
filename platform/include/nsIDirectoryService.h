// The directory service "@mozilla.org/file/directory_service;1": an
// nsIProperties whose values are files (nsIFile/nsILocalFile) and lists of
// files (asked for as nsISimpleEnumerator), answered by a chain of
// providers.
//
// Get(key, iid): a value Set or cached earlier comes first (as a fresh
// clone for a file). Otherwise the providers are asked, the most recently
// registered first and the service's own system provider last (so a host
// or component can override the system's answers and add keys of its own).
// A provider that fails (NS_ERROR_NOT_AVAILABLE or any other failure)
// passes the question on; the first answer wins, and is cached when the
// provider calls it persistent. Lists come from GetFiles of the providers
// that answer nsIDirectoryServiceProvider2 and are never cached. No
// answer: NS_ERROR_FAILURE.
//
// Set refuses a key that already has a value (NS_ERROR_FAILURE; Undefine
// it first) and takes files only; Undefine of an absent key gives
// NS_ERROR_FAILURE; GetKeys lists the keys Set or cached. The service may
// be used from any thread; providers are called with no lock held.
#ifndef OV_PLATFORM_NSIDIRECTORYSERVICE_H_
#define OV_PLATFORM_NSIDIRECTORYSERVICE_H_

#include "nsIProperties.h"

class nsIFile;
class nsISimpleEnumerator;

#define NS_IDIRECTORYSERVICEPROVIDER_IID \
  { 0xbbf8cab0, 0xd43a, 0x11d3, { 0x8c, 0xc2, 0x00, 0x60, 0x97, 0x92, 0x27, 0x8c } }
#define NS_IDIRECTORYSERVICEPROVIDER2_IID \
  { 0x62630e3d, 0x6759, 0x4744, { 0x87, 0x42, 0x13, 0x1b, 0xb0, 0x7a, 0xb6, 0x99 } }
#define NS_IDIRECTORYSERVICE_IID \
  { 0x77c9c3ca, 0x967f, 0x45aa, { 0x9e, 0x2b, 0xec, 0x03, 0x54, 0xaa, 0xe6, 0x21 } }

#define NS_DIRECTORY_SERVICE_CONTRACTID "@mozilla.org/file/directory_service;1"
#define NS_DIRECTORY_SERVICE_CID \
  { 0xc5504064, 0xe32a, 0x48b3, { 0x99, 0xdf, 0xcf, 0xcd, 0xd2, 0x7f, 0x05, 0xfb } }

class nsIDirectoryServiceProvider : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDIRECTORYSERVICEPROVIDER_IID)

  // NS_ERROR_NOT_AVAILABLE (or any failure) for a key it does not answer.
  NS_IMETHOD GetFile(const char* aProp, PRBool* aPersistent, nsIFile** aResult) = 0;
};

class nsIDirectoryServiceProvider2 : public nsIDirectoryServiceProvider {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDIRECTORYSERVICEPROVIDER2_IID)

  // An enumerator of nsIFile.
  NS_IMETHOD GetFiles(const char* aProp, nsISimpleEnumerator** aResult) = 0;
};

class nsIDirectoryService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDIRECTORYSERVICE_IID)

  // The service is ready on creation; Init is kept for callers that call it.
  NS_IMETHOD Init() = 0;
  // Registering a provider that is already registered moves it to the front.
  NS_IMETHOD RegisterProvider(nsIDirectoryServiceProvider* aProvider) = 0;
  // NS_ERROR_FAILURE when it is not registered.
  NS_IMETHOD UnregisterProvider(nsIDirectoryServiceProvider* aProvider) = 0;
};

#define NS_DECL_NSIDIRECTORYSERVICEPROVIDER \
  NS_IMETHOD GetFile(const char* aProp, PRBool* aPersistent, nsIFile** aResult) override;
#define NS_DECL_NSIDIRECTORYSERVICEPROVIDER2 \
  NS_IMETHOD GetFiles(const char* aProp, nsISimpleEnumerator** aResult) override;
#define NS_DECL_NSIDIRECTORYSERVICE                                              \
  NS_IMETHOD Init() override;                                                    \
  NS_IMETHOD RegisterProvider(nsIDirectoryServiceProvider* aProvider) override;  \
  NS_IMETHOD UnregisterProvider(nsIDirectoryServiceProvider* aProvider) override;

#endif  // OV_PLATFORM_NSIDIRECTORYSERVICE_H_
