/*
 * Registers the components that the typed-XML tests need and offers helpers to build, write, read
 * and check documents. The contract IDs must be registered before any other helper that creates a
 * variant or document, since those go through Create. A test usually gets a document from
 * NewDocument or Parsed, turns it into bytes with Compact, and has xmllint or Python judge those
 * bytes independently of the code under test. Compact and Parsed fail the test on an error unless
 * the caller passes aResult to judge it.
 */
#include "XmlTestSupport.h"

#include <deque>

#include "SecurityTestSupport.h"
#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "module/ovModuleRows.h"
#include "nsIComponentRegistrar.h"
#include "nsIOutputStream.h"
#include "nsIServiceManager.h"
#include "nsXPCOM.h"
#include "nsIGenericFactory.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"
#include "nsServiceManagerUtils.h"
#include "ovIThreadsafeVariant.h"
#include "ovIXmlSchemaCache.h"
#include "xml/base/src/ovXmlConstructors.h"

namespace xmltest {

namespace {

// Each number is an index into kOvModuleRows and must be paired with the constructor of that same
// row: the contract ID comes from the table and the constructor from here, so a mismatch would
// register one class under another's ID.
const ModuleRow kRows[] = {
    {4, ovArrayThreadsafeConstructor},       {5, ovBase64UtilsConstructor},
    {10, ovDateTimeConstructor},             {18, ovMutablePropertyBagConstructor},
    {19, ovPropertySetterConstructor},       {20, ovPropertyGetterConstructor},
    {22, ovStringOutputStreamConstructor},   {24, ovVariantUtilsConstructor},
    {26, ovBinaryStorageConstructor},        {33, ovThreadsafeVariantConstructor},
    {202, ovXmlDocumentConstructor},         {203, ovSAXParserConstructor},
    {204, ovXmlSchemaCacheConstructor},      {205, ovSchemaPropertyBagConstructor},
    {206, ovSchemaPropertyEnumeratorConstructor}, {207, ovXmlSchemaUtilsConstructor},
    {208, ovXmlTextReaderConstructor},       {209, ovXmlTextWriterConstructor},
    {210, ovXmlSignerConstructor},
};

}  // namespace

// Stops at the first failure and leaves the earlier rows registered. A repeated call skips those
// and goes on with the rest.
nsresult RegisterModuleRows(const ModuleRow* aRows, size_t aCount) {
  nsCOMPtr<nsIComponentRegistrar> registrar;
  nsresult rv = NS_GetComponentRegistrar(getter_AddRefs(registrar));
  if (NS_FAILED(rv)) return rv;
  for (size_t i = 0; i < aCount; ++i) {
    const ModuleRow& row = aRows[i];
    const ovModuleRowSpec& entry = kOvModuleRows[row.mRow];
    // Starts as false, so a query that fails without setting it counts as not registered.
    PRBool known = PR_FALSE;
    registrar->IsContractIDRegistered(entry.mContractID, &known);
    if (known) continue;
    // A deque because emplace_back leaves existing elements where they are; a growing vector would
    // move them and leave the factories with dangling pointers. Static, so that the entries
    // outlast this call.
    static std::deque<nsModuleComponentInfo> sInfos;  // factories keep a pointer
    nsModuleComponentInfo& info = sInfos.emplace_back();
    if (!info.mCID.Parse(entry.mCID)) return NS_ERROR_FAILURE;
    info.mDescription = entry.mDescription;
    info.mContractID = entry.mContractID;
    info.mConstructor = row.mConstructor;
    nsCOMPtr<nsIGenericFactory> factory;
    rv = NS_NewGenericFactory(getter_AddRefs(factory), &info);
    if (NS_FAILED(rv)) return rv;
    rv = registrar->RegisterFactory(info.mCID, info.mDescription, info.mContractID, factory);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

nsresult RegisterXmlRows() { return RegisterModuleRows(kRows); }

nsCOMPtr<nsIVariant> Text(const std::string& aText) {
  nsCOMPtr<nsIWritableVariant> v = Create<nsIWritableVariant>(OV_THREADSAFEVARIANT_CONTRACTID);
  EXPECT_EQ(v->SetAsAUTF8String(nsCString(aText)), NS_OK);
  return nsCOMPtr<nsIVariant>(v.get());
}

nsCOMPtr<nsIVariant> Int32(PRInt32 aValue) {
  nsCOMPtr<nsIWritableVariant> v = Create<nsIWritableVariant>(OV_THREADSAFEVARIANT_CONTRACTID);
  EXPECT_EQ(v->SetAsInt32(aValue), NS_OK);
  return nsCOMPtr<nsIVariant>(v.get());
}

nsCOMPtr<nsIVariant> Empty() {
  // No value is set, which is what sets this variant apart from one holding an empty string.
  nsCOMPtr<nsIWritableVariant> v = Create<nsIWritableVariant>(OV_THREADSAFEVARIANT_CONTRACTID);
  return nsCOMPtr<nsIVariant>(v.get());
}

nsCOMPtr<ovIXmlDocument> NewDocument(const std::string& aNamespace, const std::string& aName) {
  nsCOMPtr<ovIXmlDocument> document = Create<ovIXmlDocument>(OV_XMLDOCUMENT_CONTRACTID);
  EXPECT_EQ(document->Init(nsCString(aNamespace), nsCString(aName)), NS_OK) << aNamespace << " " << aName;
  return document;
}

std::string Compact(ovIXmlDocument* aDocument, nsresult* aResult) {
  nsCOMPtr<nsIStorageStream> storage;
  EXPECT_EQ(NS_NewStorageStream(4096, PR_UINT32_MAX, getter_AddRefs(storage)), NS_OK);
  nsCOMPtr<nsIOutputStream> out;
  EXPECT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  nsresult rv = aDocument->Serialize(out);
  // Closed before the bytes are read back, also when Serialize failed; the result then holds
  // whatever had been written.
  out->Close();
  if (aResult) {
    *aResult = rv;
  } else {
    EXPECT_EQ(rv, NS_OK);
  }
  std::vector<unsigned char> bytes = ovtest::StorageBytes(storage);
  return std::string(bytes.begin(), bytes.end());
}

nsCOMPtr<ovIXmlDocument> Parsed(const std::string& aBytes, nsresult* aResult) {
  nsCOMPtr<ovIXmlDocument> document = Create<ovIXmlDocument>(OV_XMLDOCUMENT_CONTRACTID);
  nsresult rv = document->ParseString(nsCString(aBytes));
  if (aResult) {
    *aResult = rv;
  } else {
    EXPECT_EQ(rv, NS_OK) << aBytes;
  }
  return document;
}

// Gives a marker in angle brackets where there is no text to return, so one string comparison in a
// test covers the absent, empty and unconvertible cases too.
std::string TextOf(ovIXmlDocument* aDocument, const std::string& aName) {
  nsCOMPtr<nsIVariant> value;
  if (NS_FAILED(aDocument->GetProperty(nsCString(aName), getter_AddRefs(value)))) return "<absent>";
  PRUint16 type = 0;
  value->GetDataType(&type);
  // Tested before the conversion, so that an empty variant is told apart from an empty string,
  // which comes back as "".
  if (type == nsIDataType::VTYPE_EMPTY) return "<empty>";
  nsCString text;
  if (NS_FAILED(value->GetAsAUTF8String(text))) return "<not text>";
  return text.Storage();
}

bool XmllintAccepts(const std::string& aBytes, std::string* aOutput) {
  // The final dash makes xmllint read the bytes from standard input, and --nonet keeps it from
  // fetching anything over the network.
  ovtest::CommandResult r = ovtest::RunCommand("xmllint --noout --nonet -", &aBytes);
  if (aOutput) *aOutput = r.output;
  return r.status == 0;
}

std::string PythonTree(const std::string& aBytes) {
  // For a root a in namespace urn:t with a child b holding x, this prints "0 {urn:t}a" and then "1
  // {urn:t}b='x'". repr escapes line breaks, which keeps each element on one line. Text that
  // follows a child's end tag is not shown.
  static const char kScript[] =
      "import sys, xml.etree.ElementTree as E\n"
      "def walk(e, d):\n"
      "    line = '%d %s' % (d, e.tag)\n"
      "    if e.text is not None: line += '=' + repr(e.text)\n"
      "    print(line)\n"
      "    for c in e: walk(c, d + 1)\n"
      "walk(E.fromstring(sys.stdin.buffer.read()), 0)\n";
  ovtest::CommandResult r = ovtest::RunCommand(std::string("/usr/bin/python3 -c ") + ovtest::Quote(kScript), &aBytes);
  // Bytes that Python can't parse raise an exception and a nonzero status, so malformed input
  // fails the test here.
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

}  // namespace xmltest
