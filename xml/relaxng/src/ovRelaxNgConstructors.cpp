/*
 * Builds a new component through NS_ConstructComponent, which gets the outer object, interface and
 * result slot unchanged and whose status is the result.
 */
#include "xml/relaxng/src/ovRelaxNgConstructors.h"

#include "nsIGenericFactory.h"
#include "xml/relaxng/src/ovProxySchemaService.h"
#include "xml/relaxng/src/ovRelaxNgLoader.h"

nsresult ovProxySchemaServiceConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovProxySchemaService>(aOuter, aIID, aResult);
}

nsresult ovRelaxNgLoaderConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovRelaxNgLoader>(aOuter, aIID, aResult);
}
