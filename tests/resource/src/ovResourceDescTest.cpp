// The description manager over the application's grammar set and over
// small grammars a case writes into the application or an extension
// directory: what is described, what is skipped and logged, the links
// between descriptions, property lookups and the adapter chain.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RelaxNgTestSupport.h"
#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIFactory.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"
#include "nsXPCOM.h"
#include "nsServiceManagerUtils.h"
#include "ovIResourceAdapter.h"
#include "ovIXmlSchemaUtils.h"
#include "ovResourceErrors.h"

namespace {

using restest::Desc;
using restest::Directories;
using restest::ResourceGrammar;
using restest::TypeNameOf;

// The fixture has no members. Each case makes its own Directories and its own manager from them,
// so the grammar files one case writes are not seen by the manager of the next; only the component
// registration is shared through the fixture.
class ResourceDescTest : public ::testing::Test {
 protected:
  // Runs once before the first case, since the manager, the adapters and the string objects below
  // are all reached through XPCOM. ASSERT_EQ needs a function returning void, and comparing with
  // NS_OK also turns down other success codes.
  static void SetUpTestSuite() { ASSERT_EQ(restest::RegisterResourceRows(), NS_OK); }
};

// Drains the enumerator and gives the type names in its order. A null enumerator gives an empty
// vector, and an enumerator passed in is used up afterwards, so it can be read only once.
std::vector<std::string> Names(nsISimpleEnumerator* aEnumerator) {
  std::vector<std::string> names;
  PRBool more = PR_FALSE;
  // The order of the three tests matters: the pointer is checked before it is called, and more is
  // read only after HasMoreElements has succeeded and so has written it.
  while (aEnumerator && NS_SUCCEEDED(aEnumerator->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    aEnumerator->GetNext(getter_AddRefs(next));
    // An element that is no ovIResourceDesc leaves desc null, but an entry is still added for it,
    // so the vector has as many entries as the enumerator had elements.
    nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(next);
    names.push_back(TypeNameOf(desc));
  }
  return names;
}

// Takes the getter as a pointer to member so one helper serves title, icon, description and
// metadata name; the call through it is still a virtual one. A failure is recorded without ending
// the case, and the text is then whatever the getter left.
std::string Text(ovIResourceDesc* aDesc, nsresult (ovIResourceDesc::*aGetter)(nsACString&)) {
  nsCString text;
  EXPECT_EQ((aDesc->*aGetter)(text), NS_OK);
  // The std::string is a copy, so it stays valid after the local nsCString is destroyed.
  return text.get();
}

// Follows one link of a description. NS_OK is expected even where there is no link: the rule in
// these cases is that a missing base, item or list is null with success, and an error code means
// the link could not be worked out. The returned pointer owns a reference, which keeps the linked
// description alive until the end of the expression it is used in.
nsCOMPtr<ovIResourceDesc> Linked(ovIResourceDesc* aDesc, nsresult (ovIResourceDesc::*aGetter)(ovIResourceDesc**)) {
  nsCOMPtr<ovIResourceDesc> linked;
  EXPECT_EQ((aDesc->*aGetter)(getter_AddRefs(linked)), NS_OK);
  return linked;
}

// The grammar set: every type with its base, metadata, item type and title.
TEST_F(ResourceDescTest, TheApplicationsGrammarsDescribeEveryTypeWithoutAnErrorLine) {
  // Without arguments there is no extension directory, so what is described comes from the
  // application's own set.
  Directories dirs;
  nsCOMPtr<ovIResourceDescManager> manager;
  // The manager has to exist before the log is read: the two checks below look for lines about
  // files under the application's path and would say nothing before a load.
  ASSERT_EQ(dirs.NewManager(manager), NS_OK);
  EXPECT_TRUE(xmltest::Logged("resource", dirs.AppPath()).empty()) << "a grammar of the set did not load";
  EXPECT_TRUE(xmltest::Logged("xml", dirs.AppPath()).empty()) << "the loader refused a grammar of the set";

  // An empty string in a column means that there is none: a null link for base and item, an empty
  // name and a null type for metadata.
  struct Row {
    const char* type;
    const char* base;
    const char* metadata;
    const char* item;
    const char* title;
  };
  // Two links are easily mixed up here: base is the type extended, item is what a list holds.
  // FileList has base List and item File, so it inherits from List and not from File.
  // FileLocalInfo_Metadata has neither link, yet it is described, because it has a title.
  const Row kRows[] = {
      {"Resource", "", "Resource_Metadata", "", "Resource"},
      {"Signature", "Resource", "Signature_Metadata", "", "Signature"},
      {"List", "Resource", "", "Resource", "List"},
      {"File", "Resource", "File_Metadata", "", "File"},
      {"Image", "File", "Image_Metadata", "", "Image"},
      {"Audio", "File", "Audio_Metadata", "", "Audio"},
      {"Video", "File", "Video_Metadata", "", "Video"},
      {"Text", "File", "Text_Metadata", "", "Text"},
      {"FileList", "List", "FileList_Metadata", "File", "File List"},
      {"Torrent", "List", "", "File", "Torrent"},
      {"Peer", "Resource", "Peer_Metadata", "", "Peer"},
      {"PeerList", "List", "PeerList_Metadata", "Peer", "Peer List"},
      {"Packet", "Resource", "Packet_Metadata", "", "Packet"},
      {"Message", "Resource", "Message_Metadata", "", "Message"},
      {"ChatEvent", "Resource", "ChatEvent_Metadata", "", "Chat Event"},
      {"FileLocalInfo_Metadata", "", "", "", "File Local Info"},
      {"ExternalStorageUpload", "Resource", "", "", "External Storage Upload"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.type);
    nsCOMPtr<ovIResourceDesc> desc = Desc(manager, row.type);
    // Ends the whole case rather than only this row, because the lines below call through desc.
    ASSERT_TRUE(desc);
    EXPECT_EQ(TypeNameOf(Linked(desc, &ovIResourceDesc::GetBaseDesc)), row.base);
    EXPECT_EQ(Text(desc, &ovIResourceDesc::GetMetadataName), row.metadata);
    nsCOMPtr<nsISchemaComplexType> metadataType;
    ASSERT_EQ(desc->GetMetadataType(getter_AddRefs(metadataType)), NS_OK);
    // The type must be there exactly when the name is. For Image the first character is not the
    // terminator, so a type is expected; for List the string is empty, so null is expected, though
    // GetMetadataType answers NS_OK for both.
    EXPECT_EQ(metadataType != nullptr, *row.metadata != '\0');
    EXPECT_EQ(TypeNameOf(Linked(desc, &ovIResourceDesc::GetItemDesc)), row.item);
    EXPECT_EQ(Text(desc, &ovIResourceDesc::GetTitle), row.title);
  }
  // Plain types have no title, so no description.
  for (const char* plain : {"Query", "QueryCondition", "QueryOrCondition", "Clause1", "Source", "TorrentInfo",
                            "TorrentFileInfo", "BitTorrentStats", "Http", "Attachments", "ExternalSource"}) {
    // Declared inside the loop, so the check that it is null concerns this name's lookup alone.
    nsCOMPtr<ovIResourceDesc> desc;
    EXPECT_EQ(manager->GetDescription(nsCString(plain), getter_AddRefs(desc)), NS_ERROR_NOT_AVAILABLE) << plain;
    EXPECT_FALSE(desc);
  }
}

// Properties and their annotations are found along the base chain, the
// metadata's along the metadata type's chain.
TEST_F(ResourceDescTest, PropertyElementsAndAnnotationsComeFromTheWholeChain) {
  Directories dirs;
  nsCOMPtr<ovIResourceDescManager> manager;
  ASSERT_EQ(dirs.NewManager(manager), NS_OK);
  // Image is two steps below Resource (Image, File, Resource), so a lookup on it can have to
  // climb.
  nsCOMPtr<ovIResourceDesc> image = Desc(manager, "Image");
  ASSERT_TRUE(image);
  // The metadata flag picks which of the two lookups a row uses; both take the same name and the
  // same output pointer.
  struct Row {
    const char* name;
    bool metadata;
    nsresult result;
  };
  // Width is listed twice on purpose. It is a property of the resource and not of its metadata, so
  // the last row would fail if a metadata lookup fell back to the resource's own type.
  const Row kRows[] = {{"Id", false, NS_OK},          {"Hash", false, NS_OK},
                       {"Width", false, NS_OK},       {"Nothing", false, NS_ERROR_NOT_AVAILABLE},
                       {"New", true, NS_OK},          {"ReceiveStatus", true, NS_OK},
                       {"Width", true, NS_ERROR_NOT_AVAILABLE}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.name) + (row.metadata ? " (metadata)" : ""));
    nsCOMPtr<nsISchemaElement> element;
    nsresult rv = row.metadata ? image->GetMetadataPropertyElement(nsCString(row.name), getter_AddRefs(element))
                               : image->GetPropertyElement(nsCString(row.name), getter_AddRefs(element));
    EXPECT_EQ(rv, row.result);
    // For the rows that expect a failure there is no element to look at, so they stop after the
    // result code.
    if (NS_FAILED(row.result)) continue;
    ASSERT_TRUE(element);
    nsString name;
    element->GetName(name);
    // Reading the name back shows that the element found is the one asked for and not just some
    // element of the chain. Schema names are UTF-16, hence the conversion.
    EXPECT_EQ(std::string(NS_ConvertUTF16toUTF8(name).get()), row.name);
  }
  nsCString index;
  // Annotations are addressed by property, namespace and annotation name, and their value is text:
  // the string true, not a boolean.
  EXPECT_EQ(image->GetPropertyAnnotation(nsCString("Hash"), nsCString(OV_SCHEMA_EXTENSIONS_NS), nsCString("index"),
                                         index),
            NS_OK);
  EXPECT_STREQ(index.get(), "true");
  // Width was found as a property above, so this result is about the annotation: a property that
  // exists without the annotation gives the same code as a property that does not exist.
  EXPECT_EQ(image->GetPropertyAnnotation(nsCString("Width"), nsCString(OV_SCHEMA_EXTENSIONS_NS), nsCString("index"),
                                         index),
            NS_ERROR_NOT_AVAILABLE);
  // This type is asked directly, as a description of its own, so its properties go through
  // GetPropertyAnnotation and not through the metadata lookup.
  nsCOMPtr<ovIResourceDesc> local = Desc(manager, "FileLocalInfo_Metadata");
  ASSERT_TRUE(local);
  for (const char* indexed : {"Hash", "LocalPath"}) {
    EXPECT_EQ(local->GetPropertyAnnotation(nsCString(indexed), nsCString(OV_SCHEMA_EXTENSIONS_NS),
                                           nsCString("index"), index),
              NS_OK)
        << indexed;
    EXPECT_STREQ(index.get(), "true");
  }
}

// Descent, derived descriptions, and the list type of an item type.
// A description keeps an index of its own: searches, bindings and walks
// over it answer what walking the model it forwards to answers.
TEST_F(ResourceDescTest, ADescriptionAnswersAsTheWalkOverItsModel) {
  Directories dirs;
  nsCOMPtr<ovIResourceDescManager> manager;
  ASSERT_EQ(dirs.NewManager(manager), NS_OK);
  // Besides names of real properties the list holds one that Image lacks and the empty name, so
  // failed searches are compared as well as successful ones.
  const std::vector<std::string> names = {"Id", "Hash", "Width", "Name", "Item", "Created", "Nothing", ""};
  for (const char* type : {"Video", "Image", "FileList", "File", "FileLocalInfo_Metadata"}) {
    SCOPED_TRACE(type);
    nsCOMPtr<ovIResourceDesc> desc = Desc(manager, type);
    ASSERT_TRUE(desc);
    nsString ns;
    ASSERT_EQ(desc->GetTargetNamespace(ns), NS_OK);
    const std::string space = NS_ConvertUTF16toUTF8(ns).Storage();
    // Wrapping the same description lets TypeAnswers put the same questions twice, once by way of
    // the wrapper and once directly. All answers come back as one text, so a single comparison
    // covers searches, bindings and walks. The nsCOMPtr takes the first reference to the new
    // object and frees it at the end of the round.
    nsCOMPtr<nsISchemaComplexType> walked = new rngtest::Unindexed(desc);
    const std::string expected = rngtest::TypeAnswers(walked, space, names);
    EXPECT_EQ(rngtest::TypeAnswers(desc, space, names), expected);
    // Equality alone would also hold for two texts that both stopped early. These two lines make
    // sure that the reference text reaches the end of its walk and has the Id key; the newline
    // after Id keeps a longer key that starts the same from matching.
    EXPECT_NE(expected.find("walk end 00000000"), std::string::npos) << expected;
    EXPECT_NE(expected.find("key Id\n"), std::string::npos) << expected;
  }
}

TEST_F(ResourceDescTest, LinksBetweenDescriptions) {
  Directories dirs;
  nsCOMPtr<ovIResourceDescManager> manager;
  ASSERT_EQ(dirs.NewManager(manager), NS_OK);
  // Read a row as: type descends from ancestor. The order counts, since Image descends from File
  // and File does not descend from Image.
  struct Descent {
    const char* type;
    const char* ancestor;
    bool descends;
  };
  for (const Descent& d : {Descent{"Image", "Resource", true}, Descent{"Image", "File", true},
                           Descent{"Image", "Image", true}, Descent{"File", "Image", false},
                           Descent{"FileList", "File", false}, Descent{"FileLocalInfo_Metadata", "Resource", false}}) {
    PRBool descends = PR_FALSE;
    // Both descriptions are temporaries that live until the end of this statement, so the raw
    // pointer passed as the argument is valid during the call.
    ASSERT_EQ(Desc(manager, d.type)->IsDescendantOf(Desc(manager, d.ancestor), &descends), NS_OK);
    // PRBool is an integer type, so it is turned into bool first; otherwise a nonzero value other
    // than one would not compare equal to true.
    EXPECT_EQ(bool(descends), d.descends) << d.type << " of " << d.ancestor;
  }
  nsCOMPtr<nsISimpleEnumerator> derived;
  ASSERT_EQ(manager->GetDerivedDescriptions(nsCString("File"), getter_AddRefs(derived)), NS_OK);
  std::vector<std::string> names = Names(derived);
  // Sorted because the case checks which types are derived and not the order they come in. File
  // itself is not among them, and neither is FileList, which holds files but extends List.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Audio", "Image", "Text", "Video"}));
  // An unknown type is no error here: the answer is success with nothing to enumerate, unlike
  // GetDescription, which returns NS_ERROR_NOT_AVAILABLE. Passing derived again releases the first
  // enumerator.
  ASSERT_EQ(manager->GetDerivedDescriptions(nsCString("NoSuchType"), getter_AddRefs(derived)), NS_OK);
  EXPECT_TRUE(Names(derived).empty());

  // An empty list name means that GetListDesc answers null with success.
  struct ListOf {
    const char* type;
    const char* list;
  };
  // An item type's list; a base type's list when the type has none; a
  // list type itself has none.
  for (const ListOf& l : {ListOf{"File", "FileList"}, ListOf{"Image", "FileList"}, ListOf{"Resource", "List"},
                          ListOf{"Signature", "List"}, ListOf{"Peer", "PeerList"}, ListOf{"FileList", ""},
                          ListOf{"List", ""}}) {
    // Image shows the climb: no list has Image as its item, its base File is the item of FileList,
    // so FileList is the answer. Signature goes on to Resource and gets List. Torrent also has
    // File as its item, yet File's list is FileList.
    EXPECT_EQ(TypeNameOf(Linked(Desc(manager, l.type), &ovIResourceDesc::GetListDesc)), l.list) << l.type;
  }
  nsCOMPtr<nsISimpleEnumerator> all;
  ASSERT_EQ(manager->GetDescriptions(getter_AddRefs(all)), NS_OK);
  names = Names(all);
  // Load order is name order.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << testing::PrintToString(names);
}

// What a schema directory holds beside good grammars.
TEST_F(ResourceDescTest, OnlyRegularGrammarFilesDescribeAndTheFirstDescriptionOfATypeStays) {
  // Three directories: index 0 is the application's, 1 and 2 are the extensions. The files below
  // depend on that order.
  Directories dirs(2);
  // A valid grammar for File with another title and with Other as its one property. If it ever
  // took the place of the real one, both the title and the lookup of Hash below would show it.
  const std::string shadow =
      ResourceGrammar("<d:Title>Shadow</d:Title><start><element name=\"File\"><element name=\"Other\">"
                      "<data type=\"string\"/></element></element></start>");
  // This name and the hidden one below hold the valid shadow grammar, so if they were read they
  // would be reported as a second File. That no line names them shows that they are passed over by
  // name.
  dirs.Write(0, "File.rng~", shadow);
  dirs.Write(0, ".hidden.rng", shadow);
  // A folder with a grammar's name: the ending alone does not make an entry a grammar file.
  std::filesystem::create_directories(dirs.Schemas(0) + "/Folder.rng");
  dirs.Write(1, "File.rng", shadow);
  // Valid, but without a title. That makes it a plain type, which is left out without a log line.
  dirs.Write(1, "Untitled.rng", ResourceGrammar("<start><element name=\"Untitled\"><empty/></element></start>"));
  // This one has a title and so asks to be described, but its metadata annotation holds no
  // element. Unlike the untitled grammar it is reported.
  dirs.Write(1, "EmptyMetadata.rng",
             ResourceGrammar("<d:Title>Broken</d:Title><d:Metadata/><start><element name=\"EmptyMetadata\">"
                             "<empty/></element></start>"));
  // Not well-formed XML, so it fails while being parsed, before any annotation can count.
  dirs.Write(1, "Broken.rng", "<grammar");
  // Placed in the last extension, after the broken files, so that finding it shows that a file
  // that fails does not stop the load of the later ones. The title is given twice to see which one
  // is kept.
  dirs.Write(2, "Note.rng",
             ResourceGrammar("<d:Title>Note</d:Title><d:Icon>chrome://note.png</d:Icon><d:Description>A note"
                             "</d:Description><d:Title>Later note</d:Title><start><element name=\"Note\">"
                             "<element name=\"Body\"><data type=\"string\"/></element></element></start>"));
  nsCOMPtr<ovIResourceDescManager> manager;
  ASSERT_EQ(dirs.NewManager(manager), NS_OK);

  nsCOMPtr<ovIResourceDesc> file = Desc(manager, "File");
  ASSERT_TRUE(file);
  // The first description stays: the title is still File, and Hash, which the shadow grammar
  // lacks, is still found.
  EXPECT_EQ(Text(file, &ovIResourceDesc::GetTitle), "File");
  nsCOMPtr<nsISchemaElement> element;
  EXPECT_EQ(file->GetPropertyElement(nsCString("Hash"), getter_AddRefs(element)), NS_OK);
  EXPECT_FALSE(xmltest::Logged("resource", "Resource type \"File\" is described already").empty());

  EXPECT_FALSE(Desc(manager, "Untitled"));
  // The path is used as the search text, so lines about other files do not count.
  EXPECT_TRUE(xmltest::Logged("resource", dirs.Schemas(1) + "/Untitled.rng").empty());
  EXPECT_FALSE(Desc(manager, "EmptyMetadata"));
  // Exactly one line: the refusal is neither silent nor reported twice.
  EXPECT_EQ(xmltest::Logged("resource", dirs.Schemas(1) + "/EmptyMetadata.rng").size(), 1u);
  EXPECT_EQ(xmltest::Logged("resource", dirs.Schemas(1) + "/Broken.rng").size(), 1u);
  for (const char* ignored : {"/File.rng~", "/.hidden.rng", "/Folder.rng"})
    EXPECT_TRUE(xmltest::Logged("resource", dirs.Schemas(0) + ignored).empty()) << ignored;

  // A later file still loads, and a later annotation replaces an earlier one.
  nsCOMPtr<ovIResourceDesc> note = Desc(manager, "Note");
  ASSERT_TRUE(note);
  EXPECT_EQ(Text(note, &ovIResourceDesc::GetTitle), "Later note");
  EXPECT_EQ(Text(note, &ovIResourceDesc::GetIcon), "chrome://note.png");
  EXPECT_EQ(Text(note, &ovIResourceDesc::GetDescription), "A note");
  // Its grammar names no base element, so Note is a root: null with success, not an error.
  EXPECT_FALSE(Linked(note, &ovIResourceDesc::GetBaseDesc));
}

// What the shared schema (the one the database's tables are made from)
// holds under a name: whether it is there, and whether its type has a
// property of that name.
bool SharedHas(const char* aNs, const std::string& aName, const std::string& aProperty = "") {
  // Looks into the cached schema of the namespace and not into a manager, so it also shows what a
  // grammar left there when no description came of it.
  nsCOMPtr<nsISchema> schema = rngtest::CachedSchema(aNs);
  nsCOMPtr<nsISchemaElement> element;
  // Covers three ways of not being there: no schema for the namespace, a failed lookup, and a
  // lookup that succeeds with null. The schema has to be tested first because the second test
  // calls through it.
  if (!schema || NS_FAILED(schema->GetElementByName(NS_ConvertUTF8toUTF16(aName.c_str()), getter_AddRefs(element))) ||
      !element)
    return false;
  // Without a property name the question is only whether the element exists.
  if (aProperty.empty()) return true;
  nsCOMPtr<nsISchemaType> type;
  // A null type needs no test of its own: do_QueryInterface of null gives null. An element of
  // simple type also ends with complex null, and both are answered with false in the last
  // expression.
  element->GetType(getter_AddRefs(type));
  nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(type);
  nsCOMPtr<ovIXmlSchemaUtils> utils = do_GetService(OV_XMLSCHEMAUTILS_CONTRACTID);
  nsCOMPtr<nsISchemaElement> property;
  // The property is looked up in the element's own namespace, and it counts only when the call
  // succeeds and also returns an element.
  return complex && utils &&
         NS_SUCCEEDED(utils->FindElementInType(complex, NS_ConvertUTF8toUTF16(aNs),
                                               NS_ConvertUTF8toUTF16(aProperty.c_str()), getter_AddRefs(property))) &&
         property;
}

// An extension's grammar of a type described already, or one that restates
// a described type or metadata element inside its own: the shared schema
// keeps the elements as first described (and so the tables their columns).
TEST_F(ResourceDescTest, ExtensionsGrammarsLeaveDescribedElementsAsTheyAre) {
  Directories dirs(1);
  // Same type name as in the application's set, with Other as the new property, so a replaced
  // element would be recognised by its content.
  dirs.Write(1, "File.rng",
             ResourceGrammar("<d:Title>Shadow</d:Title><start><element name=\"File\"><element name=\"Other\">"
                             "<data type=\"string\"/></element></element></start>"));
  // Note is a new type and is accepted. Inside its own content it restates Resource with the
  // property Gone, and File_Metadata with the property Lost; the ns attribute puts the latter in
  // the metadata namespace. Neither new property may reach the shared elements of those names.
  dirs.Write(1, "Note.rng",
             ResourceGrammar("<d:Title>Note</d:Title><start><element name=\"Note\"><element name=\"Body\">"
                             "<data type=\"string\"/></element><element name=\"Resource\">"
                             "<element name=\"Gone\"><data type=\"string\"/></element></element>"
                             "<element name=\"File_Metadata\" ns=\"" OV_RESOURCE_METADATA_NS "\">"
                             "<element name=\"Lost\"><data type=\"string\"/></element></element>"
                             "</element></start>"));
  nsCOMPtr<ovIResourceDescManager> manager;
  ASSERT_EQ(dirs.NewManager(manager), NS_OK);
  // The line must name the file that was skipped, since two files now claim the type and the
  // message would otherwise not tell which one lost.
  EXPECT_FALSE(xmltest::Logged("resource", "Resource type \"File\" is described already, \"file://" +
                                                dirs.Schemas(1) + "/File.rng\" skipped")
                   .empty());
  // The checks come in pairs: a property of the first description is still there, and the one the
  // later grammar tried to bring is not.
  EXPECT_TRUE(SharedHas(OV_RESOURCE_NS, "File", "Hash"));
  EXPECT_FALSE(SharedHas(OV_RESOURCE_NS, "File", "Other"));
  EXPECT_TRUE(SharedHas(OV_RESOURCE_NS, "Resource", "Name"));
  EXPECT_FALSE(SharedHas(OV_RESOURCE_NS, "Resource", "Gone"));
  EXPECT_FALSE(SharedHas(OV_RESOURCE_METADATA_NS, "File_Metadata", "Lost"));
  // Leaving the restated elements alone does not cost Note its own content: Body is in the schema
  // and the type is described.
  EXPECT_TRUE(SharedHas(OV_RESOURCE_NS, "Note", "Body"));
  EXPECT_TRUE(Desc(manager, "Note"));
}

// A type whose tables another type has: its main table is a side table
// ("_List_Item" of List's items), another type's metadata table, or the
// table of its metadata is; one of its side tables is another type's
// table. The type is refused with a line naming it and the table, and
// nothing of it reaches the shared schema; the others load.
TEST_F(ResourceDescTest, ATypeWhoseTableIsTakenIsRefused) {
  // The files go into extensions 1, 2 and so on in the order listed. The last one must be the
  // refused type's, because the expected log line is built from the last directory and the last
  // file name.
  struct TakenCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // extension 1, 2, ...: file name, type body
    const char* refused;
    const char* table;
    const char* ns;  // of the refused type's element
  };
  // Builds a titled grammar whose single element has the type's name. Cases that need a metadata
  // annotation write their grammar out instead.
  auto type = [](const std::string& aName, const std::string& aContent) {
    return ResourceGrammar("<d:Title>" + aName + "</d:Title><start><element name=\"" + aName + "\">" + aContent +
                           "</element></start>");
  };
  const std::string text = "<data type=\"string\"/>";
  // A type's table is an underscore and its name; a repeated property has a side table with the
  // property's name added. So the items of List are in _List_Item, which is also what a type
  // called List_Item would need. In the last case Ant_Hill has _Ant_Hill, and Ant with a repeated
  // Hill asks for the same name. Two directories make Ant_Hill load first, so it is Ant that is
  // refused.
  const std::vector<TakenCase> cases = {
      {"a side table", {{"List_Item.rng", type("List_Item", "<element name=\"A\">" + text + "</element>")}},
       "List_Item", "_List_Item", OV_RESOURCE_NS},
      {"a metadata table", {{"File_Metadata.rng", type("File_Metadata", "<element name=\"B\">" + text + "</element>")}},
       "File_Metadata", "_File_Metadata", OV_RESOURCE_NS},
      {"its metadata's table",
       {{"Memo.rng", ResourceGrammar("<d:Title>Memo</d:Title><d:Metadata><element name=\"Peer_Metadata\" "
                                     "ns=\"" OV_RESOURCE_METADATA_NS "\"><element name=\"C\">" + text +
                                     "</element></element></d:Metadata><start><element name=\"Memo\">"
                                     "<element name=\"D\">" + text + "</element></element></start>")}},
       "Memo", "_Peer_Metadata", OV_RESOURCE_NS},
      {"its side table",
       {{"Ant_Hill.rng", type("Ant_Hill", "<element name=\"E\">" + text + "</element>")},
        {"Ant.rng", type("Ant", "<zeroOrMore><element name=\"Hill\">" + text + "</element></zeroOrMore>")}},
       "Ant", "_Ant_Hill", OV_RESOURCE_NS},
  };
  for (const TakenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One extension directory for each file, which fixes the order the files are loaded in.
    Directories dirs(c.files.size());
    // Index 0 is the application's directory, so file i goes to directory i + 1: Ant_Hill.rng to 1
    // and Ant.rng to 2.
    for (size_t i = 0; i < c.files.size(); ++i) dirs.Write(i + 1, c.files[i].first, c.files[i].second);
    nsCOMPtr<ovIResourceDescManager> manager;
    ASSERT_EQ(dirs.NewManager(manager), NS_OK);
    EXPECT_FALSE(Desc(manager, c.refused));
    // The full line is matched, so type, file and table must all be right. For the last case it
    // names Ant, the file Ant.rng in directory 2, and the table _Ant_Hill. One match means that
    // the refusal is logged once.
    EXPECT_EQ(xmltest::Logged("resource", std::string("Resource type \"") + c.refused + "\" of \"file://" +
                                              dirs.Schemas(c.files.size()) + "/" + c.files.back().first +
                                              "\" needs the table \"" + c.table + "\", which is taken, skipped")
                  .size(),
              1u);
    EXPECT_FALSE(SharedHas(c.ns, c.refused)) << "the refused type reached the shared schema";
    // Refusing one type leaves the application's set as it was, including List, whose side table
    // was the one asked for in the first case.
    EXPECT_TRUE(Desc(manager, "List"));
    EXPECT_TRUE(Desc(manager, "File"));
  }
  // Asked after the loop, when the managers and directories of the cases are gone: the accepted
  // type is still in the shared schema. It also shows that accepted types do get there, so the
  // checks above for refused types are not met by an empty schema.
  EXPECT_TRUE(SharedHas(OV_RESOURCE_NS, "Ant_Hill"));
}

TEST_F(ResourceDescTest, MissingDirectoriesContributeNothing) {
  // With grammars false the application's directory has no grammar set either.
  struct Case {
    const char* name;
    bool grammars;
    const char* extensionDir;  // made below the extension root, "" for none
  };
  // The second and third rows each make only one half of the path: the outer folder without
  // schemas in it, then a schemas folder directly below the root.
  for (const Case& c : {Case{"nothing at all", false, ""}, Case{"ovelandi without schemas", true, "ovelandi"},
                        Case{"schemas not in ovelandi", true, "schemas"}}) {
    SCOPED_TRACE(c.name);
    Directories dirs(1, c.grammars);
    // The schema directory is two levels below the extension's root, so two steps up give the
    // root. Each case then makes just the part it wants.
    std::filesystem::path root = std::filesystem::path(dirs.Schemas(1)).parent_path().parent_path();
    // An empty name makes nothing at all below the root.
    if (*c.extensionDir) std::filesystem::create_directories(root / c.extensionDir);
    nsCOMPtr<ovIResourceDescManager> manager;
    ASSERT_EQ(dirs.NewManager(manager), NS_OK);
    nsCOMPtr<nsISimpleEnumerator> all;
    ASSERT_EQ(manager->GetDescriptions(getter_AddRefs(all)), NS_OK);
    // A missing directory is not an error: the manager is made and lists its types in all three
    // cases. The list is empty exactly when the application's grammars were left out.
    EXPECT_EQ(Names(all).empty(), !c.grammars);
  }
}

// A test adapter that records the base adapter it is given.
class TestAdapter final : public ovIResourceAdapter {
 public:
  // Declares the reference count and QueryInterface, whose bodies come from NS_IMPL_ISUPPORTS1
  // below. The count starts at zero, so a new object has to go straight into an owning pointer.
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetBaseAdapter(ovIResourceAdapter** aResult) override { return mBase.CopyTo(aResult); }
  // Counts the calls as well as keeping the pointer. That lets a case tell an adapter that was
  // given a null base from one that was never given a base; mBase is null in both.
  NS_IMETHOD SetBaseAdapter(ovIResourceAdapter* aBase) override {
    ++mBaseCalls;
    mBase = aBase;
    return NS_OK;
  }
  NS_IMETHOD OnCreate(ovIResource*, nsISupports*) override { return NS_OK; }
  // The remaining methods answer without doing anything, so what a case sees comes from how the
  // adapter was found and not from what it does.
  NS_IMETHOD GetComputedProperty(ovIResource*, const nsACString&, nsISupports**) override {
    return NS_ERROR_NOT_AVAILABLE;
  }
  NS_IMETHOD GetCustomData(ovIResource*, const nsACString&, nsIURI*, nsIChannel**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD Unpersist(ovIResource*, PRBool) override { return NS_OK; }
  nsCOMPtr<ovIResourceAdapter> mBase;
  int mBaseCalls = 0;

 private:
  // Private, so only Release can destroy the object; one on the stack or deleted directly would
  // not compile.
  ~TestAdapter() = default;
};
NS_IMPL_ISUPPORTS1(TestAdapter, ovIResourceAdapter)

class TestAdapterFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override {
    // Counted before the adapter is made, so the number shows how often an adapter was asked for.
    // A cached adapter leaves it unchanged.
    ++mCreated;
    // The local pointer holds the adapter while QueryInterface runs. On success the caller has its
    // own reference; on failure the adapter is freed when the local pointer goes.
    nsCOMPtr<ovIResourceAdapter> adapter = new TestAdapter();
    return adapter->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }
  // Public so that a case can read it through the concrete class.
  int mCreated = 0;

 private:
  ~TestAdapterFactory() = default;
};
NS_IMPL_ISUPPORTS1(TestAdapterFactory, nsIFactory)

TEST_F(ResourceDescTest, AdaptersComeFromTheNearestTypeThatHasOne) {
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  // Kept as the concrete type, because the case reads mCreated from it after the registration.
  nsRefPtr<TestAdapterFactory> factory = new TestAdapterFactory();
  // Used twice: the factory has to be unregistered under the id it was registered with.
  constexpr nsCID kCID = {0x3b1f7a52, 0x44c0, 0x4f7e, {0x9d, 0x3a, 0x61, 0x0e, 0x2b, 0x8c, 0x55, 0x17}};
  // Registered before the manager is made. The contract id is the common prefix and the type's
  // name, so this one serves File; nothing is registered here for Image or Video.
  ASSERT_EQ(registrar->RegisterFactory(kCID, "test file adapter", OV_RESOURCEADAPTER_CONTRACTID_PREFIX "File",
                                       factory),
            NS_OK);
  Directories dirs;
  nsCOMPtr<ovIResourceDescManager> manager;
  ASSERT_EQ(dirs.NewManager(manager), NS_OK);

  nsCOMPtr<ovIResourceAdapter> file, image, video, again, resource;
  ASSERT_EQ(Desc(manager, "File")->GetAdapter(getter_AddRefs(file)), NS_OK);
  ASSERT_TRUE(file);
  ASSERT_EQ(Desc(manager, "Image")->GetAdapter(getter_AddRefs(image)), NS_OK);
  ASSERT_EQ(Desc(manager, "Video")->GetAdapter(getter_AddRefs(video)), NS_OK);
  ASSERT_EQ(Desc(manager, "File")->GetAdapter(getter_AddRefs(again)), NS_OK);
  // Compared as pointers: Image does not get a second adapter of File's kind but the very object
  // File has.
  EXPECT_EQ(image, file) << "a type without adapter uses its base type's";
  EXPECT_EQ(video, file);
  EXPECT_EQ(again, file) << "one adapter per type";
  // Four calls of GetAdapter (File, Image, Video and File again) made one adapter.
  EXPECT_EQ(factory->mCreated, 1);
  // The cast holds because the factory registered above makes TestAdapter objects only.
  auto* made = static_cast<TestAdapter*>(file.get());
  // One call with null: the adapter is told about its base once even when there is none.
  EXPECT_EQ(made->mBaseCalls, 1);
  EXPECT_FALSE(made->mBase) << "Resource has no adapter component here";
  // A chain without any adapter component answers null with success.
  ASSERT_EQ(Desc(manager, "Resource")->GetAdapter(getter_AddRefs(resource)), NS_OK);
  EXPECT_FALSE(resource);
  nsCOMPtr<ovIResourceAdapter> list;
  // FileList's chain goes by List to Resource and does not pass File. Holding files does not give
  // a list the adapter of File.
  ASSERT_EQ(Desc(manager, "FileList")->GetAdapter(getter_AddRefs(list)), NS_OK);
  EXPECT_FALSE(list);
  // Registration is for the whole process, so it is taken back; otherwise later cases would get
  // this test's adapter for File.
  registrar->UnregisterFactory(kCID, factory);
}

// Makes a handler that carries its name as its string value, which is the name GetTypeHandler is
// later asked for. If the component cannot be created the result is null, which the case checks
// before going on.
nsCOMPtr<nsISupports> Named(const char* aName) {
  nsCOMPtr<nsISupportsCString> named = do_CreateInstance(NS_SUPPORTS_CSTRING_CONTRACTID);
  if (named) named->SetData(nsCString(aName));
  // The returned pointer takes a reference of its own before the local one gives its up.
  return nsCOMPtr<nsISupports>(named.get());
}

TEST_F(ResourceDescTest, TypeHandlersAreFoundOnTheBaseDescriptions) {
  Directories dirs;
  nsCOMPtr<ovIResourceDescManager> manager;
  ASSERT_EQ(dirs.NewManager(manager), NS_OK);
  // Two separate objects share the name viewer, so comparing pointers shows which description
  // answered.
  nsCOMPtr<nsISupports> viewer = Named("viewer"), fileViewer = Named("viewer"), editor = Named("editor");
  ASSERT_TRUE(viewer && fileViewer && editor);
  nsCOMPtr<ovIResourceDesc> resource = Desc(manager, "Resource"), file = Desc(manager, "File"),
                            image = Desc(manager, "Image");
  // Resource gets viewer and editor, File only its own viewer, and Image nothing, so whatever
  // Image answers is found further up.
  ASSERT_EQ(resource->AddTypeHandler(viewer), NS_OK);
  ASSERT_EQ(resource->AddTypeHandler(editor), NS_OK);
  ASSERT_EQ(file->AddTypeHandler(fileViewer), NS_OK);
  nsCOMPtr<nsISupports> found;
  // The search goes from Image, which has none, to File and stops there, though Resource has a
  // viewer too. The editor below is not on File, so that search goes on to Resource.
  ASSERT_EQ(image->GetTypeHandler(nsCString("viewer"), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found, fileViewer) << "the nearest description's handler";
  ASSERT_EQ(image->GetTypeHandler(nsCString("editor"), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found, editor);
  EXPECT_EQ(image->GetTypeHandler(nsCString("printer"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE);
  // The first removal succeeds, and the second reports that the handler is not there. With File's
  // viewer gone, the same question to Image now reaches the one on Resource.
  ASSERT_EQ(file->RemoveTypeHandler(fileViewer), NS_OK);
  EXPECT_EQ(file->RemoveTypeHandler(fileViewer), NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(image->GetTypeHandler(nsCString("viewer"), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found, viewer);
}

// A description kept past its manager answers what it has, and fails the
// links it would have to ask the manager for.
TEST_F(ResourceDescTest, ADescriptionOutlivingItsManagerFailsCleanly) {
  // Declared outside the block so that the two descriptions outlive the manager they came from.
  nsCOMPtr<ovIResourceDesc> image, file;
  {
    Directories dirs;
    nsCOMPtr<ovIResourceDescManager> manager;
    ASSERT_EQ(dirs.NewManager(manager), NS_OK);
    image = Desc(manager, "Image");
    file = Desc(manager, "File");
    nsCOMPtr<ovIResourceDesc> base;
    // Only file is asked for its base while the manager lives. Image is deliberately not asked,
    // and that is the one difference behind the two results further down.
    ASSERT_EQ(file->GetBaseDesc(getter_AddRefs(base)), NS_OK);
  }
  ASSERT_TRUE(image && file);
  EXPECT_EQ(Text(image, &ovIResourceDesc::GetTitle), "Image");
  nsCOMPtr<ovIResourceDesc> base;
  EXPECT_EQ(file->GetBaseDesc(getter_AddRefs(base)), NS_OK) << "cached before";
  EXPECT_EQ(TypeNameOf(base), "Resource");
  // An error and not null with success, because null with success would say that Image has no
  // base.
  EXPECT_EQ(image->GetBaseDesc(getter_AddRefs(base)), NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResourceAdapter> adapter;
  // Finding an adapter can mean walking up the bases, and for Image that link was not resolved
  // while the manager was there.
  EXPECT_EQ(image->GetAdapter(getter_AddRefs(adapter)), NS_ERROR_UNEXPECTED);
}

}  // namespace

namespace {

TEST_F(ResourceDescTest, IsResourceOfTypeFollowsTheResourcesDescription) {
  Directories dirs;
  nsCOMPtr<ovIResourceDescManager> manager;
  ASSERT_EQ(dirs.NewManager(manager), NS_OK);
  // A description is itself the complex type, so it can be given as the type of a resource. The
  // pointer here takes its own reference before the temporary description is released.
  nsCOMPtr<nsISchemaComplexType> imageType = Desc(manager, "Image").get();
  nsCOMPtr<nsISchemaComplexType> plainType;
  // File's metadata type is a complex type without a description of its own, so a resource of it
  // belongs to no described chain.
  ASSERT_EQ(Desc(manager, "File")->GetMetadataType(getter_AddRefs(plainType)), NS_OK);
  nsCOMPtr<ovIResource> image = new restest::FakeResource("ovelandi:1", imageType);
  nsCOMPtr<ovIResource> metadata = new restest::FakeResource("ovelandi:1#metadata", plainType);
  // No type at all, as with an object of which only the id is known.
  nsCOMPtr<ovIResource> proxy = new restest::FakeResource("ovelandi:2", nullptr);
  struct Row {
    // A plain pointer without a reference: the three owning pointers above live longer than the
    // rows.
    ovIResource* resource;
    const char* type;
    nsresult result;
    bool is;
  };
  // Three ways of not being of a type are kept apart. A described or plain type outside the chain
  // gives success and false, a name nobody describes gives NS_ERROR_NOT_AVAILABLE, and a resource
  // without a type gives NS_ERROR_UNEXPECTED.
  const Row kRows[] = {{image, "Resource", NS_OK, true},   {image, "File", NS_OK, true},
                       {image, "Image", NS_OK, true},      {image, "Video", NS_OK, false},
                       {image, "List", NS_OK, false},      {metadata, "Resource", NS_OK, false},
                       {image, "NoSuchType", NS_ERROR_NOT_AVAILABLE, false},
                       {proxy, "Resource", NS_ERROR_UNEXPECTED, false}};
  for (const Row& row : kRows) {
    // Starts as true, so the rows expecting false also check that the method writes its output,
    // even where it returns an error.
    PRBool is = PR_TRUE;
    EXPECT_EQ(manager->IsResourceOfType(row.resource, nsCString(row.type), &is), row.result) << row.type;
    EXPECT_EQ(bool(is), row.is) << row.type;
  }
}

}  // namespace
