// The schema loader service: reads W3C XML Schema documents into nsISchema
// objects and keeps them as a collection. This platform reads no schema
// documents: every load is refused (a remote one with
// NS_ERROR_SCHEMA_LOADING_ERROR, any other with NS_ERROR_NOT_IMPLEMENTED),
// so its collection knows the built-in types only.
#ifndef OV_PLATFORM_NSISCHEMALOADER_H_
#define OV_PLATFORM_NSISCHEMALOADER_H_

#include "nsISchema.h"
#include "nsIWebServiceErrorHandler.h"

class nsIDOMElement;

#define NS_ISCHEMALOADLISTENER_IID \
  { 0x6e811884, 0x59d5, 0x453f, { 0xaf, 0xe4, 0x65, 0xd0, 0x5e, 0x48, 0xe7, 0xb6 } }

// Told the outcome of an asynchronous load: OnLoad, or OnError (inherited).
class nsISchemaLoadListener : public nsIWebServiceErrorHandler {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMALOADLISTENER_IID)

  NS_IMETHOD OnLoad(nsISchema* aSchema) = 0;
};

#define NS_DECL_NSISCHEMALOADLISTENER NS_IMETHOD OnLoad(nsISchema* aSchema) override;

#define NS_ISCHEMALOADER_IID \
  { 0xa824da55, 0x4146, 0x414c, { 0xb3, 0x76, 0x4a, 0xf8, 0xb0, 0x87, 0x1e, 0xa3 } }

class nsISchemaLoader : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMALOADER_IID)

  // Synchronous: the schema at the URI, or the failure.
  NS_IMETHOD Load(const nsAString& aSchemaURI, nsISchema** aResult) = 0;
  // The listener hears the outcome; a failure returned here means it will
  // hear nothing.
  NS_IMETHOD LoadAsync(const nsAString& aSchemaURI, nsISchemaLoadListener* aListener) = 0;
  NS_IMETHOD ProcessSchemaElement(nsIDOMElement* aElement, nsIWebServiceErrorHandler* aErrorHandler,
                                  nsISchema** aResult) = 0;
};

#define NS_DECL_NSISCHEMALOADER                                                                    \
  NS_IMETHOD Load(const nsAString& aSchemaURI, nsISchema** aResult) override;                     \
  NS_IMETHOD LoadAsync(const nsAString& aSchemaURI, nsISchemaLoadListener* aListener) override;   \
  NS_IMETHOD ProcessSchemaElement(nsIDOMElement* aElement, nsIWebServiceErrorHandler* aErrorHandler, \
                                  nsISchema** aResult) override;

#define NS_SCHEMALOADER_CONTRACTID "@mozilla.org/xmlextras/schemas/schemaloader;1"
#define NS_SCHEMALOADER_CID \
  { 0x6b301234, 0xa30b, 0x4b21, { 0xae, 0xe8, 0xee, 0xbf, 0xd3, 0x83, 0xb2, 0xb5 } }

#endif  // OV_PLATFORM_NSISCHEMALOADER_H_
