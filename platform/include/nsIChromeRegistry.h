// Where chrome:// URLs point. chrome://<package>/<part>/<path> names a file
// under the package's root directory (the extension directory):
//
//   content  ->  <root>/chrome/content/<path>
//   locale   ->  <root>/chrome/locale/<locale>/<path>   (locale "en-US" by default)
//   skin     ->  <root>/chrome/skin/classic/<path>
//
// A URL with no <path> names the part's default file: <package>.xul,
// <package>.dtd or <package>.css. Any other part is NS_ERROR_MALFORMED_URI;
// dot segments are removed before mapping, so a path never leaves its
// part's folder. A package's root is set by the host (SetPackageRoot,
// NS_SetChromeRoot in nsNetUtil.h); a package without one maps into the
// first directory of the directory service's extension list ("XREExtDL").
// The chrome protocol handler ("@mozilla.org/network/protocol;1?name=chrome")
// implements this interface.
#ifndef OV_PLATFORM_NSICHROMEREGISTRY_H_
#define OV_PLATFORM_NSICHROMEREGISTRY_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIFile;
class nsIURI;

#define NS_ICHROMEREGISTRY_IID \
  { 0x80252553, 0xf772, 0x4e92, { 0xa2, 0xb6, 0xe6, 0x69, 0x50, 0xbb, 0x35, 0xbe } }

class nsIChromeRegistry : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICHROMEREGISTRY_IID)

  // The file: URL that a chrome: URL stands for.
  NS_IMETHOD ConvertChromeURL(nsIURI* aChromeURL, nsIURI** aResult) = 0;
  // A null directory forgets the package's root.
  NS_IMETHOD SetPackageRoot(const nsACString& aPackage, nsIFile* aDirectory) = 0;
  NS_IMETHOD GetSelectedLocale(nsACString& aLocale) = 0;
  NS_IMETHOD SetSelectedLocale(const nsACString& aLocale) = 0;
};

#define NS_DECL_NSICHROMEREGISTRY                                                     \
  NS_IMETHOD ConvertChromeURL(nsIURI* aChromeURL, nsIURI** aResult) override;         \
  NS_IMETHOD SetPackageRoot(const nsACString& aPackage, nsIFile* aDirectory) override; \
  NS_IMETHOD GetSelectedLocale(nsACString& aLocale) override;                         \
  NS_IMETHOD SetSelectedLocale(const nsACString& aLocale) override;

#endif  // OV_PLATFORM_NSICHROMEREGISTRY_H_
