// MIME types of files by name extension. The platform ships no table of
// its own: a MIME service is the host's or the module's component,
// registered as "@mozilla.org/mime;1" (the file channel asks it there).
// Unknown extensions fail with NS_ERROR_NOT_AVAILABLE.
#ifndef OV_PLATFORM_NSIMIMESERVICE_H_
#define OV_PLATFORM_NSIMIMESERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIFile;
class nsIMIMEInfo;
class nsIURI;

#define NS_IMIMESERVICE_IID \
  { 0x5b3675a1, 0x02db, 0x4f8f, { 0xa5, 0x60, 0xb3, 0x47, 0x36, 0x63, 0x5f, 0x47 } }

#define NS_MIMESERVICE_CONTRACTID "@mozilla.org/mime;1"

class nsIMIMEService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IMIMESERVICE_IID)

  NS_IMETHOD GetFromTypeAndExtension(const nsACString& aMIMEType, const nsACString& aFileExt,
                                     nsIMIMEInfo** aResult) = 0;
  // aFileExt without its dot.
  NS_IMETHOD GetTypeFromExtension(const nsACString& aFileExt, nsACString& aResult) = 0;
  NS_IMETHOD GetTypeFromURI(nsIURI* aURI, nsACString& aResult) = 0;
  NS_IMETHOD GetTypeFromFile(nsIFile* aFile, nsACString& aResult) = 0;
  NS_IMETHOD GetPrimaryExtension(const nsACString& aMIMEType, const nsACString& aFileExt,
                                 nsACString& aResult) = 0;
};

#define NS_DECL_NSIMIMESERVICE                                                                  \
  NS_IMETHOD GetFromTypeAndExtension(const nsACString& aMIMEType, const nsACString& aFileExt,   \
                                     nsIMIMEInfo** aResult) override;                           \
  NS_IMETHOD GetTypeFromExtension(const nsACString& aFileExt, nsACString& aResult) override;    \
  NS_IMETHOD GetTypeFromURI(nsIURI* aURI, nsACString& aResult) override;                        \
  NS_IMETHOD GetTypeFromFile(nsIFile* aFile, nsACString& aResult) override;                     \
  NS_IMETHOD GetPrimaryExtension(const nsACString& aMIMEType, const nsACString& aFileExt,       \
                                 nsACString& aResult) override;

#endif  // OV_PLATFORM_NSIMIMESERVICE_H_
