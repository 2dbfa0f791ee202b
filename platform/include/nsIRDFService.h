// The RDF service, "@mozilla.org/rdf/rdf-service;1": makes resources and
// literals. Any thread may call it; the nodes it makes are compared by
// value (nsIRDFNode), so it keeps no table of them. An anonymous resource
// gets a URI of its own that no other call hands out ("rdf:#$" and a
// number).
#ifndef OV_PLATFORM_NSIRDFSERVICE_H_
#define OV_PLATFORM_NSIRDFSERVICE_H_

#include "nsIRDFLiteral.h"
#include "nsIRDFResource.h"
#include "nsString.h"

#define NS_IRDFSERVICE_IID \
  { 0x6e93acb2, 0x5a63, 0x4075, { 0xae, 0x75, 0xd6, 0xee, 0xd6, 0xf4, 0x24, 0xb5 } }

#define NS_RDF_CONTRACTID "@mozilla.org/rdf"
#define NS_RDFSERVICE_CONTRACTID NS_RDF_CONTRACTID "/rdf-service;1"
// The NC vocabulary of templates: a container's children hang on "child".
#define NC_NAMESPACE_URI "http://home.netscape.com/NC-rdf#"
#define NC_CHILD_URI NC_NAMESPACE_URI "child"

#define NS_RDFSERVICE_CID \
  { 0x56020965, 0x5d07, 0x4e50, { 0x96, 0x1e, 0x43, 0x76, 0xed, 0x1b, 0x86, 0x25 } }

class nsIRDFService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFSERVICE_IID)
  // The resource of a URI (UTF-8); NS_ERROR_INVALID_ARG for an empty one.
  NS_IMETHOD GetResource(const nsACString& aURI, nsIRDFResource** aResult) = 0;
  NS_IMETHOD GetLiteral(const PRUnichar* aValue, nsIRDFLiteral** aResult) = 0;
  NS_IMETHOD GetAnonymousResource(nsIRDFResource** aResult) = 0;
  NS_IMETHOD GetIntLiteral(PRInt32 aValue, nsIRDFInt** aResult) = 0;
};

#define NS_DECL_NSIRDFSERVICE                                                        \
  NS_IMETHOD GetResource(const nsACString& aURI, nsIRDFResource** aResult) override; \
  NS_IMETHOD GetLiteral(const PRUnichar* aValue, nsIRDFLiteral** aResult) override; \
  NS_IMETHOD GetAnonymousResource(nsIRDFResource** aResult) override;                \
  NS_IMETHOD GetIntLiteral(PRInt32 aValue, nsIRDFInt** aResult) override;

#endif  // OV_PLATFORM_NSIRDFSERVICE_H_
