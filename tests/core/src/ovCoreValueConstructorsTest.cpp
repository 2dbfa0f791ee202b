// The factory constructors of the core value components, registered as
// the module's rows are and created by contract ID.
#include <gtest/gtest.h>

#include <functional>

#include "core/src/ovCoreValueConstructors.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIGenericFactory.h"
#include "nsXPCOM.h"
#include "ovIBase64Utils.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIBencodedListMutable.h"
#include "ovIDateTime.h"
#include "ovIHexConverter.h"
#include "ovILexicalAnalyzer.h"

namespace {

// The factories are given the addresses of these rows, so the table has static storage and
// outlives them.
const nsModuleComponentInfo kRows[] = {
    {"Base64 Utils", OV_BASE64UTILS_CID, OV_BASE64UTILS_CONTRACTID, ovBase64UtilsConstructor},
    {"Bencoded dictionary", OV_BENCODEDDICTIONARY_CID, OV_BENCODEDDICTIONARY_CONTRACTID,
     ovBencodedDictionaryMutableConstructor},
    {"Bencoded list", OV_BENCODEDLIST_CID, OV_BENCODEDLIST_CONTRACTID, ovBencodedListMutableConstructor},
    {"Date/Time", OV_DATETIME_CID, OV_DATETIME_CONTRACTID, ovDateTimeConstructor},
    {"Lexical Analyzer", OV_LEXICALANALYZER_CID, OV_LEXICALANALYZER_CONTRACTID, ovLexicalAnalyzerConstructor},
    {"Hex Converter", OV_HEXCONVERTER_CID, OV_HEXCONVERTER_CONTRACTID, ovHexConverterConstructor},
};

// XPCOM is started once for the whole suite. The registrar exists only after that, and the rows
// must be registered before a test can create anything by contract ID.
class ConstructorsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    nsCOMPtr<nsIComponentRegistrar> registrar;
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
    for (const auto& row : kRows) {
      nsCOMPtr<nsIGenericFactory> factory;
      ASSERT_EQ(NS_NewGenericFactory(getter_AddRefs(factory), &row), NS_OK);
      ASSERT_EQ(registrar->RegisterFactory(row.mCID, row.mDescription, row.mContractID, factory), NS_OK);
    }
  }
  static void TearDownTestSuite() { NS_ShutdownXPCOM(nullptr); }
};

// Being a template on the interface, it can be put into the case table as a plain function. A null
// object answers false.
template <class T>
bool Answers(nsISupports* aObject) {
  nsCOMPtr<T> iface = do_QueryInterface(aObject);
  return iface != nullptr;
}

TEST_F(ConstructorsTest, EachContractGivesItsInterfaces) {
  struct RowCase {
    // The predicate says which interfaces the object must offer; the two bencoded types need both
    // the read-only and the mutable one.
    const char* contract;
    std::function<bool(nsISupports*)> answers;
  };
  const RowCase cases[] = {
      {OV_BASE64UTILS_CONTRACTID, Answers<ovIBase64Utils>},
      {OV_BENCODEDDICTIONARY_CONTRACTID,
       [](nsISupports* o) { return Answers<ovIBencodedDictionary>(o) && Answers<ovIBencodedDictionaryMutable>(o); }},
      {OV_BENCODEDLIST_CONTRACTID,
       [](nsISupports* o) { return Answers<ovIBencodedList>(o) && Answers<ovIBencodedListMutable>(o); }},
      {OV_DATETIME_CONTRACTID, Answers<ovIDateTime>},
      {OV_LEXICALANALYZER_CONTRACTID, Answers<ovILexicalAnalyzer>},
      {OV_HEXCONVERTER_CONTRACTID, Answers<ovIHexConverter>},
  };
  for (const auto& c : cases) {
    nsresult rv = NS_ERROR_FAILURE;
    nsCOMPtr<nsISupports> first = do_CreateInstance(c.contract, &rv);
    ASSERT_EQ(rv, NS_OK) << c.contract;
    // Created while first is still held. Had first been released, a new object could get the same
    // address and the comparison below would prove nothing.
    nsCOMPtr<nsISupports> second = do_CreateInstance(c.contract, &rv);
    EXPECT_TRUE(c.answers(first)) << c.contract;
    EXPECT_NE(first.get(), second.get()) << "created per use: " << c.contract;
    // The wrong interface fails and leaves nothing behind.
    nsCOMPtr<ovIHexConverter> wrong = do_QueryInterface(first);
    // The hex converter's own row is left out, as there the queried interface is the right one.
    if (std::string(c.contract) != OV_HEXCONVERTER_CONTRACTID) {
      EXPECT_FALSE(wrong) << c.contract;
    }
  }
  // Starts as a non-null marker, so the null checked at the end has to be written by the
  // constructor even though it refuses. A non-null outer object asks for aggregation; any object
  // would serve as the outer one.
  void* result = reinterpret_cast<void*>(1);
  nsCOMPtr<nsISupports> outer = do_CreateInstance(OV_DATETIME_CONTRACTID);
  EXPECT_EQ(ovDateTimeConstructor(outer, NS_GET_IID(ovIDateTime), &result), NS_ERROR_NO_AGGREGATION);
  EXPECT_EQ(result, nullptr);
}

}  // namespace
