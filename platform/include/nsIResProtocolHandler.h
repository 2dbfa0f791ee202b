// The "resource" scheme: resource://<root>/<path> names <path> under the
// URI substituted for <root>. resource:///<path> uses the empty root,
// which (like the roots "app" and "gre") stands for the application
// directory (directory service key "resource:app") until a substitution
// replaces it. A substitution's base URI should end with "/": <path> is
// resolved against it and can never climb above it.
#ifndef OV_PLATFORM_NSIRESPROTOCOLHANDLER_H_
#define OV_PLATFORM_NSIRESPROTOCOLHANDLER_H_

#include "nsIProtocolHandler.h"

#define NS_IRESPROTOCOLHANDLER_IID \
  { 0x4b37affa, 0x2a92, 0x4c03, { 0x8e, 0x9f, 0x12, 0x30, 0xa5, 0xe2, 0x5f, 0x5b } }

class nsIResProtocolHandler : public nsIProtocolHandler {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRESPROTOCOLHANDLER_IID)

  // A null base URI removes the substitution. Roots compare in lower case.
  NS_IMETHOD SetSubstitution(const nsACString& aRoot, nsIURI* aBaseURI) = 0;
  // NS_ERROR_NOT_AVAILABLE when the root has none.
  NS_IMETHOD GetSubstitution(const nsACString& aRoot, nsIURI** aResult) = 0;
  NS_IMETHOD HasSubstitution(const nsACString& aRoot, PRBool* aResult) = 0;
  // The URL text that a resource: URI stands for.
  NS_IMETHOD ResolveURI(nsIURI* aResourceURI, nsACString& aResult) = 0;
};

#define NS_DECL_NSIRESPROTOCOLHANDLER                                             \
  NS_IMETHOD SetSubstitution(const nsACString& aRoot, nsIURI* aBaseURI) override; \
  NS_IMETHOD GetSubstitution(const nsACString& aRoot, nsIURI** aResult) override; \
  NS_IMETHOD HasSubstitution(const nsACString& aRoot, PRBool* aResult) override;  \
  NS_IMETHOD ResolveURI(nsIURI* aResourceURI, nsACString& aResult) override;

#endif  // OV_PLATFORM_NSIRESPROTOCOLHANDLER_H_
