// The proxy schema service, `@ovelandi/xml/proxy-schema-service;1`: one
// proxy schema per target namespace, registered with the schema cache when
// the namespace is first met, and every loaded grammar kept alive. Any
// thread may call it; the loader registers a grammar's elements only after
// the grammar has loaded completely.
#ifndef OV_INCLUDE_OVIPROXYSCHEMASERVICE_H_
#define OV_INCLUDE_OVIPROXYSCHEMASERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISchema;
class nsISchemaComponent;
class ovIRelaxNgGrammar;

#define OV_PROXYSCHEMASERVICE_CONTRACTID "@ovelandi/xml/proxy-schema-service;1"
#define OV_PROXYSCHEMASERVICE_CID \
  { 0xeb4d2df4, 0xcb55, 0x43fd, { 0xb1, 0x1e, 0x99, 0x57, 0x70, 0x32, 0x54, 0x8d } }

#define OV_IPROXYSCHEMASERVICE_IID \
  { 0x8bde90c8, 0x1782, 0x4feb, { 0xa6, 0xd6, 0xd0, 0x5e, 0xfe, 0x7c, 0xd6, 0xb0 } }

class ovIProxySchemaService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROXYSCHEMASERVICE_IID)

  NS_IMETHOD AddGrammar(ovIRelaxNgGrammar* aGrammar) = 0;
  // aElement is an nsISchemaElement; it joins the proxy schema of its
  // target namespace.
  NS_IMETHOD RegisterElement(nsISchemaComponent* aElement) = 0;
  // NS_ERROR_NOT_AVAILABLE when no element of the namespace was registered.
  NS_IMETHOD GetSchema(const nsACString& aNamespace, nsISchema** aResult) = 0;
};

#define OV_DECL_OVIPROXYSCHEMASERVICE                                         \
  NS_IMETHOD AddGrammar(ovIRelaxNgGrammar* aGrammar) override;                \
  NS_IMETHOD RegisterElement(nsISchemaComponent* aElement) override;          \
  NS_IMETHOD GetSchema(const nsACString& aNamespace, nsISchema** aResult) override;

#endif  // OV_INCLUDE_OVIPROXYSCHEMASERVICE_H_
