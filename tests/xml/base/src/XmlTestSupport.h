// Shared by the typed-XML tests: the rows the XML components need,
// registered as the module registers them; a running platform with a main
// event queue and logging (XmlEnvironment.cpp, for binaries without NSS);
// documents written to bytes; and the Debian tools that check them
// (xmllint, Python's xml.etree).
#ifndef OV_TESTS_XML_BASE_SRC_XMLTESTSUPPORT_H_
#define OV_TESTS_XML_BASE_SRC_XMLTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIGenericFactory.h"
#include "nsIVariant.h"
#include "XmlSchemaFakes.h"
#include "nsServiceManagerUtils.h"
#include "ovIXmlDocument.h"
#include "ovIXmlSchemaCache.h"

namespace xmltest {

// The core rows the XML components create and the XML rows 202-210;
// contract IDs already registered are left alone.
nsresult RegisterXmlRows();

// A row of the module's table by its index, with the constructor to use.
struct ModuleRow {
  PRUint32 mRow;
  NSConstructorProcPtr mConstructor;
};

// Registers aRows as the module's table would; contract IDs already
// registered are left alone.
nsresult RegisterModuleRows(const ModuleRow* aRows, size_t aCount);
template <size_t N>
nsresult RegisterModuleRows(const ModuleRow (&aRows)[N]) {
  return RegisterModuleRows(aRows, N);
}

// The environment of XmlEnvironment.cpp.
nsIEventQueue* MainQueue();
bool PumpMainUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout = std::chrono::seconds(20));
std::vector<ovtest::LogLine> Logged(const std::string& aModule, const std::string& aNeedle);

template <class T>
nsCOMPtr<T> Create(const char* aContractID) {
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<T> object = do_CreateInstance(aContractID, &rv);
  EXPECT_EQ(rv, NS_OK) << aContractID;
  return object;
}

nsCOMPtr<nsIVariant> Text(const std::string& aText);
nsCOMPtr<nsIVariant> Int32(PRInt32 aValue);
nsCOMPtr<nsIVariant> Empty();

// A new document made the element aName of aNamespace (Init).
nsCOMPtr<ovIXmlDocument> NewDocument(const std::string& aNamespace, const std::string& aName);
// The compact form, or the failure in *aResult.
std::string Compact(ovIXmlDocument* aDocument, nsresult* aResult = nullptr);
// A new document parsed from the bytes (ParseString), or the failure.
nsCOMPtr<ovIXmlDocument> Parsed(const std::string& aBytes, nsresult* aResult = nullptr);
std::string TextOf(ovIXmlDocument* aDocument, const std::string& aName);

// xmllint --noout over the bytes; its output in *aOutput.
bool XmllintAccepts(const std::string& aBytes, std::string* aOutput = nullptr);
// The tree Python's xml.etree reads from the bytes, one line per element:
// depth, "{namespace}name", "=" text when the element has text.
std::string PythonTree(const std::string& aBytes);

// Tests over documents of the test schema (MakeTestSchema), which the
// schema cache holds for the whole suite.
class TestSchemaSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sSchema = new TestSchema(MakeTestSchema());
    nsCOMPtr<ovIXmlSchemaCache> cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID);
    ASSERT_TRUE(cache);
    ASSERT_EQ(cache->AddSchema(sSchema->schema), NS_OK);
  }
  static void TearDownTestSuite() {
    delete sSchema;
    sSchema = nullptr;
  }
  static inline TestSchema* sSchema = nullptr;
};

}  // namespace xmltest

#endif  // OV_TESTS_XML_BASE_SRC_XMLTESTSUPPORT_H_
