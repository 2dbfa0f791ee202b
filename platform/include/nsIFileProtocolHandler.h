// The "file" scheme's handler, with the conversions between local files
// and file: URLs (see nsIFileURL.h for the mapping).
#ifndef OV_PLATFORM_NSIFILEPROTOCOLHANDLER_H_
#define OV_PLATFORM_NSIFILEPROTOCOLHANDLER_H_

#include "nsIProtocolHandler.h"

class nsIFile;

#define NS_IFILEPROTOCOLHANDLER_IID \
  { 0x5424ec25, 0x019a, 0x48dd, { 0x82, 0xc9, 0x25, 0x02, 0x88, 0xd1, 0x8b, 0xc3 } }

class nsIFileProtocolHandler : public nsIProtocolHandler {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IFILEPROTOCOLHANDLER_IID)

  NS_IMETHOD NewFileURI(nsIFile* aFile, nsIURI** aResult) = 0;
  NS_IMETHOD GetURLSpecFromFile(nsIFile* aFile, nsACString& aResult) = 0;
  // NS_ERROR_MALFORMED_URI for a URL text that is no file: URL.
  NS_IMETHOD GetFileFromURLSpec(const nsACString& aSpec, nsIFile** aResult) = 0;
};

#define NS_DECL_NSIFILEPROTOCOLHANDLER                                               \
  NS_IMETHOD NewFileURI(nsIFile* aFile, nsIURI** aResult) override;                  \
  NS_IMETHOD GetURLSpecFromFile(nsIFile* aFile, nsACString& aResult) override;       \
  NS_IMETHOD GetFileFromURLSpec(const nsACString& aSpec, nsIFile** aResult) override;

#endif  // OV_PLATFORM_NSIFILEPROTOCOLHANDLER_H_
