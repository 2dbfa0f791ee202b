// A URI without hierarchy ("mailto:", "ovelandichat:" ...): a scheme and
// everything after its colon as the path, which keeps "?" and "#". Only
// controls and bytes above ASCII are escaped, so the path reads as given.
// Component "@mozilla.org/network/simple-uri;1"; set it up with SetSpec.
#ifndef OV_PLATFORM_NETWERK_NSSIMPLEURI_H_
#define OV_PLATFORM_NETWERK_NSSIMPLEURI_H_

#include <string>

#include "nsIURI.h"
#include "nsNetCID.h"

class nsSimpleURI final : public nsIURI {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIURI

  nsSimpleURI() = default;

 private:
  ~nsSimpleURI() override = default;

  std::string mScheme;
  std::string mPath;
};

#endif  // OV_PLATFORM_NETWERK_NSSIMPLEURI_H_
