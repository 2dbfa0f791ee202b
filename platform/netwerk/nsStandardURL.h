// The platform's hierarchical URL ("@mozilla.org/network/standard-url;1"):
// http-like, chrome:, resource: and file: URLs. Kept as escaped parts in
// normal form; the URL text is written from them. It answers nsIFileURL only
// while its scheme is "file".
#ifndef OV_PLATFORM_NETWERK_NSSTANDARDURL_H_
#define OV_PLATFORM_NETWERK_NSSTANDARDURL_H_

#include <string>

#include "nsIFileURL.h"
#include "nsIStandardURL.h"
#include "nsNetCID.h"
#include "nsURLParser.h"

class nsStandardURL final : public nsIFileURL, public nsIStandardURL {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIURI
  NS_DECL_NSIURL
  NS_DECL_NSIFILEURL
  NS_DECL_NSISTANDARDURL

  nsStandardURL() = default;

 private:
  ~nsStandardURL() override = default;

  // Splits and normalises aSpec under this URL's type rules.
  nsresult ParseSpec(const std::string& aSpec, nsURLParts& aParts) const;
  // Checks and brings parts into normal form (escaping, host, port, dots).
  nsresult Normalize(nsURLParts& aParts) const;
  // Normalises aParts and takes them on success.
  nsresult Commit(nsURLParts& aParts);
  // Replaces one text part of a valid URL, then commits.
  nsresult SetPart(std::string nsURLParts::*aPart, const nsACString& aValue);
  bool IsFileScheme() const { return mParts.scheme == "file"; }
  void SplitFileName(std::string& aDirectory, std::string& aBaseName, std::string& aExtension,
                     bool& aHasDot) const;

  PRUint32 mType = nsIStandardURL::URLTYPE_STANDARD;
  PRInt32 mDefaultPort = -1;
  bool mValid = false;
  nsURLParts mParts;
  std::string mOriginCharset;
};

#endif  // OV_PLATFORM_NETWERK_NSSTANDARDURL_H_
