// The product's version text and the user's locale, `@ovelandi/version;1`
// (a service). Both are known from "ovelandi-loaded" until
// "ovelandi-unloaded": the version from the extension manager when it
// knows the extension, else the text built into the library; the locale
// from general.useragent.locale, else "en-US". Callable from any thread;
// neither getter ever waits for another thread.
#ifndef OV_INCLUDE_OVIVERSION_H_
#define OV_INCLUDE_OVIVERSION_H_

#include "nsISupports.h"
#include "nsString.h"

#define OV_VERSION_CONTRACTID "@ovelandi/version;1"
#define OV_VERSION_CID \
  { 0xe4e4c661, 0x9faf, 0x46c5, { 0xb7, 0x6b, 0x0a, 0x0b, 0xe9, 0x42, 0xab, 0x28 } }

#define OV_IVERSION_IID \
  { 0xad6d85ce, 0x4ab4, 0x4252, { 0x8b, 0x11, 0x4a, 0x06, 0x04, 0xed, 0xb3, 0x75 } }

class ovIVersion : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IVERSION_IID)

  // The first call reports a failed extension-manager lookup once; the
  // text handed out is then the built-in one.
  NS_IMETHOD GetVersion(nsACString& aVersion) = 0;
  // NS_ERROR_FAILURE while the locale is not known.
  NS_IMETHOD GetLocale(nsACString& aLocale) = 0;
};

#define OV_DECL_OVIVERSION                             \
  NS_IMETHOD GetVersion(nsACString& aVersion) override; \
  NS_IMETHOD GetLocale(nsACString& aLocale) override;

#endif  // OV_INCLUDE_OVIVERSION_H_
