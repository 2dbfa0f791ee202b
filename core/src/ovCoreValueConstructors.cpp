/*
 * Defines the creation functions for the value components, each passing its arguments unchanged to
 * NS_ConstructComponent for one concrete class and returning its result code as is.
 */
#include "ovCoreValueConstructors.h"

#include <new>

#include "nsIGenericFactory.h"

#include "ovBase64Utils.h"
#include "ovBencodedDictionaryMutable.h"
#include "ovBencodedListMutable.h"
#include "ovDateTime.h"
#include "ovHexConverter.h"
#include "ovLexicalAnalyzer.h"

// The class is fixed by the template argument and aIID only selects the interface handed back, so
// a new component needs its own function here and a declaration in the header.
nsresult ovBase64UtilsConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovBase64Utils>(aOuter, aIID, aResult);
}

nsresult ovBencodedDictionaryMutableConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovBencodedDictionaryMutable>(aOuter, aIID, aResult);
}

nsresult ovBencodedListMutableConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovBencodedListMutable>(aOuter, aIID, aResult);
}

nsresult ovDateTimeConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovDateTime>(aOuter, aIID, aResult);
}

nsresult ovLexicalAnalyzerConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovLexicalAnalyzer>(aOuter, aIID, aResult);
}

nsresult ovHexConverterConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovHexConverter>(aOuter, aIID, aResult);
}
