// End to end: the corpus grammars loaded from a temporary extension schema
// directory, the schema cache answering their namespaces with the proxy
// schemas, typed documents of those namespaces written, read back to the
// same bytes, and checked by jing and xmllint, which also accept the
// grammars themselves (a grammar with a "super" base through the flattened
// copy that tools/flatten-super writes).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "RelaxNgTestSupport.h"
#include "XmlTestSupport.h"
#include "nsIStorageStream.h"
#include "nsIURI.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "ovIProxySchemaService.h"
#include "ovIXmlChildList.h"
#include "ovIXmlSchemaCache.h"

namespace {

using namespace rngtest;
using corevalues::HaveProgram;

using corevalues::TempDir;

// Both must equal the namespaces the corpus grammars declare, since schemas are looked up and
// documents are created by these strings.
constexpr char kPacketNs[] = "urn:Ovelandi:Test.Packet";
constexpr char kResourceNs[] = "urn:Ovelandi:Test.Resource";

// Prepares and loads the grammar directory once for the whole suite. The tests share it and only
// read from it; whatever they write goes into a TempDir of their own.
class RelaxNgPeersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(RegisterRelaxNgRows(), NS_OK);
    sSchemas = new TempDir();
    // Schema() builds its paths from the same "schemas" name, so the two have to change together.
    std::filesystem::path dir = std::filesystem::path(sSchemas->Path()) / "schemas";
    std::filesystem::create_directories(dir);
    // The iterator does not descend and copy_file throws on a directory, so the corpus has to stay
    // a flat set of files.
    for (const auto& entry : std::filesystem::directory_iterator(OV_RELAXNG_CORPUS))
      std::filesystem::copy_file(entry.path(), dir / entry.path().filename());
    // Loader and grammar are released at the end of each turn. The tests therefore depend on what
    // loading leaves behind in the schema cache, not on objects kept here.
    for (const char* name : {"common.rng", "packet.rng", "resource.rng"}) {
      nsCOMPtr<ovIRelaxNgLoader> loader = xmltest::Create<ovIRelaxNgLoader>(OV_RELAXNGLOADER_CONTRACTID);
      nsCOMPtr<nsIURI> uri;
      ASSERT_EQ(NS_NewURI(getter_AddRefs(uri), nsCString(("file://" + (dir / name).string()).c_str())), NS_OK);
      nsCOMPtr<ovIRelaxNgGrammar> grammar;
      ASSERT_EQ(loader->Load(uri, getter_AddRefs(grammar)), NS_OK) << name;
    }
  }
  static void TearDownTestSuite() {
    // Deleting null does nothing, so this also works when registration failed and the directory
    // was never made.
    delete sSchemas;
    sSchemas = nullptr;
  }
  // Dereferences sSchemas, so it may be called only between set-up and tear-down of the suite.
  static std::string Schema(const char* aName) { return sSchemas->Path() + "/schemas/" + aName; }
  static TempDir* sSchemas;
};

TempDir* RelaxNgPeersTest::sSchemas = nullptr;

// Returns void because the ASSERT macros need that. A failure here is recorded but ends only this
// helper; the calling test goes on.
void AddChild(ovIXmlDocument* aParent, ovIXmlDocument* aChild) {
  nsCOMPtr<ovIXmlChildList> children;
  ASSERT_EQ(aParent->GetChildren(getter_AddRefs(children)), NS_OK);
  ASSERT_EQ(children->Add(aChild), NS_OK);
}

// Carries the number as an unsigned 32-bit variant rather than as text. The returned pointer takes
// its own reference, so the value outlives the local v.
nsCOMPtr<nsIVariant> Uint32(PRUint32 aValue) {
  nsCOMPtr<nsIWritableVariant> v = xmltest::Create<nsIWritableVariant>("@ovelandi/core/variant;1");
  v->SetAsUint32(aValue);
  return nsCOMPtr<nsIVariant>(v.get());
}

nsCOMPtr<nsIVariant> Bool(bool aValue) {
  nsCOMPtr<nsIWritableVariant> v = xmltest::Create<nsIWritableVariant>("@ovelandi/core/variant;1");
  v->SetAsBool(aValue);
  return nsCOMPtr<nsIVariant>(v.get());
}

// jing and xmllint over a document; their output on failure.
void ExpectValid(const std::string& aGrammar, const std::string& aDocument) {
  // A fresh directory for each call, so the fixed name doc.xml cannot collide between documents.
  TempDir dir;
  corevalues::WriteFile(dir / "doc.xml", aDocument);
  int status = -1;
  // Standard error is folded into the captured text so that the validator's message reaches the
  // failure report. The single quotes keep spaces in paths intact, but a path must not contain a
  // single quote itself.
  std::string jing = corevalues::Run("jing '" + aGrammar + "' '" + (dir / "doc.xml") + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << jing << aDocument;
  // Reuses status, which is why jing's result is checked before this run. That check is an EXPECT,
  // so xmllint still gives its verdict when jing refuses.
  std::string lint = corevalues::Run("xmllint --noout --relaxng '" + aGrammar + "' '" + (dir / "doc.xml") + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << lint << aDocument;
}

TEST_F(RelaxNgPeersTest, CacheAnswersEachNamespaceWithItsProxySchema) {
  nsCOMPtr<ovIProxySchemaService> service = do_GetService(OV_PROXYSCHEMASERVICE_CONTRACTID);
  for (const char* ns : {kPacketNs, kResourceNs}) {
    SCOPED_TRACE(ns);
    nsCOMPtr<nsISchema> proxy;
    ASSERT_EQ(service->GetSchema(nsCString(ns), getter_AddRefs(proxy)), NS_OK);
    // Compares pointers: the cache has to hand out the very object the service returns, and an
    // equal copy would fail.
    EXPECT_EQ(CachedSchema(ns), proxy);
  }
}

TEST_F(RelaxNgPeersTest, GrammarsAreAcceptedByJingAndXmllint) {
  // After a semicolon the shell reports the status of the last command, so test -x decides here,
  // whatever jing returns for /dev/null.
  if (!HaveProgram("jing /dev/null; test -x /usr/bin/jing") || !HaveProgram("xmllint --version"))
    GTEST_SKIP() << "jing or xmllint missing";
  TempDir dir;
  std::string flat = dir / "resource.flat.rng";
  int status = -1;
  // The first literal is wrapped in std::string so that + joins text; two plain literals cannot be
  // added.
  corevalues::Run(std::string("python3 '") + OV_SOURCE_DIR + "/tools/flatten-super' '" + Schema("resource.rng") + "' '" + flat + "'",
      &status);
  // Fatal, because the loop below reads the flattened file.
  ASSERT_EQ(status, 0);
  // The grammars with a start; common.rng is read through packet.rng.
  for (const std::string& grammar : {Schema("packet.rng"), flat}) {
    SCOPED_TRACE(grammar);
    // Given a schema and no document, jing checks the schema alone.
    corevalues::Run("jing '" + grammar + "' >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    // xmllint compiles the grammar before it reads the (empty) document.
    std::string lint = corevalues::Run("echo '<x/>' | xmllint --noout --relaxng '" + grammar + "' - 2>&1", &status);
    // Only the message is judged: the exit status would also be non-zero for a document that
    // merely does not match the grammar.
    EXPECT_EQ(lint.find("failed to compile"), std::string::npos) << lint;
  }
}

TEST_F(RelaxNgPeersTest, TypedDocumentsRoundTripAndValidate) {
  nsCOMPtr<ovIXmlDocument> packet = xmltest::NewDocument(kPacketNs, "Packet");
  ASSERT_TRUE(packet);
  ASSERT_EQ(packet->SetProperty(nsCString("Id"), xmltest::Text("p-1")), NS_OK);
  ASSERT_EQ(packet->SetProperty(nsCString("Size"), Uint32(42)), NS_OK);
  ASSERT_EQ(packet->SetProperty(nsCString("Urgent"), Bool(true)), NS_OK);
  ASSERT_EQ(packet->SetProperty(nsCString("Label"), xmltest::Text("first")), NS_OK);
  // Tag repeats, so its values are appended one by one instead of set.
  ASSERT_EQ(packet->AppendValue(nsCString("Tag"), xmltest::Text("a")), NS_OK);
  ASSERT_EQ(packet->AppendValue(nsCString("Tag"), xmltest::Text("b")), NS_OK);
  // An element not declared is refused.
  EXPECT_TRUE(NS_FAILED(packet->SetProperty(nsCString("Undeclared"), xmltest::Text("x"))));

  // Value is one declaration at an optional and at a oneOrMore position.
  nsCOMPtr<ovIXmlDocument> single = xmltest::NewDocument(kPacketNs, "Single");
  nsCOMPtr<ovIXmlDocument> multi = xmltest::NewDocument(kPacketNs, "Multi");
  ASSERT_EQ(single->SetProperty(nsCString("Value"), xmltest::Int32(7)), NS_OK);
  // The same Value that Single takes through SetProperty is refused here, because at a repeating
  // position it has to be appended.
  EXPECT_TRUE(NS_FAILED(multi->SetProperty(nsCString("Value"), xmltest::Int32(1))));
  for (PRInt32 v : {1, 2, 3}) ASSERT_EQ(multi->AppendValue(nsCString("Value"), xmltest::Int32(v)), NS_OK);
  PRUint32 count = 0;
  EXPECT_EQ(multi->GetValueCount(nsCString("Value"), &count), NS_OK);
  // Three and not four: the refused SetProperty above must have left no value behind.
  EXPECT_EQ(count, 3u);
  AddChild(packet, single);
  AddChild(packet, multi);

  const std::string bytes = xmltest::Compact(packet);
  // Schema order, whatever order the values were set in.
  EXPECT_LT(bytes.find("<Id>"), bytes.find("<Size>"));
  EXPECT_LT(bytes.find("<Label>"), bytes.find("<Tag>"));
  EXPECT_LT(bytes.find("<Single>"), bytes.find("<Multi>"));
  nsresult rv = NS_OK;
  nsCOMPtr<ovIXmlDocument> back = xmltest::Parsed(bytes, &rv);
  ASSERT_EQ(rv, NS_OK);
  // Writing the parsed document again must give identical text, which covers values, order and
  // layout in one comparison.
  EXPECT_EQ(xmltest::Compact(back), bytes);

  // A document of the grammar with a "super" base: the base's elements first.
  nsCOMPtr<ovIXmlDocument> photo = xmltest::NewDocument(kResourceNs, "Photo");
  ASSERT_EQ(photo->SetProperty(nsCString("Caption"), xmltest::Text("Lake")), NS_OK);
  ASSERT_EQ(photo->SetProperty(nsCString("Width"), xmltest::Int32(640)), NS_OK);
  ASSERT_EQ(photo->SetProperty(nsCString("Owner"), xmltest::Text("ann")), NS_OK);
  ASSERT_EQ(photo->SetProperty(nsCString("Title"), xmltest::Text("A lake")), NS_OK);
  const std::string photoBytes = xmltest::Compact(photo);
  // Title was set last and Width second, so this holds only if the writer orders by schema and not
  // by time of setting.
  EXPECT_LT(photoBytes.find("<Title>"), photoBytes.find("<Width>"));
  nsCOMPtr<ovIXmlDocument> photoBack = xmltest::Parsed(photoBytes, &rv);
  ASSERT_EQ(rv, NS_OK);
  EXPECT_EQ(xmltest::Compact(photoBack), photoBytes);

  // Placed after the round trips so that they run even on a machine without the validators; the
  // skip leaves out only the outside checks.
  if (!HaveProgram("test -x /usr/bin/jing") || !HaveProgram("xmllint --version"))
    GTEST_SKIP() << "jing or xmllint missing";
  ExpectValid(Schema("packet.rng"), bytes);
  TempDir dir;
  int status = -1;
  corevalues::Run(std::string("python3 '") + OV_SOURCE_DIR + "/tools/flatten-super' '" + Schema("resource.rng") + "' '" +
          (dir / "flat.rng") + "'",
      &status);
  ASSERT_EQ(status, 0);
  ExpectValid(dir / "flat.rng", photoBytes);
}

TEST_F(RelaxNgPeersTest, ReferenceLoopsJingRefusesTheLoaderRefusesToo) {
  // Needed for the result to mean anything: without jing the shell would fail too, and its
  // non-zero status would pass for a refusal.
  if (!HaveProgram("test -x /usr/bin/jing")) GTEST_SKIP() << "jing missing";
  // A define that refers to itself, two that refer to each other, and one that comes back through
  // oneOrMore. In none of them does an element stand between a name and its return, which is what
  // RELAX NG requires of recursion.
  const std::vector<std::string> loops = {
      "<define name=\"a\"><ref name=\"a\"/></define>",
      "<define name=\"a\"><ref name=\"b\"/></define><define name=\"b\"><ref name=\"a\"/></define>",
      "<define name=\"a\"><oneOrMore><ref name=\"a\"/></oneOrMore></define>",
  };
  int n = 0;
  for (const std::string& loop : loops) {
    SCOPED_TRACE(loop);
    // Numbered from 1, so each loop has its own namespace and the cache lookup below cannot be
    // answered by another case.
    const std::string ns = "urn:t:peer-loop:" + std::to_string(++n);
    std::string text = "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\" ns=\"" + ns +
                       "\"><start><element name=\"r\"><ref name=\"a\"/></element></start>" + loop + "</grammar>";
    TempDir dir;
    corevalues::WriteFile(dir / "loop.rng", text);
    int status = -1;
    corevalues::Run("jing '" + (dir / "loop.rng") + "' >/dev/null 2>&1", &status);
    EXPECT_NE(status, 0) << "jing accepted the loop";
    EXPECT_TRUE(NS_FAILED(LoadText(text)));
    // A refused grammar must not leave a schema in the cache either.
    EXPECT_FALSE(CachedSchema(ns));
  }
}


// xs:base64Binary needs the '=' fill: a binary value of every remainder
// is written with it, accepted by jing and xmllint and read back to the
// same bytes; a stored text without the fill still reads.
TEST_F(RelaxNgPeersTest, BinaryValuesAreWrittenAsBase64BinaryWithTheFill) {
  // The grammar and the expected documents below spell this namespace out again, so all of them
  // have to change together.
  constexpr char kBlobNs[] = "urn:Ovelandi:Test.Blob";
  TempDir dir;
  const std::string grammar =
      "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\" ns=\"urn:Ovelandi:Test.Blob\" "
      "datatypeLibrary=\"http://www.w3.org/2001/XMLSchema-datatypes\"><start><element name=\"Blob\">"
      "<element name=\"Data\"><data type=\"base64Binary\"/></element></element></start></grammar>";
  ASSERT_EQ(LoadFiles(dir, {{"blob.rng", grammar}}, "blob.rng"), NS_OK);
  // Kept as a flag instead of a skip, so the byte comparisons run without the validators.
  const bool peers = HaveProgram("test -x /usr/bin/jing") && HaveProgram("xmllint --version");

  // Lengths 1, 2, 3, 4, 5 and 64 leave remainders 1, 2, 0, 1, 2 and 1 when divided by 3. The fifth
  // needs its explicit length, as it starts with a zero byte that would end a plain C string. In
  // the last, 63 bytes give 84 slashes and the remaining 0xff gives "/w==", 88 characters in all,
  // expected without a line break.
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
      {std::string("\x00\xff\xfe\x01\x02", 5), "AP/+AQI="}, {std::string(64, '\xff'), std::string(84, '/') + "/w=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    nsCOMPtr<ovIXmlDocument> blob = xmltest::NewDocument(kBlobNs, "Blob");
    nsCOMPtr<nsIWritableVariant> value = xmltest::Create<nsIWritableVariant>("@ovelandi/core/variant;1");
    ASSERT_EQ(value->SetAsInterface(NS_GET_IID(nsIStorageStream), corevalues::StorageOf(c.bytes)), NS_OK);
    ASSERT_EQ(blob->SetProperty(nsCString("Data"), value), NS_OK);
    const std::string bytes = xmltest::Compact(blob);
    EXPECT_EQ(bytes, "<Blob xmlns=\"urn:Ovelandi:Test.Blob\"><Data>" + c.text + "</Data></Blob>\n");
    if (peers) ExpectValid(dir / "blob.rng", bytes);

    // Read back with the fill and, as older documents were stored, without.
    std::string bare = c.text;
    // "YQ==" becomes "YQ". For "YWJj" nothing is removed, so both turns of the loop below read the
    // same document.
    bare.erase(std::remove(bare.begin(), bare.end(), '='), bare.end());
    const std::string unfilled = "<Blob xmlns=\"urn:Ovelandi:Test.Blob\"><Data>" + bare + "</Data></Blob>\n";
    for (const std::string& stored : {bytes, unfilled}) {
      nsresult rv = NS_OK;
      nsCOMPtr<nsIVariant> read;
      nsCOMPtr<ovIXmlDocument> back = xmltest::Parsed(stored, &rv);
      ASSERT_EQ(rv, NS_OK) << stored;
      ASSERT_EQ(back->GetProperty(nsCString("Data"), getter_AddRefs(read)), NS_OK);
      nsCOMPtr<nsISupports> content;
      ASSERT_EQ(read->GetAsISupports(getter_AddRefs(content)), NS_OK);
      nsCOMPtr<nsIStorageStream> storage = do_QueryInterface(content);
      EXPECT_EQ(corevalues::StorageBytes(storage), c.bytes) << stored;
      // Compared with the filled bytes, not with stored, so the unfilled input has to gain its
      // fill when written again.
      EXPECT_EQ(xmltest::Compact(back), bytes) << "written again with the fill";
    }
  }
}

}  // namespace
