// Resource objects over the real property cache and type converter, with
// the application's grammars; the database service is a double holding a
// weak registry as the real one does, and the store keeps nothing (no
// resource here is stored).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ResourceServiceDoubles.h"
#include "ResourceTestSupport.h"
#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovDatabaseDataSource.h"
#include "database/src/ovDatabaseStore.h"
#include "nsISimpleEnumerator.h"
#include "nsComponentManagerUtils.h"
#include "nsIWeakReference.h"
#include "nsIWeakReferenceUtils.h"
#include "ovIBinaryStorage.h"
#include "ovIResourceQuery.h"
#include "nsServiceManagerUtils.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIDateTime.h"
#include "ovIResourceList.h"
#include "ovIResourceListEnumerator.h"
#include "ovIResourceValueEditor.h"
#include "ovIResourceValueList.h"
#include "resource/src/ovResource.h"
#include "resource/src/ovResourceServices.h"

namespace {

using restest::EmptyStore;
using restest::IdOf;
using restest::RegistryService;
using restest::Str;

// The static members are built once and shared by all tests here, so the counters in sService
// carry on from one test to the next, and a test that reads them must take a baseline first. The
// store and the data source are new for each test, which keeps property values from leaking
// between tests that reuse an id such as "ovelandi:1".
class ResourceTest : public ::testing::Test {
 protected:
  // The order matters: the component rows are registered first so that contract ids resolve, and
  // the manager is made from sDirs. A failed ASSERT leaves this function at once, so later statics
  // would stay null.
  static void SetUpTestSuite() {
    ASSERT_EQ(restest::RegisterResourceRows(), NS_OK);
    sDirs = new restest::Directories();
    ASSERT_EQ(sDirs->NewManager(sManager), NS_OK);
    sService = new RegistryService();
    ASSERT_EQ(restest::RegisterDouble(OV_DATABASESERVICE_CONTRACTID, static_cast<ovIDatabaseService*>(sService)), NS_OK);
    sConverter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID);
    ASSERT_TRUE(sConverter);
  }
  // sDirs is deleted last because the description manager was made from it and has to let go
  // before it disappears.
  static void TearDownTestSuite() {
    sConverter = nullptr;
    sService = nullptr;
    sManager = nullptr;
    delete sDirs;
  }
  // Installs the store before the data source is constructed, and hands out the service pointers
  // last, when all of them exist.
  void SetUp() override {
    mStore = new EmptyStore();
    OV_SetDatabaseStore(mStore);
    ASSERT_EQ(ovDatabaseDataSourceConstructor(nullptr, NS_GET_IID(ovIDatabaseDataSource), getter_AddRefs(mSource)),
              NS_OK);
    // The fifth service is left null, as the tests here run without it.
    ovResourceServices::Set(sConverter, sManager, mSource, sService, nullptr);
  }
  // Faults counted by the store fail a test even when its own checks passed. The service pointers
  // are cleared before the data source is dropped, so nothing can reach it through them
  // afterwards.
  void TearDown() override {
    EXPECT_EQ(mStore->mFaults, 0);
    ovResourceServices::Clear();
    ovDatabaseDataSource::ClearCurrent();
    OV_SetDatabaseStore(nullptr);
    mSource = nullptr;
  }
  // A null aType makes a resource without a description, which the tests call a proxy. The caller
  // gets the reference that keeps the resource alive: the registry is weak, so a result that is
  // not held dies at once.
  static nsCOMPtr<ovIResource> Make(const char* aId, const char* aType, ovIResource* aMetadata = nullptr) {
    nsCOMPtr<ovIResourceDesc> desc;
    if (aType) {
      desc = restest::Desc(sManager, aType);
      EXPECT_TRUE(desc) << aType;
    }
    nsCOMPtr<ovIResource> resource;
    EXPECT_EQ(ovResource::Create(nsCString(aId), desc, aMetadata, getter_AddRefs(resource)), NS_OK);
    return resource;
  }
  // Asks HasMoreElements before each GetNext because the list enumerator refuses GetNext
  // otherwise. The enumerator is left at its end, so a second Drain of the same one does not start
  // over.
  static std::vector<std::string> Drain(nsISimpleEnumerator* aEnumerator) {
    std::vector<std::string> out;
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(aEnumerator->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      EXPECT_EQ(aEnumerator->GetNext(getter_AddRefs(next)), NS_OK);
      out.push_back(IdOf(next));
    }
    return out;
  }

  static restest::Directories* sDirs;
  static nsCOMPtr<ovIResourceDescManager> sManager;
  static nsCOMPtr<RegistryService> sService;
  static nsCOMPtr<ovIBasicTypeConverterService> sConverter;
  nsCOMPtr<EmptyStore> mStore;
  nsCOMPtr<ovIDatabaseDataSource> mSource;
};

restest::Directories* ResourceTest::sDirs = nullptr;
nsCOMPtr<ovIResourceDescManager> ResourceTest::sManager;
nsCOMPtr<RegistryService> ResourceTest::sService;
nsCOMPtr<ovIBasicTypeConverterService> ResourceTest::sConverter;

TEST_F(ResourceTest, PropertiesReadAndWriteThroughTheCache) {
  nsCOMPtr<ovIResource> file = Make("ovelandi:1", "File");
  nsCString text;
  // Reading a property that was not set succeeds with empty text, and HasProperty is what shows
  // that it is absent. The flag starts as true so that a call that leaves it alone would be
  // noticed.
  ASSERT_EQ(file->GetProperty(nsCString("Name"), text), NS_OK);
  EXPECT_EQ(Str(text), "");
  PRBool has = PR_TRUE;
  ASSERT_EQ(file->HasProperty(nsCString("Name"), &has), NS_OK);
  EXPECT_FALSE(has);

  // The magnitude is 2^53 + 1, which a double cannot hold, so a detour through floating point
  // would change the last digit. The ratio 0.25 is exact in binary, which allows the plain
  // equality check below. The name holds a quote and SQL text and must come back as ordinary
  // characters.
  ASSERT_EQ(file->SetInt64Property(nsCString("Size"), -9007199254740993LL), NS_OK);
  ASSERT_EQ(file->SetDoubleProperty(nsCString("Ratio"), 0.25), NS_OK);
  ASSERT_EQ(file->SetBoolProperty(nsCString("IsPublished"), PR_TRUE), NS_OK);
  ASSERT_EQ(file->SetProperty(nsCString("Name"), nsCString("x');DROP TABLE _Resource;--")), NS_OK);

  struct Case {
    const char* property;
    const char* text;
  };
  // Whatever setter was used, the value can be read as text: a double gets six decimals and true
  // becomes "1".
  const Case cases[] = {{"Size", "-9007199254740993"},
                        {"Ratio", "0.250000"},
                        {"IsPublished", "1"},
                        {"Name", "x');DROP TABLE _Resource;--"}};
  for (const auto& c : cases) {
    ASSERT_EQ(file->GetProperty(nsCString(c.property), text), NS_OK);
    EXPECT_EQ(Str(text), c.text) << c.property;
  }
  PRInt64 size = 0;
  ASSERT_EQ(file->GetInt64Property(nsCString("Size"), &size), NS_OK);
  EXPECT_EQ(size, -9007199254740993LL);
  double ratio = 0;
  ASSERT_EQ(file->GetDoubleProperty(nsCString("Ratio"), &ratio), NS_OK);
  EXPECT_EQ(ratio, 0.25);
  PRBool published = PR_FALSE;
  ASSERT_EQ(file->GetBoolProperty(nsCString("IsPublished"), &published), NS_OK);
  EXPECT_TRUE(published);

  // A date-time through its text form and back.
  nsCOMPtr<ovIDateTime> when;
  ASSERT_EQ(sConverter->StringToDateTime(nsCString("2026-12-27T05:00:01Z"), getter_AddRefs(when)), NS_OK);
  ASSERT_EQ(file->SetDateTimeProperty(nsCString("Created"), when), NS_OK);
  nsCOMPtr<ovIDateTime> back;
  ASSERT_EQ(file->GetDateTimeProperty(nsCString("Created"), getter_AddRefs(back)), NS_OK);
  // The two times start out different, so the comparison fails if neither GetTime call writes its
  // result.
  PRTime a = 0, b = 1;
  when->GetTime(&a);
  back->GetTime(&b);
  EXPECT_EQ(a, b);

  // Binary data byte for byte.
  const std::string bytes("\x00\xff\x01zz", 5);
  // The data starts with a zero byte and holds 0xff, so any step that treats it as a C string
  // would cut it to nothing. The explicit length of 5 keeps the zero byte when the string is
  // built.
  nsCOMPtr<nsIStorageStream> storage;
  ASSERT_EQ(sConverter->StringToBinary(nsCString(bytes), getter_AddRefs(storage)), NS_OK);
  nsCOMPtr<ovIBinaryStorage> binary = do_QueryInterface(storage);
  ASSERT_TRUE(binary);
  ASSERT_EQ(file->SetBinaryProperty(nsCString("Thumbnail"), binary), NS_OK);
  ASSERT_EQ(file->GetProperty(nsCString("Thumbnail"), text), NS_OK);
  EXPECT_EQ(Str(text), bytes);
  nsCOMPtr<ovIBinaryStorage> readBack;
  ASSERT_EQ(file->GetBinaryProperty(nsCString("Thumbnail"), getter_AddRefs(readBack)), NS_OK);
  nsCString again;
  ASSERT_EQ(sConverter->BinaryToString(readBack.get(), again), NS_OK);
  EXPECT_EQ(Str(again), bytes);

  // A text that is no number: the converter's failure.
  ASSERT_EQ(file->SetProperty(nsCString("Size"), nsCString("many")), NS_OK);
  // Writing the text was accepted, because the kind of value only matters when a typed getter
  // converts it.
  EXPECT_EQ(file->GetInt64Property(nsCString("Size"), &size), NS_ERROR_FAILURE);
}

// A value list keeps what the property held when it was asked for, while an editor works on the
// property itself. The same editor is used throughout, and its changes show in each list fetched
// later.
TEST_F(ResourceTest, ValueListsAreSnapshotsAndEditorsChangeTheProperty) {
  nsCOMPtr<ovIResource> file = Make("ovelandi:1", "File");
  nsCOMPtr<ovIResource> metadata;
  nsCOMPtr<ovIResourceValueEditor> editor;
  ASSERT_EQ(file->GetPropertyEditor(nsCString("DownloadedBy"), getter_AddRefs(editor)), NS_OK);
  ASSERT_EQ(editor->AddValue(nsCString("peer-a")), NS_OK);
  ASSERT_EQ(editor->AddInt64Value(42), NS_OK);
  ASSERT_EQ(editor->AddBoolValue(PR_FALSE), NS_OK);
  ASSERT_EQ(editor->AddValue(nsCString("peer-a")), NS_OK);  // present: unchanged

  // Taken after three distinct values and before "later" is added, so it has to stay at "peer-a",
  // "42", "0".
  nsCOMPtr<ovIResourceValueList> before;
  ASSERT_EQ(file->GetPropertyValues(nsCString("DownloadedBy"), getter_AddRefs(before)), NS_OK);
  ASSERT_EQ(editor->AddValue(nsCString("later")), NS_OK);

  PRUint32 count = 0;
  ASSERT_EQ(before->GetCount(&count), NS_OK);
  EXPECT_EQ(count, 3u);
  nsCString value;
  // The count is one past the last index: with three values, 0 to 2 are valid and 3 is not
  // available, for the text and the typed getter alike.
  EXPECT_EQ(before->GetValue(count, value), NS_ERROR_NOT_AVAILABLE);
  PRInt64 number = 0;
  EXPECT_EQ(before->GetInt64Value(count, &number), NS_ERROR_NOT_AVAILABLE);
  // Typed values sit in the same list as the text ones, in the order they were added: 42 at index
  // 1 and false, kept as "0", at index 2.
  ASSERT_EQ(before->GetInt64Value(1, &number), NS_OK);
  EXPECT_EQ(number, 42);
  PRBool flag = PR_TRUE;
  ASSERT_EQ(before->GetBoolValue(2, &flag), NS_OK);
  EXPECT_FALSE(flag);
  PRBool contains = PR_FALSE;
  ASSERT_EQ(before->ContainsValue(nsCString("later"), &contains), NS_OK);
  EXPECT_FALSE(contains);
  ASSERT_EQ(before->ContainsValue(nsCString("peer-a"), &contains), NS_OK);
  EXPECT_TRUE(contains);
  // Values are compared whole, so "peer-" is not found although "peer-a" begins with it.
  ASSERT_EQ(before->ContainsValue(nsCString("peer-"), &contains), NS_OK);
  EXPECT_FALSE(contains);

  // The action is a plain function pointer, so the lambdas in the table can capture nothing and
  // get the editor as their argument.
  struct Case {
    const char* what;
    nsresult (*apply)(ovIResourceValueEditor*);
    nsresult expected;
    std::vector<std::string> after;
  };
  // The rows build on one another and cannot be reordered: each starts from the list the row
  // before left behind. After 42 and then index 0 are removed, "0" and "later" remain, so index 2
  // is past the end. The two failing rows also show that a failed removal changes nothing.
  const Case cases[] = {
      {"remove an absent value", [](ovIResourceValueEditor* e) { return e->RemoveValue(nsCString("none")); },
       NS_ERROR_NOT_AVAILABLE, {"peer-a", "42", "0", "later"}},
      {"remove typed", [](ovIResourceValueEditor* e) { return e->RemoveInt64Value(42); }, NS_OK,
       {"peer-a", "0", "later"}},
      {"remove at", [](ovIResourceValueEditor* e) { return e->RemoveValueAt(0); }, NS_OK, {"0", "later"}},
      {"remove past the end", [](ovIResourceValueEditor* e) { return e->RemoveValueAt(2); }, NS_ERROR_NOT_AVAILABLE,
       {"0", "later"}},
      {"clear", [](ovIResourceValueEditor* e) { return e->ClearValues(); }, NS_OK, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.apply(editor), c.expected) << c.what;
    // Fetched anew for each row, since a list taken earlier would not show the change.
    nsCOMPtr<ovIResourceValueList> now;
    ASSERT_EQ(file->GetPropertyValues(nsCString("DownloadedBy"), getter_AddRefs(now)), NS_OK);
    std::vector<std::string> seen;
    now->GetCount(&count);
    for (PRUint32 i = 0; i < count; ++i) {
      now->GetValue(i, value);
      seen.push_back(Str(value));
    }
    EXPECT_EQ(seen, c.after) << c.what;
  }
}

TEST_F(ResourceTest, ReferencedResourcesWalkNestedListsDepthFirst) {
  // These locals keep the resources alive for the whole test, because being an item of a list does
  // not.
  nsCOMPtr<ovIResource> a = Make("ovelandi:a", "File");
  nsCOMPtr<ovIResource> b = Make("ovelandi:b", "File");
  nsCOMPtr<ovIResource> c = Make("ovelandi:c", "File");
  nsCOMPtr<ovIResource> d = Make("ovelandi:d", "File");
  nsCOMPtr<ovIResource> x = Make("ovelandi:x", "File");
  nsCOMPtr<ovIResource> outer = Make("ovelandi:outer", "FileList");
  nsCOMPtr<ovIResource> inner = Make("ovelandi:inner", "FileList");
  nsCOMPtr<ovIResource> middle = Make("ovelandi:middle", "FileList");
  // An ASSERT inside this lambda leaves only the lambda, so the test itself would carry on after a
  // failed add.
  auto add = [](ovIResource* aList, std::vector<ovIResource*> aItems) {
    nsCOMPtr<ovIResourceList> list = do_QueryInterface(aList);
    ASSERT_TRUE(list);
    for (ovIResource* item : aItems) ASSERT_EQ(list->AddItem(item), NS_OK);
  };
  // The result is outer = [middle, x], middle = [a, inner, b] and inner = [c, d].
  add(inner, {c, d});
  add(middle, {a, inner, b});
  add(outer, {middle, x});

  nsCOMPtr<nsISimpleEnumerator> flat;
  ASSERT_EQ(outer->GetReferencedResources(nsCString("Item"), PR_FALSE, getter_AddRefs(flat)), NS_OK);
  // Without nesting only the direct items come back, and middle is reported as an item without
  // being opened.
  EXPECT_EQ(Drain(flat), (std::vector<std::string>{"ovelandi:middle", "ovelandi:x"}));
  nsCOMPtr<nsISimpleEnumerator> nested;
  ASSERT_EQ(outer->GetReferencedResources(nsCString("Item"), PR_TRUE, getter_AddRefs(nested)), NS_OK);
  // Each list comes before its own items, and the walk then goes on with the next sibling: after
  // inner come c and d, then b from middle, and x from outer at the very end.
  EXPECT_EQ(Drain(nested), (std::vector<std::string>{"ovelandi:middle", "ovelandi:a", "ovelandi:inner", "ovelandi:c",
                                                     "ovelandi:d", "ovelandi:b", "ovelandi:x"}));
  // A property without values: nothing.
  ASSERT_EQ(outer->GetReferencedResources(nsCString("Description"), PR_TRUE, getter_AddRefs(nested)), NS_OK);
  // The call still succeeds and yields an enumerator that can be walked, not an error.
  EXPECT_TRUE(Drain(nested).empty());
}

TEST_F(ResourceTest, ListsAnswerTheirItemsAndSkipGoneOnes) {
  nsCOMPtr<ovIResource> list = Make("ovelandi:list", "FileList");
  nsCOMPtr<ovIResource> file = Make("ovelandi:file", "File");
  // The list interface depends on the type: a File does not answer it, while a FileList does.
  nsCOMPtr<ovIResourceList> plain = do_QueryInterface(file);
  EXPECT_FALSE(plain);
  nsCOMPtr<ovIResourceList> items = do_QueryInterface(list);
  ASSERT_TRUE(items);
  // Going from the list interface back to the resource gives the same pointer, so the two can be
  // compared by address.
  nsCOMPtr<ovIResource> asResource = do_QueryInterface(items);
  EXPECT_EQ(asResource.get(), list.get());

  nsCOMPtr<ovIResource> gone = Make("ovelandi:gone", "File");
  ASSERT_EQ(items->AddItem(file), NS_OK);
  ASSERT_EQ(items->AddItem(gone), NS_OK);
  // Adding an item that is present reports success and leaves the count at 2.
  ASSERT_EQ(items->AddItem(file), NS_OK);  // once only
  EXPECT_EQ(items->InsertItemAt(0, file), NS_ERROR_NOT_IMPLEMENTED);
  nsCOMPtr<ovIResourceQuery> query;
  ASSERT_EQ(items->GetQuery(getter_AddRefs(query)), NS_OK);
  EXPECT_FALSE(query);
  PRUint32 count = 0;
  ASSERT_EQ(items->GetCount(&count), NS_OK);
  EXPECT_EQ(count, 2u);
  nsCOMPtr<ovIResource> item;
  ASSERT_EQ(items->GetItem(0, getter_AddRefs(item)), NS_OK);
  EXPECT_EQ(item.get(), file.get());
  EXPECT_EQ(items->GetItem(2, getter_AddRefs(item)), NS_ERROR_NOT_AVAILABLE);

  // This was the last reference, so the resource dies, but its entry stays in the list. GetItem(1)
  // then reports it as not available, GetItems passes over it, and GetItemCount still counts it
  // and gives 2.
  gone = nullptr;  // no longer exists anywhere
  EXPECT_EQ(items->GetItem(1, getter_AddRefs(item)), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsISimpleEnumerator> walk;
  ASSERT_EQ(items->GetItems(getter_AddRefs(walk)), NS_OK);
  EXPECT_EQ(Drain(walk), (std::vector<std::string>{"ovelandi:file"}));
  nsCOMPtr<ovIResourceListEnumerator> ids = do_QueryInterface(walk);
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->GetItemCount(&count), NS_OK);
  EXPECT_EQ(count, 2u);

  // The list is not one of its own items, so there is nothing to remove.
  EXPECT_EQ(items->RemoveItem(list), NS_ERROR_NOT_AVAILABLE);
  // The dead entry is removed by position, as no object is left to hand to RemoveItem.
  ASSERT_EQ(items->RemoveItemAt(1), NS_OK);
  ASSERT_EQ(items->RemoveItem(file), NS_OK);
  ASSERT_EQ(items->GetCount(&count), NS_OK);
  EXPECT_EQ(count, 0u);
  // The list is empty by now, so an item is put back to give ClearItems something to clear.
  ASSERT_EQ(items->AddItem(file), NS_OK);
  ASSERT_EQ(items->ClearItems(), NS_OK);
  ASSERT_EQ(items->GetCount(&count), NS_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(ResourceTest, ListEnumeratorWalksBothWays) {
  // Only the first and third ids get a resource. Both are held until the end because the
  // enumerator looks ids up as it walks.
  nsCOMPtr<ovIResource> one = Make("ovelandi:1", "File");
  nsCOMPtr<ovIResource> three = Make("ovelandi:3", "File");
  nsCOMPtr<ovIResourceListEnumerator> walk = do_CreateInstance(OV_RESOURCELISTENUMERATOR_CONTRACTID);
  ASSERT_TRUE(walk);
  const char* ids[] = {"ovelandi:1", "ovelandi:2", "ovelandi:3"};  // 2 does not exist
  ASSERT_EQ(walk->InitWithIds(3, ids), NS_OK);
  nsCOMPtr<nsISupports> element;
  // GetNext is refused until HasMoreElements has been called, even though an element is there.
  EXPECT_EQ(walk->GetNext(getter_AddRefs(element)), NS_ERROR_UNEXPECTED);  // not asked first
  PRInt32 position = 0;
  ASSERT_EQ(walk->GetPosition(&position), NS_OK);
  // Minus one means before the first element.
  EXPECT_EQ(position, -1);
  EXPECT_EQ(Drain(walk), (std::vector<std::string>{"ovelandi:1", "ovelandi:3"}));
  ASSERT_EQ(walk->GetPosition(&position), NS_OK);
  // The position is an index into the ids as given, not a count of the resources found:
  // "ovelandi:3" was the second result but sits at index 2.
  EXPECT_EQ(position, 2);
  // Going back does not repeat the current element. From index 2 the walk passes over the missing
  // index 1 and returns only the one at index 0.
  std::vector<std::string> back;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(walk->HasPrevious(&more)) && more) {
    ASSERT_EQ(walk->GetPrevious(getter_AddRefs(element)), NS_OK);
    back.push_back(IdOf(element));
  }
  EXPECT_EQ(back, (std::vector<std::string>{"ovelandi:1"}));
  // SeekTo makes the given resource the current one, not the next one, so nothing follows after
  // seeking to the last.
  ASSERT_EQ(walk->SeekTo(three), NS_OK);
  ASSERT_EQ(walk->GetPosition(&position), NS_OK);
  EXPECT_EQ(position, 2);
  ASSERT_EQ(walk->HasMoreElements(&more), NS_OK);
  EXPECT_FALSE(more);
  nsCOMPtr<ovIResource> stranger = Make("ovelandi:9", "File");
  // The stranger exists and is registered, but its id is not among those of this enumerator.
  EXPECT_EQ(walk->SeekTo(stranger), NS_ERROR_NOT_AVAILABLE);

  // Without ids: the appended objects, and no service needed.
  nsCOMPtr<ovIResourceListEnumerator> objects = do_CreateInstance(OV_RESOURCELISTENUMERATOR_CONTRACTID);
  nsCOMPtr<ovIResourceListEnumerator> source = do_CreateInstance(OV_RESOURCELISTENUMERATOR_CONTRACTID);
  ASSERT_EQ(source->InitWithIds(3, ids), NS_OK);
  // The source is walked here, while lookup still works, and the resources found are kept as
  // objects. This has to come before Clear, after which ids can no longer be resolved.
  ASSERT_EQ(objects->AppendResources(source), NS_OK);
  ovResourceServices::Clear();
  EXPECT_EQ(Drain(objects), (std::vector<std::string>{"ovelandi:1", "ovelandi:3"}));
  // Seeking works without the services, but the next step has to look up an id and fails.
  ASSERT_EQ(walk->SeekTo(one), NS_OK);
  EXPECT_EQ(walk->HasMoreElements(&more), NS_ERROR_UNEXPECTED);
}

TEST_F(ResourceTest, TypesMetadataAndRegistration) {
  // The registry double is shared by the whole suite, so only the differences from these values
  // mean anything.
  const int registered = sService->mRegistered;
  const int unregistered = sService->mUnregistered;
  nsCOMPtr<ovIResource> metadata = Make("ovelandi:7#metadata", "File");
  nsCOMPtr<ovIResource> image = Make("ovelandi:7", "Image", metadata);
  // The subject id belongs to the resource it is set on. The image that owns this metadata keeps
  // an empty one.
  ASSERT_EQ(metadata->SetSubjectId(nsCString("ovelandi:7")), NS_OK);
  nsCString subject;
  ASSERT_EQ(metadata->GetSubjectId(subject), NS_OK);
  EXPECT_EQ(Str(subject), "ovelandi:7");
  ASSERT_EQ(image->GetSubjectId(subject), NS_OK);
  EXPECT_EQ(Str(subject), "");
  nsCOMPtr<ovIResource> got;
  ASSERT_EQ(image->GetMetadata(getter_AddRefs(got)), NS_OK);
  EXPECT_EQ(got.get(), metadata.get());

  struct Case {
    const char* type;
    PRBool expected;
  };
  // Image derives from File and File from Resource, so all three match, while Audio is not among
  // its base types. The flag starts as the opposite of the expected answer, so a call that does
  // not write it fails.
  for (const Case& c : {Case{"Image", PR_TRUE}, Case{"File", PR_TRUE}, Case{"Resource", PR_TRUE},
                        Case{"Audio", PR_FALSE}}) {
    PRBool is = !c.expected;
    ASSERT_EQ(image->IsOfType(nsCString(c.type), &is), NS_OK) << c.type;
    EXPECT_EQ(is, c.expected) << c.type;
  }
  nsCOMPtr<ovIResourceDesc> desc;
  ASSERT_EQ(image->GetResourceDesc(getter_AddRefs(desc)), NS_OK);
  EXPECT_EQ(restest::TypeNameOf(desc), "Image");

  // A proxy has no type.
  nsCOMPtr<ovIResource> proxy = Make("ovelandi:8", nullptr);
  nsCOMPtr<nsISchemaComplexType> type;
  // The type getter reports an error for a missing description, while GetResourceDesc below
  // succeeds and returns null.
  EXPECT_EQ(proxy->GetComplexType(getter_AddRefs(type)), NS_ERROR_UNEXPECTED);
  ASSERT_EQ(proxy->GetResourceDesc(getter_AddRefs(desc)), NS_OK);
  EXPECT_FALSE(desc);
  EXPECT_EQ(proxy->Reserved2(), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(proxy->Reserved1(nullptr), NS_ERROR_NOT_IMPLEMENTED);

  // Registered while alive, unregistered (and its cache forgotten) at death.
  ASSERT_EQ(image->SetProperty(nsCString("Name"), nsCString("pic")), NS_OK);
  // The three are the metadata, the image and the proxy, so resources without a type are
  // registered too.
  EXPECT_EQ(sService->mRegistered - registered, 3);
  ASSERT_EQ(sService->LookupResource(nsCString("ovelandi:7"), getter_AddRefs(got)), NS_OK);
  EXPECT_EQ(got.get(), image.get());
  // The lookup above left a second reference to the image in this variable. Both have to go before
  // the image dies, and the metadata is still held by its own local, which is why exactly one is
  // unregistered.
  got = nullptr;
  image = nullptr;
  EXPECT_EQ(sService->mUnregistered - unregistered, 1);
  EXPECT_EQ(sService->LookupResource(nsCString("ovelandi:7"), getter_AddRefs(got)), NS_ERROR_NOT_AVAILABLE);
  // The same id is used again on purpose: had the cached values outlived the first image, the name
  // would still read "pic".
  nsCOMPtr<ovIResource> again = Make("ovelandi:7", "Image");
  nsCString name;
  ASSERT_EQ(again->GetProperty(nsCString("Name"), name), NS_OK);
  EXPECT_EQ(Str(name), "");
}

TEST_F(ResourceTest, WithoutServicesEveryOperationFailsCleanly) {
  nsCOMPtr<ovIResource> file = Make("ovelandi:1", "File");
  // The list interface is obtained before the services are cleared, so the calls below test
  // objects that outlive them.
  nsCOMPtr<ovIResourceList> list = do_QueryInterface(Make("ovelandi:2", "FileList"));
  ovResourceServices::Clear();
  nsCString text;
  PRInt64 number = 0;
  PRBool flag = PR_FALSE;
  nsCOMPtr<ovIResource> child;
  nsCOMPtr<nsISimpleEnumerator> enumerator;
  nsCOMPtr<ovIResourceValueList> values;
  PRUint32 count = 0;
  // The initialiser makes all the calls, in the order written, with the services already gone. The
  // loop afterwards only compares the stored codes.
  const std::vector<std::pair<const char*, nsresult>> results = {
      {"GetProperty", file->GetProperty(nsCString("Name"), text)},
      {"SetProperty", file->SetProperty(nsCString("Name"), nsCString("n"))},
      {"GetInt64Property", file->GetInt64Property(nsCString("Size"), &number)},
      {"SetInt64Property", file->SetInt64Property(nsCString("Size"), 1)},
      {"HasProperty", file->HasProperty(nsCString("Name"), &flag)},
      {"GetPropertyValues", file->GetPropertyValues(nsCString("Name"), getter_AddRefs(values))},
      {"AddChild", file->AddChild(file)},
      {"CreateChild", file->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("File"), getter_AddRefs(child))},
      {"GetAllChildren", file->GetAllChildren(getter_AddRefs(enumerator))},
      {"GetReferencedResources", file->GetReferencedResources(nsCString("Item"), PR_TRUE, getter_AddRefs(enumerator))},
      {"list GetCount", list->GetCount(&count)},
      {"list GetItem", list->GetItem(0, getter_AddRefs(child))},
  };
  for (const auto& [what, rv] : results) EXPECT_EQ(rv, NS_ERROR_UNEXPECTED) << what;
  // The description manager stays after shutdown.
  ASSERT_EQ(file->IsOfType(nsCString("File"), &flag), NS_OK);
  EXPECT_TRUE(flag);
}

// Property traffic on shared resources while others are made and die on
// other threads: their last Release races the registry's lookup.
TEST_F(ResourceTest, ThreadsShareResources) {
  nsCOMPtr<ovIResource> shared = Make("ovelandi:shared", "FileList");
  // Atomic because several threads set it. It is read after all of them have been joined.
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  // The three threads share one property and one list, but each makes items with ids of its own,
  // so their adds and removes do not cancel each other.
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      nsCOMPtr<ovIResourceList> list = do_QueryInterface(shared);
      for (int i = 0; i < 400; ++i) {
        nsCString value(("t" + std::to_string(t)).c_str());
        if (NS_FAILED(shared->SetProperty(nsCString("Name"), value))) failed = true;
        nsCString read;
        // Only the status is checked, since another thread may have written its own value in
        // between.
        if (NS_FAILED(shared->GetProperty(nsCString("Name"), read))) failed = true;
        // The item is released at the end of each pass, so resources are registered and die all
        // the time while the lookup thread runs. It is removed from the list first.
        nsCOMPtr<ovIResource> item = Make(("ovelandi:item" + std::to_string(t) + "-" + std::to_string(i)).c_str(),
                                          "File");
        if (NS_FAILED(list->AddItem(item))) failed = true;
        if (NS_FAILED(list->RemoveItem(item))) failed = true;
      }
    });
  }
  threads.emplace_back([&] {
    // The remainder takes the thread through the 400 item numbers three times: pass 400 asks for
    // number 0 again. This gives it more chances to meet an item that is just dying.
    for (int i = 0; i < 1200; ++i) {
      nsCOMPtr<ovIResource> found;
      for (int t = 0; t < 3; ++t) {
        // The status is ignored because a missing item is normal here. If one is found it must be
        // usable, which reading its id checks. This reference may be the last one left, so the
        // resource can also die on this thread.
        sService->LookupResource(nsCString(("ovelandi:item" + std::to_string(t) + "-" + std::to_string(i % 400)).c_str()),
                                 getter_AddRefs(found));
        if (found) {
          nsCString id;
          found->GetId(id);
          if (id.IsEmpty()) failed = true;
        }
      }
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  nsCOMPtr<ovIResourceList> list = do_QueryInterface(shared);
  // Each thread removed what it added, so the list must end empty. Starting at 99 shows that the
  // call really wrote the zero.
  PRUint32 count = 99;
  ASSERT_EQ(list->GetCount(&count), NS_OK);
  EXPECT_EQ(count, 0u);
}

}  // namespace
