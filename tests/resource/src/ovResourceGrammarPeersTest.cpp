// The application's grammars as standard validators read them: jing
// accepts every file, and typed documents the XML layer writes for the
// described types validate with jing and xmllint against the flattened
// copy (includes merged, "super" refs replaced by the base's content).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "nsIVariant.h"
#include "ovIXmlChildList.h"

namespace {

using corevalues::HaveProgram;
using corevalues::TempDir;

// Fixture shared by both tests. Registration runs once for the suite, while each test gets its own
// directories, manager and folder of flattened copies, so nothing written by one test is seen by
// the other.
class ResourceGrammarPeersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(restest::RegisterResourceRows(), NS_OK); }
  void SetUp() override {
    // jing is only looked up as an executable file, while xmllint is started for its version. A
    // skip in SetUp also keeps the test body from running, so a machine without these tools
    // reports a skip and not a failure.
    if (!HaveProgram("test -x /usr/bin/jing") || !HaveProgram("xmllint --version"))
      GTEST_SKIP() << "jing or xmllint missing";
    ASSERT_EQ(mDirs.NewManager(mManager), NS_OK);
  }
  // The flattened copy of a grammar of the set.
  std::string Flat(const std::string& aName) {
    // The copy keeps the grammar's file name, so different grammars never collide in mFlat and a
    // second call for the same name writes to the same path.
    const std::string out = mFlat / aName;
    // Starting at -1 makes the check below fail if the status is never filled in.
    int status = -1;
    std::string said = corevalues::Run(std::string("python3 '") + OV_SOURCE_DIR + "/tools/flatten-super' '" +
                                           mDirs.Schemas(0) + "/" + aName + "' '" + out + "' 2>&1",
                                       &status);
    // gtest's ASSERT macros need a void function, so this is an EXPECT and the path is returned
    // even when flattening failed. The tool's output, with stderr merged in, becomes the failure
    // message.
    EXPECT_EQ(status, 0) << said;
    return out;
  }
  // Takes the path of a grammar, not its name, and the document's bytes. Both validators run even
  // if the first rejects the document, so one failure shows what each of them says.
  void ExpectValid(const std::string& aGrammar, const std::string& aDocument) {
    TempDir dir;
    corevalues::WriteFile(dir / "doc.xml", aDocument);
    int status = -1;
    std::string jing = corevalues::Run("jing '" + aGrammar + "' '" + (dir / "doc.xml") + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << jing << aDocument;
    std::string lint =
        corevalues::Run("xmllint --noout --relaxng '" + aGrammar + "' '" + (dir / "doc.xml") + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << lint << aDocument;
  }
  restest::Directories mDirs;
  nsCOMPtr<ovIResourceDescManager> mManager;
  TempDir mFlat;
};

TEST_F(ResourceGrammarPeersTest, JingAcceptsEveryGrammarAndEveryFlattenedCopy) {
  size_t grammars = 0;
  for (const auto& entry : std::filesystem::directory_iterator(mDirs.Schemas(0))) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    // Counted so that the total after the loop can show the directory was really read; an empty
    // one would otherwise pass without a single check.
    ++grammars;
    int status = -1;
    // The status of this pipeline is grep's, and grep returns 1 when it prints nothing, which is
    // the good case here. So the remaining text is compared and the status is ignored.
    std::string said = corevalues::Run("jing '" + entry.path().string() + "' 2>&1 | grep -v warning", &status);
    EXPECT_EQ(said, "");
    const std::string flat = Flat(name);
    said = corevalues::Run("jing '" + flat + "' 2>&1 | grep -v warning", &status);
    EXPECT_EQ(said, "");
    // The dummy element is not expected to validate, so neither the status nor other messages
    // matter. Only the message that the schema itself did not compile counts as a failure.
    std::string lint = corevalues::Run("echo '<x/>' | xmllint --noout --relaxng '" + flat + "' - 2>&1", &status);
    EXPECT_EQ(lint.find("failed to compile"), std::string::npos) << lint;
  }
  // Adding or removing a grammar file means changing this number too.
  EXPECT_EQ(grammars, 27u);
}

nsCOMPtr<nsIVariant> Int64(PRInt64 aValue) {
  nsCOMPtr<nsIWritableVariant> v = xmltest::Create<nsIWritableVariant>("@ovelandi/core/variant;1");
  v->SetAsInt64(aValue);
  return nsCOMPtr<nsIVariant>(v.get());
}

// A failed ASSERT returns from this helper only; the calling test goes on, already marked as
// failed.
void AddChild(ovIXmlDocument* aParent, ovIXmlDocument* aChild) {
  nsCOMPtr<ovIXmlChildList> children;
  ASSERT_EQ(aParent->GetChildren(getter_AddRefs(children)), NS_OK);
  ASSERT_EQ(children->Add(aChild), NS_OK);
}

// Sets every named property; the writer needs each declared one set.
void SetAll(ovIXmlDocument* aDocument, const std::vector<std::pair<const char*, nsCOMPtr<nsIVariant>>>& aValues) {
  // Stops at the first refused property and names it; the values after it stay unset.
  for (const auto& [name, value] : aValues)
    ASSERT_EQ(aDocument->SetProperty(nsCString(name), value), NS_OK) << name;
}

// Values for the properties that the image, file and list documents share; only the id differs
// between them. Description is empty but still listed, because it has to be set.
std::vector<std::pair<const char*, nsCOMPtr<nsIVariant>>> ResourceValues(const char* aId) {
  return {{"Id", xmltest::Text(aId)},
          {"OwnerId", xmltest::Text("ovelandi:1")},
          {"Created", xmltest::Text("2026-12-27T03:00:00Z")},
          {"Modified", xmltest::Text("2026-12-27T03:00:01Z")},
          {"Name", xmltest::Text("lake.jpg")},
          {"ParentId", xmltest::Text("ovelandi:1:2:1")},
          {"Version", Int64(0)},
          {"Description", xmltest::Text("")},
          {"Creator", xmltest::Text("ann")}};
}

std::vector<std::pair<const char*, nsCOMPtr<nsIVariant>>> FileValues() {
  return {{"Hash", xmltest::Text("c2hhMQ==")},      {"Size", Int64(1234567)},
          {"MimeType", xmltest::Text("image/jpeg")}, {"OriginalExtension", xmltest::Text("jpg")},
          {"OriginMimeType", xmltest::Text("")},     {"OriginURI", xmltest::Text("http://example.org/a")}};
}

TEST_F(ResourceGrammarPeersTest, TypedDocumentsOfTheDescribedTypesValidate) {
  // A derived type: its own and its bases' properties, in schema order,
  // whatever order they were set in.
  nsCOMPtr<ovIXmlDocument> image = xmltest::NewDocument(OV_RESOURCE_NS, "Image");
  ASSERT_TRUE(image);
  // Set from the most derived properties to the most basic, the reverse of the order expected in
  // the output. A writer that kept the order of setting would put Width before Hash and Hash
  // before Id, and fail the comparisons below.
  SetAll(image, {{"Width", xmltest::Int32(640)}, {"Height", xmltest::Int32(480)}, {"Thumbnail", xmltest::Text("AAEC")}});
  SetAll(image, FileValues());
  SetAll(image, ResourceValues("ovelandi:1:2:3"));
  // The same name is accepted further down on File_Metadata, so the refusal comes from the type
  // and not from the property's name or value.
  EXPECT_TRUE(NS_FAILED(image->SetProperty(nsCString("ReceiveStatus"), xmltest::Int32(1))))
      << "a metadata property is not the resource's";
  const std::string imageBytes = xmltest::Compact(image);
  EXPECT_LT(imageBytes.find("<Id>"), imageBytes.find("<Hash>"));
  EXPECT_LT(imageBytes.find("<Hash>"), imageBytes.find("<Width>"));
  ExpectValid(Flat("Image.rng"), imageBytes);

  // A file with its torrent description as a child.
  nsCOMPtr<ovIXmlDocument> file = xmltest::NewDocument(OV_RESOURCE_NS, "File");
  nsCOMPtr<ovIXmlDocument> torrent = xmltest::NewDocument(OV_RESOURCE_NS, "TorrentInfo");
  nsCOMPtr<ovIXmlDocument> part = xmltest::NewDocument(OV_RESOURCE_NS, "TorrentFileInfo");
  ASSERT_TRUE(file && torrent && part);
  SetAll(file, ResourceValues("ovelandi:1:2:4"));
  SetAll(file, FileValues());
  // Binary values of whole 3-byte groups: the writer leaves out base64 padding.
  SetAll(torrent, {{"InfoHash", xmltest::Text("c2hhMTIz")}, {"ChunkHashes", xmltest::Text("c2hhMTIz")},
                   {"ChunkSize", Int64(262144)}, {"TrackerURL", xmltest::Text("")}});
  // FileHash has eight base64 characters and no padding: two groups of four, which is 6 bytes.
  SetAll(part, {{"FileHash", xmltest::Text("c2hhMTIz")}, {"FileSize", Int64(5)}, {"PathInfix", xmltest::Text("")}});
  AddChild(torrent, part);
  AddChild(file, torrent);
  ExpectValid(Flat("File.rng"), xmltest::Compact(file));

  // A list type with its items in order.
  nsCOMPtr<ovIXmlDocument> list = xmltest::NewDocument(OV_RESOURCE_NS, "FileList");
  ASSERT_TRUE(list);
  SetAll(list, ResourceValues("ovelandi:0:0:9"));
  // Deliberately not in sorted order: a writer that sorted the items would put 2 ahead of 3.
  for (const char* item : {"ovelandi:1", "ovelandi:3", "ovelandi:2"})
    ASSERT_EQ(list->AppendValue(nsCString("Item"), xmltest::Text(item)), NS_OK);
  const std::string listBytes = xmltest::Compact(list);
  // Compares the last two items because "ovelandi:1" also occurs in OwnerId and ParentId, so a
  // search for it could hit those instead of the item.
  EXPECT_LT(listBytes.find("ovelandi:3"), listBytes.find("ovelandi:2"));
  ExpectValid(Flat("FileList.rng"), listBytes);

  // Metadata types are of the metadata namespace, with their bases' properties.
  nsCOMPtr<ovIXmlDocument> metadata = xmltest::NewDocument(OV_RESOURCE_METADATA_NS, "File_Metadata");
  ASSERT_TRUE(metadata);
  ASSERT_EQ(metadata->SetProperty(nsCString("ReceiveStatus"), xmltest::Int32(2048)), NS_OK);
  ASSERT_EQ(metadata->SetProperty(nsCString("New"), xmltest::Int32(1)), NS_OK);
  ASSERT_EQ(metadata->AppendValue(nsCString("SharedBy"), xmltest::Text("ovelandi:7")), NS_OK);

  // A query with a condition and a nested or-condition.
  nsCOMPtr<ovIXmlDocument> query = xmltest::NewDocument(OV_RESOURCE_NS, "Query");
  ASSERT_TRUE(query);
  ASSERT_EQ(query->SetProperty(nsCString("ItemNamespace"), xmltest::Text(OV_RESOURCE_NS)), NS_OK);
  ASSERT_EQ(query->SetProperty(nsCString("ItemName"), xmltest::Text("File")), NS_OK);
  // Builds one complete condition. It returns a value, so the checks inside are EXPECTs. The value
  // is passed as text whatever the property, as with "3" for Size below.
  auto condition = [](const char* aName, const char* aValue) {
    nsCOMPtr<ovIXmlDocument> c = xmltest::NewDocument(OV_RESOURCE_NS, "QueryCondition");
    EXPECT_EQ(c->SetProperty(nsCString("Name"), xmltest::Text(aName)), NS_OK);
    EXPECT_EQ(c->SetProperty(nsCString("Operator"), xmltest::Int32(1)), NS_OK);
    EXPECT_EQ(c->SetProperty(nsCString("Namespace"), xmltest::Text(OV_RESOURCE_NS)), NS_OK);
    EXPECT_EQ(c->SetProperty(nsCString("Value"), xmltest::Text(aValue)), NS_OK);
    return c;
  };
  // After C++ unescaping the value is a, two backslashes, b, backslash, percent, c, backslash,
  // underscore, d. The returned pointer is a temporary that holds the condition until AddChild has
  // finished.
  AddChild(query, condition("Name", "a\\\\b\\%c\\_d"));
  nsCOMPtr<ovIXmlDocument> orCondition = xmltest::NewDocument(OV_RESOURCE_NS, "QueryOrCondition");
  nsCOMPtr<ovIXmlDocument> clause1 = xmltest::NewDocument(OV_RESOURCE_NS, "Clause1");
  nsCOMPtr<ovIXmlDocument> clause2 = xmltest::NewDocument(OV_RESOURCE_NS, "Clause2");
  ASSERT_TRUE(orCondition && clause1 && clause2);
  // Each alternative sits in its own clause element, and the or-condition then joins the query as
  // a sibling of the plain condition on Name.
  AddChild(clause1, condition("Hash", "x"));
  AddChild(clause2, condition("Size", "3"));
  AddChild(orCondition, clause1);
  AddChild(orCondition, clause2);
  AddChild(query, orCondition);
  const std::string queryBytes = xmltest::Compact(query);
  ExpectValid(Flat("Query.rng"), queryBytes);
}

}  // namespace
