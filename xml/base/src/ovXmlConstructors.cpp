/*
 * Defines the factory functions that the component table calls to create the XML objects. A macro
 * stamps out those that need nothing beyond construction and an interface query, while the schema
 * cache is written by hand because it also hands its Init to the shared construction template.
 */
#include "xml/base/src/ovXmlConstructors.h"

#include "nsIGenericFactory.h"
#include "xml/base/src/ovSAXParser.h"
#include "xml/base/src/ovSchemaPropertyBag.h"
#include "xml/base/src/ovSchemaPropertyEnumerator.h"
#include "xml/base/src/ovXmlDocument.h"
#include "xml/base/src/ovXmlSchemaCache.h"
#include "xml/base/src/ovXmlSchemaUtils.h"
#include "xml/base/src/ovXmlSigner.h"
#include "xml/base/src/ovXmlTextReader.h"
#include "xml/base/src/ovXmlTextWriter.h"

// Pastes "Constructor" onto the class name, so each name given must match a declaration in the
// header.
#define OV_XML_CONSTRUCTOR(_class)                                                    \
  nsresult _class##Constructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) { \
    return NS_ConstructComponent<_class>(aOuter, aIID, aResult);                      \
  }

OV_XML_CONSTRUCTOR(ovXmlDocument)
OV_XML_CONSTRUCTOR(ovSAXParser)
OV_XML_CONSTRUCTOR(ovSchemaPropertyBag)
OV_XML_CONSTRUCTOR(ovSchemaPropertyEnumerator)
OV_XML_CONSTRUCTOR(ovXmlSchemaUtils)
OV_XML_CONSTRUCTOR(ovXmlTextReader)
OV_XML_CONSTRUCTOR(ovXmlTextWriter)
OV_XML_CONSTRUCTOR(ovXmlSigner)

#undef OV_XML_CONSTRUCTOR

nsresult ovXmlSchemaCacheConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovXmlSchemaCache>(aOuter, aIID, aResult, &ovXmlSchemaCache::Init);
}
