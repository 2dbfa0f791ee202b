// Factory constructors of the core value components, for the component
// table: Base64 Utils, Bencoded dictionary, Bencoded list, Date/Time,
// Lexical Analyzer and Hex Converter. Each has the row-constructor
// signature: no aggregation, a new object, queried for aIID (a failed
// query destroys it). None needs a second construction step or hooks.
#ifndef OV_CORE_SRC_OVCOREVALUECONSTRUCTORS_H_
#define OV_CORE_SRC_OVCOREVALUECONSTRUCTORS_H_

#include "nsISupports.h"

nsresult ovBase64UtilsConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovBencodedDictionaryMutableConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovBencodedListMutableConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovDateTimeConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovLexicalAnalyzerConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovHexConverterConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);

#endif  // OV_CORE_SRC_OVCOREVALUECONSTRUCTORS_H_
