// Row constructors of the XML components, for the module's component
// table. Each has the row-constructor signature: no aggregation, a new
// object queried for aIID (a failed query or second step destroys it).
// None of these rows has category hooks.
//
//   row 202  ovXmlDocumentConstructor             plain
//   row 203  ovSAXParserConstructor               plain
//   row 204  ovXmlSchemaCacheConstructor          second step: Init
//   row 205  ovSchemaPropertyBagConstructor       plain
//   row 206  ovSchemaPropertyEnumeratorConstructor plain
//   row 207  ovXmlSchemaUtilsConstructor          plain
//   row 208  ovXmlTextReaderConstructor           plain
//   row 209  ovXmlTextWriterConstructor           plain
//   row 210  ovXmlSignerConstructor               plain
#ifndef OV_XML_BASE_SRC_OVXMLCONSTRUCTORS_H_
#define OV_XML_BASE_SRC_OVXMLCONSTRUCTORS_H_

#include "nsISupports.h"

nsresult ovXmlDocumentConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovSAXParserConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovXmlSchemaCacheConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovSchemaPropertyBagConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovSchemaPropertyEnumeratorConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovXmlSchemaUtilsConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovXmlTextReaderConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovXmlTextWriterConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovXmlSignerConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);

#endif  // OV_XML_BASE_SRC_OVXMLCONSTRUCTORS_H_
