#include "ovCoreValueConstructors.h"

#include <new>

#include "ovBase64Utils.h"
#include "ovBencodedDictionaryMutable.h"
#include "ovBencodedListMutable.h"
#include "ovDateTime.h"
#include "ovHexConverter.h"
#include "ovLexicalAnalyzer.h"

namespace {

template <class T>
nsresult Construct(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  T* inst = new (std::nothrow) T();
  if (!inst) return NS_ERROR_OUT_OF_MEMORY;
  inst->AddRef();
  nsresult rv = inst->QueryInterface(aIID, aResult);
  inst->Release();
  return rv;
}

}  // namespace

nsresult ovBase64UtilsConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return Construct<ovBase64Utils>(aOuter, aIID, aResult);
}

nsresult ovBencodedDictionaryMutableConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return Construct<ovBencodedDictionaryMutable>(aOuter, aIID, aResult);
}

nsresult ovBencodedListMutableConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return Construct<ovBencodedListMutable>(aOuter, aIID, aResult);
}

nsresult ovDateTimeConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return Construct<ovDateTime>(aOuter, aIID, aResult);
}

nsresult ovLexicalAnalyzerConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return Construct<ovLexicalAnalyzer>(aOuter, aIID, aResult);
}

nsresult ovHexConverterConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return Construct<ovHexConverter>(aOuter, aIID, aResult);
}
