// The DOMParser over libxml2 (see nsIDOMParser.h).
#ifndef OV_PLATFORM_DOM_NSDOMPARSER_H_
#define OV_PLATFORM_DOM_NSDOMPARSER_H_

#include <string>

#include "nsCOMPtr.h"
#include "nsIDOMParser.h"
#include "nsIURI.h"

// Holds the base URI between calls; both parse methods end in Parse, which uses it to resolve
// relative references and as the location shown in a parsererror document.
class nsDOMParser final : public nsIDOMParser {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIDOMPARSER

  nsDOMParser() = default;

 private:
  ~nsDOMParser() = default;
  nsresult Parse(const std::string& aBytes, const char* aCharset, const char* aContentType,
                 nsIDOMDocument** aResult);

  nsCOMPtr<nsIURI> mBaseURI;
};

#endif  // OV_PLATFORM_DOM_NSDOMPARSER_H_
