// The running platform with the core data-type rows a fuzz target needs,
// registered once under test CIDs (the module table has its own).
#ifndef OV_FUZZ_CORE_BAGSFUZZSUPPORT_H_
#define OV_FUZZ_CORE_BAGSFUZZSUPPORT_H_

#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "nsCOMPtr.h"
#include "nsIComponentRegistrar.h"
#include "nsIGenericFactory.h"
#include "nsXPCOM.h"
#include "ovIBase64Utils.h"
#include "ovIBinaryStorage.h"
#include "ovIDateTime.h"
#include "ovILexicalAnalyzer.h"
#include "ovIThreadsafeVariant.h"
#include "ovIUserNameUtil.h"
#include "ovIVariantUtils.h"

namespace bagsfuzz {

// Call this once per process, before the first component is looked up: each call initialises XPCOM
// and registers the rows again.
inline void StartPlatform() {
  // Static because a generic factory keeps the pointer to its row instead of a copy, so the rows
  // must live as long as the factories. The contract IDs are the regular ones, so code that
  // creates components by contract ID gets these constructors.
  static const nsModuleComponentInfo kRows[] = {
      {"Base64 Utils", OV_BASE64UTILS_CID, OV_BASE64UTILS_CONTRACTID, ovBase64UtilsConstructor},
      {"Date/Time", OV_DATETIME_CID, OV_DATETIME_CONTRACTID, ovDateTimeConstructor},
      {"Lexical Analyzer", OV_LEXICALANALYZER_CID, OV_LEXICALANALYZER_CONTRACTID, ovLexicalAnalyzerConstructor},
      {"Variant Utilities", {0x6a2f0024, 0x5b17, 0x4c0e, {0x9d, 0x41, 0x7e, 0x22, 0x0b, 0x5c, 0x88, 0x13}},
       OV_VARIANTUTILS_CONTRACTID, ovVariantUtilsConstructor},
      {"Binary Storage", {0x6a2f0026, 0x5b17, 0x4c0e, {0x9d, 0x41, 0x7e, 0x22, 0x0b, 0x5c, 0x88, 0x13}},
       OV_BINARYSTORAGE_CONTRACTID, ovBinaryStorageConstructor},
      {"User Name Util", {0x6a2f0027, 0x5b17, 0x4c0e, {0x9d, 0x41, 0x7e, 0x22, 0x0b, 0x5c, 0x88, 0x13}},
       OV_USERNAMEUTIL_CONTRACTID, ovUserNameUtilConstructor},
      {"Threadsafe Variant", {0x6a2f0033, 0x5b17, 0x4c0e, {0x9d, 0x41, 0x7e, 0x22, 0x0b, 0x5c, 0x88, 0x13}},
       OV_THREADSAFEVARIANT_CONTRACTID, ovThreadsafeVariantConstructor},
  };
  // XPCOM has to be up before the registrar can be had. Any failure in here traps, since a target
  // running without its components would report failures that say nothing about the input.
  if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) __builtin_trap();
  nsCOMPtr<nsIComponentRegistrar> registrar;
  if (NS_FAILED(NS_GetComponentRegistrar(getter_AddRefs(registrar)))) __builtin_trap();
  for (const nsModuleComponentInfo& row : kRows) {
    nsCOMPtr<nsIGenericFactory> factory;
    // The || keeps a row from being registered when its factory could not be made.
    if (NS_FAILED(NS_NewGenericFactory(getter_AddRefs(factory), &row)) ||
        NS_FAILED(registrar->RegisterFactory(row.mCID, row.mDescription, row.mContractID, factory)))
      __builtin_trap();
  }
}

}  // namespace bagsfuzz

#endif  // OV_FUZZ_CORE_BAGSFUZZSUPPORT_H_
