// What the chrome and resource handlers share: both map their URLs onto
// local files below a root directory.
#ifndef OV_PLATFORM_NETWERK_NSLOCALSCHEMESUPPORT_H_
#define OV_PLATFORM_NETWERK_NSLOCALSCHEMESUPPORT_H_

#include <string>
#include <string_view>

#include "nsIFile.h"
#include "nsIIOService.h"
#include "nsIURI.h"
#include "nsString.h"

// ASCII lower case: package and root names compare without case.
std::string NS_LowerCaseASCII(std::string_view aText);

// A new standard URL of kind aURLType (nsIStandardURL::URLTYPE_*).
nsresult NS_NewStandardURI(PRUint32 aURLType, const nsACString& aSpec, const char* aOriginCharset, nsIURI* aBaseURI,
                           nsIURI** aResult);

// The file URI of aDirectory with a path ending in '/', so that relative
// paths resolve below it even when it does not exist (yet).
nsresult NS_NewDirectoryURI(nsIIOService* aIO, nsIFile* aDirectory, nsIURI** aResult);

#endif  // OV_PLATFORM_NETWERK_NSLOCALSCHEMESUPPORT_H_
