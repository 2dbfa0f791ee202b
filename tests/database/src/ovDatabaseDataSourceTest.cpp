// The resource property cache over a store double that behaves as the
// database service does towards it: it keeps rows, counts its loads and
// writes, fails writes on request and reads the cache back through the
// cache interface while the data source waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ResourceTestSupport.h"
#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovDatabaseDataSource.h"
#include "database/src/ovDatabaseStore.h"
#include "nsEnumeratorUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovIResourceDesc.h"
#include "ovIXmlSchemaCache.h"

namespace {

using restest::FakeResource;

// Copies by pointer and length, not up to a terminator, so an embedded NUL would not cut the text
// short in the comparisons below.
std::string Str(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

std::string IdOf(ovIResource* aResource) {
  nsCString id;
  aResource->GetId(id);
  return Str(id);
}

// Gives the cache interface of the current data source as a raw pointer. The reference taken by
// GetCurrent is dropped again on return, so the pointer stays good only while something else holds
// the data source; here that is the fixture's mSource between SetUp and TearDown.
ovIDatabaseCache* Cache() {
  nsCOMPtr<ovDatabaseDataSource> current;
  ovDatabaseDataSource::GetCurrent(getter_AddRefs(current));
  return current.get();  // the test holds the data source
}

// Rows by resource id; children by parent id and child type name.
class FakeStore final : public ovIDatabaseStore {
 public:
  NS_DECL_ISUPPORTS

  nsresult ResourceExists(const nsACString& aId, PRBool* aResult) override {
    // Existence goes by id, while IsPersisted below goes by object. Two objects with the same id
    // therefore share one answer here but carry separate marks there.
    std::lock_guard<std::mutex> lock(mMutex);
    *aResult = mExisting.count(Str(aId)) != 0;
    return NS_OK;
  }
  nsresult IsPersisted(ovIResource* aResource, PRBool* aResult) override {
    std::lock_guard<std::mutex> lock(mMutex);
    *aResult = mPersisted.count(aResource) != 0;
    return NS_OK;
  }
  // Sets or clears the mark on this object, then calls itself for each cached child, so a whole
  // tree follows its root. It leaves mExisting alone and writes nothing to the log.
  nsresult MarkPersisted(ovIResource* aResource, PRBool aPersisted) override {
    {
      // The lock covers the set change alone. The recursion below locks mMutex again, and
      // std::mutex cannot be taken twice by one thread, so holding it for the whole method would
      // hang on the first child.
      std::lock_guard<std::mutex> lock(mMutex);
      if (aPersisted) {
        mPersisted.insert(aResource);
      } else {
        mPersisted.erase(aResource);
      }
    }
    // As the service does: down the cached children.
    std::vector<ovIResource*> children;
    nsresult rv = Cache()->GetChildObjects(aResource, children);
    // GetChildObjects hands over raw pointers that each carry a reference owned by the caller.
    // After a failure the marking stops, but the loop runs on so that the remaining references are
    // still released.
    for (ovIResource* child : children) {
      if (NS_SUCCEEDED(rv)) rv = MarkPersisted(child, aPersisted);
      child->Release();
    }
    return rv;
  }
  // Logs the call and keeps the value table the cache gives for the resource. It records the id in
  // mExisting but does not mark the object; the mark is set through MarkPersisted.
  nsresult Persist(ovIResource* aResource, PRBool aReplace) override {
    ovDatabaseRowValues values;
    // The cache is read before mMutex is taken. If it were read under the lock, a cache call that
    // came back into this store to load values or children would hang.
    nsresult rv = Cache()->GetValueTable(aResource, values);
    if (NS_FAILED(rv)) return rv;
    std::vector<ovIResource*> children;
    rv = Cache()->GetChildObjects(aResource, children);
    // The references can go at once because the code below uses just the size of the vector and
    // does not touch the pointers again.
    for (ovIResource* child : children) child->Release();
    std::lock_guard<std::mutex> lock(mMutex);
    // The line is logged before the failure is checked, so a refused attempt still shows in the
    // log. A replacing write with one child reads "Persist ovelandi:1 replace children 1".
    mLog.push_back(std::string("Persist ") + IdOf(aResource) + (aReplace ? " replace" : "") + " children " +
                   std::to_string(children.size()));
    // A failure returns before mPersistedValues and mExisting change, so both still describe the
    // last write that succeeded. mFailAfter plays no part here; it is counted down in Write.
    if (NS_FAILED(mFail)) return mFail;
    mPersistedValues.clear();
    for (const auto& [name, value] : values) mPersistedValues.push_back(Str(name) + "=" + Str(value));
    mExisting.insert(IdOf(aResource));
    return NS_OK;
  }
  // Drops the id from mExisting and nothing else. The object's mark in mPersisted has to be
  // cleared separately with MarkPersisted.
  nsresult Unpersist(ovIResource* aResource) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mLog.push_back("Unpersist " + IdOf(aResource));
    if (NS_FAILED(mFail)) return mFail;
    mExisting.erase(IdOf(aResource));
    return NS_OK;
  }
  nsresult SetValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) override {
    // A set on a single-valued property and an add to a multi-valued one both arrive here, so both
    // are logged as "SetValue name=value".
    return Write("SetValue " + Str(aProperty) + "=" + Str(aValue));
  }
  nsresult RemoveValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) override {
    return Write("RemoveValue " + Str(aProperty) + "=" + Str(aValue));
  }
  // One entry for the whole batch: written together or not at all.
  nsresult SetValues(const std::vector<ovDatabaseValueWrite>& aWrites) override {
    std::string line = "SetValues";
    // "SetValues" has 9 characters, so a longer line already holds a write. The first write is
    // joined with a space and later ones with a bar, as in "SetValues
    // ovelandi:1:Name=n|ovelandi:1:Description=d".
    for (const ovDatabaseValueWrite& write : aWrites)
      line += (line.size() > 9 ? "|" : " ") + IdOf(write.resource) + ":" + Str(write.property) + "=" + Str(write.value);
    // The batch passes through Write once, so it counts as a single write against mFailAfter and
    // gets one result for all its values.
    return Write(line);
  }
  nsresult InsertChild(ovIResource* aParent, ovIResource* aChild) override {
    // The log names the child alone; a wrong parent would not show up in a comparison of log
    // lines.
    return Write("InsertChild " + IdOf(aChild));
  }
  nsresult DeleteChild(ovIResource* aParent, ovIResource* aChild) override {
    return Write("DeleteChild " + IdOf(aChild));
  }
  nsresult LoadValues(ovIResource* aResource, const nsACString& aProperty, std::vector<nsCString>& aValues) override {
    std::lock_guard<std::mutex> lock(mMutex);
    // Counts the calls, including those that find nothing, which is how the tests see whether a
    // property was read once, again or not at all.
    ++mValueLoads;
    // Rows are looked up under "id/property", such as "ovelandi:1/Item". The index operator makes
    // an empty entry for an unknown key, so a property without rows loads as empty with NS_OK. The
    // marks are not checked: a load for an unmarked resource would return its rows and so be
    // noticed.
    for (const auto& value : mValueRows[IdOf(aResource) + "/" + Str(aProperty)]) aValues.emplace_back(value);
    return NS_OK;
  }
  // Finds the children under "parent id/type name"; the namespace and the schema type are not
  // looked at. The objects handed out are the very ones the test put into mChildRows, so tests can
  // compare pointers.
  nsresult LoadChildren(ovIResource* aParent, const nsACString& aNamespace, const nsACString& aName,
                        nsISchemaComplexType* aChildType, std::vector<nsCOMPtr<ovIResource>>& aResult) override {
    std::vector<nsCOMPtr<ovIResource>> rows;
    {
      // The rows are copied under the lock and used after it is released, so the cache is not
      // called with mMutex held.
      std::lock_guard<std::mutex> lock(mMutex);
      ++mChildLoads;
      rows = mChildRows[IdOf(aParent) + "/" + Str(aName)];
    }
    // A row's values reach the new object through the cache, as the
    // service's row turning does on the requesting thread.
    for (const auto& child : rows) {
      // Each child gets a made-up name from its id, such as "row of ovelandi:2", so a test can
      // tell that the value came from a row and not from a set.
      ovDatabaseRowValues values{{nsCString("Name"), nsCString(("row of " + IdOf(child)).c_str())}};
      nsresult rv = Cache()->StoreRowValues(child, std::move(values));
      // Ends the load at the first child the cache refuses; the children before it are already in
      // aResult.
      if (NS_FAILED(rv)) return rv;
      aResult.push_back(child);
    }
    return NS_OK;
  }

  // The common end of the value and child writes. With mFailAfter at 1 and mFail set, the first
  // call returns NS_OK and brings the counter to 0, and the second returns mFail. Each attempt is
  // logged first, so the failing one is in the log too.
  nsresult Write(const std::string& aWhat) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLog.push_back(aWhat);
    if (mFailAfter > 0) {
      --mFailAfter;
      return NS_OK;
    }
    return mFail;
  }
  // Puts a resource into the stored state from outside, marking both the object and its id without
  // a log line. Children are not marked with it. Calling it after values were set leaves those
  // sets unwritten.
  void Store(ovIResource* aResource) {
    std::lock_guard<std::mutex> lock(mMutex);
    mPersisted.insert(aResource);
    mExisting.insert(IdOf(aResource));
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mMutex);
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // writing.
    return mLog;
  }
  // Empties the log but keeps the load counters, the marks and the failure settings.
  void ClearLog() {
    std::lock_guard<std::mutex> lock(mMutex);
    mLog.clear();
  }

  // Guards the containers and counters within the methods. Tests also set rows and failure
  // settings directly without it, which holds as long as no other thread is using the store at
  // that moment.
  std::mutex mMutex;
  // Compared by address and holding no reference, so a test has to keep a marked object alive for
  // as long as it relies on the mark.
  std::set<ovIResource*> mPersisted;
  std::set<std::string> mExisting;
  std::map<std::string, std::vector<std::string>> mValueRows;
  // Holds a reference to each child, so the row objects live until the store goes or the entry is
  // replaced.
  std::map<std::string, std::vector<nsCOMPtr<ovIResource>>> mChildRows;
  std::vector<std::string> mLog;
  // The table of the latest successful Persist as "name=value" lines, in the order the cache gave
  // them.
  std::vector<std::string> mPersistedValues;
  int mValueLoads = 0;
  int mChildLoads = 0;
  // The result of writes once mFailAfter has run out. Loads and marks ignore it, so a test can
  // make writes fail while reads keep working.
  nsresult mFail = NS_OK;
  int mFailAfter = 0;  // writes that still succeed before mFail applies

 private:
  // Private so that an instance can end only through its last Release; it has to be created with
  // new and held in an nsCOMPtr.
  ~FakeStore() = default;
};

NS_IMPL_ISUPPORTS1(FakeStore, ovIDatabaseStore)

// Every notification as a line, in order; fails with mFail when set.
class Recorder final : public ovIDatabaseValueObserver,
                       public ovIDatabaseChildObserver,
                       public ovIDatabasePersistObserver {
 public:
  NS_DECL_ISUPPORTS
  explicit Recorder(std::string aName, FakeStore* aStore = nullptr) : mName(std::move(aName)), mStore(aStore) {}
  NS_IMETHOD OnValueAdded(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) override {
    return Note("added " + Str(aProperty) + "=" + Str(aValue));
  }
  NS_IMETHOD OnValueRemoved(ovIResource* aResource, const nsACString& aProperty,
                            const nsACString& aValue) override {
    return Note("removed " + Str(aProperty) + "=" + Str(aValue));
  }
  NS_IMETHOD OnChildAdded(ovIResource* aParent, ovIResource* aChild) override {
    return Note("child added " + IdOf(aChild));
  }
  NS_IMETHOD OnChildRemoved(ovIResource* aParent, ovIResource* aChild) override {
    return Note("child removed " + IdOf(aChild));
  }
  NS_IMETHOD OnPersisted(ovIResource* aResource) override { return Note("persisted " + IdOf(aResource)); }
  NS_IMETHOD OnUnpersisted(ovIResource* aResource) override {
    // What the store had been asked when the observer heard of it.
    std::string seen = mStore ? std::to_string(mStore->Log().size()) : "-";
    return Note("unpersisted " + IdOf(aResource) + " after " + seen + " store calls");
  }
  // Records the line before returning mFail, so a failing observer still shows the notification
  // that it answered with an error.
  nsresult Note(const std::string& aLine) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(mName + ": " + aLine);
    return mFail;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines;
  }
  // The answer to each notification; a failure code here lets a test see what the data source does
  // with an observer's error.
  nsresult mFail = NS_OK;

 private:
  ~Recorder() = default;
  std::string mName;
  // Holds no reference and may be null. A store passed in has to outlive the notifications, which
  // the fixture's mStore does.
  FakeStore* mStore;
  std::mutex mMutex;
  std::vector<std::string> mLines;
};

// With all three interfaces on one object, a single recorder can be registered for values,
// children and stored state, and its lines show the order across those kinds.
NS_IMPL_ISUPPORTS3(Recorder, ovIDatabaseValueObserver, ovIDatabaseChildObserver, ovIDatabasePersistObserver)

class DatabaseDataSourceTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The manager and its directories are shared by the tests, while
  // the store and the data source are made anew for each test in SetUp.
  static void SetUpTestSuite() {
    ASSERT_EQ(restest::RegisterResourceRows(), NS_OK);
    sDirs = new restest::Directories();
    ASSERT_EQ(sDirs->NewManager(sManager), NS_OK);
    // The data source asks for the service so that it exists.
    sService = new FakeStore();
    // This double merely answers for the service's contract id. The calls the tests look at go to
    // mStore, which SetUp installs through OV_SetDatabaseStore.
    ASSERT_EQ(restest::RegisterDouble(OV_DATABASESERVICE_CONTRACTID, sService), NS_OK);
  }
  static void TearDownTestSuite() {
    sService = nullptr;
    // The manager was made by the Directories object, so it is released before that object is
    // deleted.
    sManager = nullptr;
    delete sDirs;
  }
  void SetUp() override {
    mStore = new FakeStore();
    // The new store is installed before the data source is made, so the data source has one from
    // the start, with an empty log and counters at zero.
    OV_SetDatabaseStore(mStore);
    nsCOMPtr<ovIDatabaseDataSource> made;
    ASSERT_EQ(ovDatabaseDataSourceConstructor(nullptr, NS_GET_IID(ovIDatabaseDataSource), getter_AddRefs(made)),
              NS_OK);
    mSource = made;
  }
  void TearDown() override {
    // Most tests reuse ids such as "ovelandi:1", so a data source that stayed current would carry
    // cached values into the next test. Dropping it, the global store and the fixture's own
    // reference gives each test a fresh start.
    ovDatabaseDataSource::ClearCurrent();
    OV_SetDatabaseStore(nullptr);
    mSource = nullptr;
  }
  // A described type, or a plain one (TorrentInfo) from the schema cache.
  nsCOMPtr<ovIResource> Make(const char* aId, const char* aType) {
    // Types with a description come straight from the manager. For the others this is null, and
    // the type is taken from the schema element of that name in the resource namespace.
    nsCOMPtr<nsISchemaComplexType> type = restest::Desc(sManager, aType).get();
    if (!type) {
      nsCOMPtr<ovIXmlSchemaCache> cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID);
      nsCOMPtr<nsISchemaElement> element;
      if (cache) {
        cache->GetElement(NS_ConvertUTF8toUTF16(nsCString(aType)), NS_ConvertUTF8toUTF16(nsCString(OV_RESOURCE_NS)),
                          getter_AddRefs(element));
      }
      nsCOMPtr<nsISchemaType> plain;
      if (element) element->GetType(getter_AddRefs(plain));
      // The element's type is wanted as a complex type; a simple one fails this query and leaves
      // the pointer null, which the check below reports under the type's name.
      type = do_QueryInterface(plain);
    }
    EXPECT_TRUE(type) << aType;
    // Each call makes a new object, even for an id used before, so marks that go by object do not
    // carry over from an earlier one.
    return nsCOMPtr<ovIResource>(new FakeResource(aId, type));
  }
  std::vector<std::string> Values(ovIResource* aResource, const char* aProperty) {
    PRUint32 count = 0;
    char** values = nullptr;
    EXPECT_EQ(mSource->GetValues(aResource, nsCString(aProperty), &count, &values), NS_OK);
    std::vector<std::string> out;
    for (PRUint32 i = 0; i < count; ++i) out.push_back(values[i]);
    // The caller owns both the array and the strings in it, and the macro frees the two together.
    // They were copied above, so nothing refers to them afterwards. An empty property gives a null
    // array, hence the check.
    if (values) NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(PRInt32(count), values);
    return out;
  }
  // An empty result can mean either an unset property or one set to empty text, since GetValue
  // returns NS_OK for both; HasValue is there to ask whether a value is present.
  std::string Value(ovIResource* aResource, const char* aProperty) {
    nsCString value;
    EXPECT_EQ(mSource->GetValue(aResource, nsCString(aProperty), value), NS_OK);
    return Str(value);
  }
  std::vector<std::string> Children(ovIResource* aParent) {
    nsCOMPtr<nsISimpleEnumerator> children;
    EXPECT_EQ(mSource->GetAllChildren(aParent, getter_AddRefs(children)), NS_OK);
    std::vector<std::string> out;
    PRBool more = PR_FALSE;
    // The null check keeps a failed GetAllChildren, already reported above, from turning into a
    // crash of the whole test program.
    while (children && NS_SUCCEEDED(children->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      children->GetNext(getter_AddRefs(next));
      nsCOMPtr<ovIResource> child = do_QueryInterface(next);
      out.push_back(IdOf(child));
    }
    return out;
  }

  static restest::Directories* sDirs;
  static nsCOMPtr<ovIResourceDescManager> sManager;
  static nsCOMPtr<FakeStore> sService;
  nsCOMPtr<FakeStore> mStore;
  nsCOMPtr<ovIDatabaseDataSource> mSource;
};

restest::Directories* DatabaseDataSourceTest::sDirs = nullptr;
nsCOMPtr<ovIResourceDescManager> DatabaseDataSourceTest::sManager;
nsCOMPtr<FakeStore> DatabaseDataSourceTest::sService;

// Namespace-scope names, so the lambdas in the case tables can use them without a capture. A
// lambda with a capture would not convert to the plain function pointer the tables hold.
const nsCString kItem("Item");
const nsCString kName("Name");

TEST_F(DatabaseDataSourceTest, MultiValuedPropertiesAreReadOnceAndOnlyWhenStored) {
  nsCOMPtr<ovIResource> stored = Make("ovelandi:1", "List");
  nsCOMPtr<ovIResource> fresh = Make("ovelandi:2", "List");
  mStore->Store(stored);
  mStore->mValueRows["ovelandi:1/Item"] = {"a", "b", "c"};
  // Rows exist for the second list, but it is never marked as stored. If the data source asked the
  // store for it, both the count and the load counter would show it.
  mStore->mValueRows["ovelandi:2/Item"] = {"never read"};

  PRUint32 count = 0;
  // The first question about the property loads its rows. The second count, the array and the list
  // that follow are answered from the cache, which is why the counter is still 1 after four reads.
  ASSERT_EQ(mSource->GetValueCount(stored, kItem, &count), NS_OK);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(mSource->GetValueCount(stored, kItem, &count), NS_OK);
  EXPECT_EQ(Values(stored, "Item"), (std::vector<std::string>{"a", "b", "c"}));
  std::vector<nsCString> listed;
  ASSERT_EQ(mSource->GetValueList(stored, kItem, listed), NS_OK);
  EXPECT_EQ(listed.size(), 3u);
  EXPECT_EQ(mStore->mValueLoads, 1);

  ASSERT_EQ(mSource->GetValueCount(fresh, kItem, &count), NS_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(mStore->mValueLoads, 1);
  // A value of the other property does not count as loaded "Item".
  ASSERT_EQ(mSource->AddValue(stored, nsCString("Other"), nsCString("x")), NS_OK);
  // Loading is tracked per property: "Item" was read once, and adding to "Other" reads the rows of
  // "Other" as well, which takes the counter from 1 to 2.
  EXPECT_EQ(mStore->mValueLoads, 2);
}

TEST_F(DatabaseDataSourceTest, IndexedValuesStayContiguous) {
  nsCOMPtr<ovIResource> list = Make("ovelandi:1", "List");
  for (const char* v : {"first", "second", "third"}) ASSERT_EQ(mSource->AddValue(list, kItem, nsCString(v)), NS_OK);

  // The cases run in order on one list, and each starts from what the one before left. Removing
  // "second" succeeds the first time and is refused the second, so moving or dropping a case
  // changes the expected results of those after it.
  struct Case {
    const char* what;
    nsresult (*apply)(ovIDatabaseDataSource*, ovIResource*);
    nsresult expected;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"remove the second of three",
       [](ovIDatabaseDataSource* s, ovIResource* r) { return s->RemoveValue(r, kItem, nsCString("second")); }, NS_OK,
       {"first", "third"}},
      {"remove an absent value",
       [](ovIDatabaseDataSource* s, ovIResource* r) { return s->RemoveValue(r, kItem, nsCString("second")); },
       NS_ERROR_NOT_AVAILABLE, {"first", "third"}},
      {"remove past the end",
       [](ovIDatabaseDataSource* s, ovIResource* r) { return s->RemoveValueAt(r, kItem, 2); }, NS_ERROR_NOT_AVAILABLE,
       {"first", "third"}},
      {"add a present value",
       [](ovIDatabaseDataSource* s, ovIResource* r) { return s->AddValue(r, kItem, nsCString("third")); }, NS_OK,
       {"first", "third"}},
      {"add after a removal",
       [](ovIDatabaseDataSource* s, ovIResource* r) { return s->AddValue(r, kItem, nsCString("fourth")); }, NS_OK,
       {"first", "third", "fourth"}},
      {"remove at index 0", [](ovIDatabaseDataSource* s, ovIResource* r) { return s->RemoveValueAt(r, kItem, 0); },
       NS_OK, {"third", "fourth"}},
      {"remove all", [](ovIDatabaseDataSource* s, ovIResource* r) { return s->RemoveAllValues(r, kItem); }, NS_OK,
       {}},
  };
  // After each change the same state is read in four ways: as an array, as a count, as a list and
  // index by index. They must agree, or an index would be left with a gap after a removal from the
  // middle.
  for (const auto& c : cases) {
    EXPECT_EQ(c.apply(mSource, list), c.expected) << c.what;
    EXPECT_EQ(Values(list, "Item"), c.after) << c.what;
    // Starts from a number no case produces, so a count that was never written would not pass by
    // chance.
    PRUint32 count = 99;
    ASSERT_EQ(mSource->GetValueCount(list, kItem, &count), NS_OK);
    EXPECT_EQ(count, c.after.size()) << c.what;
    nsCString past;
    // The count itself is the first index past the end. With "first" and "third" left, index 2 has
    // to be refused.
    EXPECT_EQ(mSource->GetValueAt(list, kItem, count, past), NS_ERROR_NOT_AVAILABLE) << c.what;
    // The list starts out with an old entry to show that GetValueList replaces the contents and
    // does not append to them.
    std::vector<nsCString> listed{nsCString("left from before")};
    ASSERT_EQ(mSource->GetValueList(list, kItem, listed), NS_OK);
    std::vector<std::string> texts;
    for (const nsCString& text : listed) texts.push_back(Str(text));
    EXPECT_EQ(texts, c.after) << c.what;
    for (PRUint32 i = 0; i < count; ++i) {
      nsCString at;
      ASSERT_EQ(mSource->GetValueAt(list, kItem, i, at), NS_OK);
      EXPECT_EQ(Str(at), c.after[i]) << c.what;
    }
  }
  PRUint32 count = 1;
  // A pointer that is not null and must not be followed, paired with a count of 1: both outputs
  // have to be overwritten for an empty property, or the checks below fail.
  char** values = reinterpret_cast<char**>(1);
  ASSERT_EQ(mSource->GetValues(list, kItem, &count, &values), NS_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(values, nullptr);
  // A resource never stored wrote nothing.
  EXPECT_TRUE(mStore->Log().empty());
}

TEST_F(DatabaseDataSourceTest, StoredChangesAreWrittenAndToldOnce) {
  nsCOMPtr<ovIResource> list = Make("ovelandi:1", "List");
  mStore->Store(list);
  nsCOMPtr<Recorder> recorder = new Recorder("r");
  ASSERT_EQ(mSource->AddValueObserver(recorder), NS_OK);

  ASSERT_EQ(mSource->SetValue(list, kName, nsCString("n")), NS_OK);
  ASSERT_EQ(mSource->SetValue(list, kName, nsCString("n")), NS_OK);  // equal value: still written
  ASSERT_EQ(mSource->AddValue(list, kItem, nsCString("a")), NS_OK);
  ASSERT_EQ(mSource->AddValue(list, kItem, nsCString("a")), NS_OK);  // present: nothing
  ASSERT_EQ(mSource->AddValue(list, kItem, nsCString("b")), NS_OK);
  // Takes the values one at a time from the front, so the store gets one RemoveValue and the
  // observer one "removed" line for each value, first "a" and then "b".
  ASSERT_EQ(mSource->RemoveAllValues(list, kItem), NS_OK);

  // Seven calls are reduced to six lines: the repeated set of "n" is written again, the repeated
  // add of "a" is not, and the one removal of all gives two lines.
  EXPECT_EQ(mStore->Log(), (std::vector<std::string>{"SetValue Name=n", "SetValue Name=n", "SetValue Item=a",
                                                      "SetValue Item=b", "RemoveValue Item=a", "RemoveValue Item=b"}));
  EXPECT_EQ(recorder->Lines(), (std::vector<std::string>{"r: added Name=n", "r: added Name=n", "r: added Item=a",
                                                         "r: added Item=b", "r: removed Item=a",
                                                         "r: removed Item=b"}));
  PRBool has = PR_FALSE;
  ASSERT_EQ(mSource->HasValue(list, kName, &has), NS_OK);
  EXPECT_TRUE(has);
  // A property that was never set is no error: the call succeeds and answers false.
  ASSERT_EQ(mSource->HasValue(list, nsCString("Description"), &has), NS_OK);
  EXPECT_FALSE(has);
}

TEST_F(DatabaseDataSourceTest, AFailedWriteLeavesTheCacheAsItWas) {
  nsCOMPtr<ovIResource> list = Make("ovelandi:1", "List");
  nsCOMPtr<ovIResource> child = Make("ovelandi:9", "TorrentInfo");
  nsCOMPtr<ovIResource> other = Make("ovelandi:8", "TorrentInfo");
  mStore->Store(list);
  mStore->mValueRows["ovelandi:1/Item"] = {"a", "b", "c"};
  // The old value and the child have to go in while the store still accepts writes; mFail is set
  // after the observers are registered, so what they hear can come from the failing cases alone.
  ASSERT_EQ(mSource->SetValue(list, kName, nsCString("old")), NS_OK);
  ASSERT_EQ(mSource->AddChild(list, other), NS_OK);
  nsCOMPtr<Recorder> recorder = new Recorder("r");
  ASSERT_EQ(mSource->AddValueObserver(recorder), NS_OK);
  ASSERT_EQ(mSource->AddChildObserver(recorder), NS_OK);
  mStore->mFail = NS_ERROR_FAILURE;

  // All cases get the same four arguments and use what they need. As none may change anything,
  // they do not depend on one another, unlike the cases of the index test above.
  struct Case {
    const char* what;
    nsresult (*apply)(ovIDatabaseDataSource*, ovIResource*, ovIResource*, ovIResource*);
  };
  const Case cases[] = {
      {"set over an old value",
       [](ovIDatabaseDataSource* s, ovIResource* r, ovIResource*, ovIResource*) {
         return s->SetValue(r, kName, nsCString("new"));
       }},
      {"set a value not there before",
       [](ovIDatabaseDataSource* s, ovIResource* r, ovIResource*, ovIResource*) {
         return s->SetValue(r, nsCString("Description"), nsCString("d"));
       }},
      {"add", [](ovIDatabaseDataSource* s, ovIResource* r, ovIResource*,
                 ovIResource*) { return s->AddValue(r, kItem, nsCString("d")); }},
      {"remove", [](ovIDatabaseDataSource* s, ovIResource* r, ovIResource*,
                    ovIResource*) { return s->RemoveValue(r, kItem, nsCString("b")); }},
      {"remove at", [](ovIDatabaseDataSource* s, ovIResource* r, ovIResource*,
                       ovIResource*) { return s->RemoveValueAt(r, kItem, 0); }},
      {"remove all", [](ovIDatabaseDataSource* s, ovIResource* r, ovIResource*,
                        ovIResource*) { return s->RemoveAllValues(r, kItem); }},
      {"add a child",
       [](ovIDatabaseDataSource* s, ovIResource* r, ovIResource* c, ovIResource*) { return s->AddChild(r, c); }},
      {"remove a child",
       [](ovIDatabaseDataSource* s, ovIResource* r, ovIResource*, ovIResource* o) { return s->RemoveChild(r, o); }},
      {"remove the children",
       [](ovIDatabaseDataSource* s, ovIResource* r, ovIResource*, ovIResource*) {
         return s->RemoveChildren(r, nsCString(OV_RESOURCE_NS), nsCString("TorrentInfo"));
       }},
  };
  // Every case is checked against the full state, not just the property it touched, so a failed
  // child write that disturbed the values would also be found.
  for (const auto& c : cases) {
    EXPECT_EQ(c.apply(mSource, list, child, other), NS_ERROR_FAILURE) << c.what;
    EXPECT_EQ(Value(list, "Name"), "old") << c.what;
    EXPECT_EQ(Value(list, "Description"), "") << c.what;
    EXPECT_EQ(Values(list, "Item"), (std::vector<std::string>{"a", "b", "c"})) << c.what;
    EXPECT_EQ(Children(list), (std::vector<std::string>{"ovelandi:8"})) << c.what;
  }
  // Observers hear of a change after its write succeeded, so nine failed changes must leave them
  // with nothing.
  EXPECT_TRUE(recorder->Lines().empty());

  // A removal of all that fails half way keeps what is still stored.
  mStore->mFailAfter = 1;
  // Writing the removal of "a" uses up the one success left, so "a" leaves the cache and is told.
  // The removal of "b" then fails and ends the loop, which keeps "b" and "c" in the cache as they
  // are in the store.
  EXPECT_EQ(mSource->RemoveAllValues(list, kItem), NS_ERROR_FAILURE);
  EXPECT_EQ(Values(list, "Item"), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(recorder->Lines(), (std::vector<std::string>{"r: removed Item=a"}));
}

// Values set while a batch is open reach the store in one write when it
// commits (a joined batch adds to it), are read from the cache at once and
// told after the write; a failed write gives the cache its old values back
// and tells nobody; values set after a commit start a new write.
TEST_F(DatabaseDataSourceTest, ABatchWritesItsValuesAtOnceAndTellsAfter) {
  nsCOMPtr<ovIResource> list = Make("ovelandi:1", "List");
  nsCOMPtr<ovIResource> loose = Make("ovelandi:2", "List");  // never stored
  mStore->Store(list);
  nsCOMPtr<Recorder> recorder = new Recorder("r");
  ASSERT_EQ(mSource->AddValueObserver(recorder), NS_OK);
  {
    // There is no explicit Commit in this block; the batch writes when it goes out of scope, which
    // is why the log is still empty inside the block and holds one line after it.
    ovDatabaseDataSource::WriteBatch batch;
    ASSERT_EQ(mSource->SetValue(list, kName, nsCString("n")), NS_OK);
    ASSERT_EQ(mSource->SetValue(list, nsCString("Description"), nsCString("d")), NS_OK);
    {
      // A batch opened inside another on the same thread does not write when it ends. Its value
      // waits for the outer one, as the empty log further down shows.
      ovDatabaseDataSource::WriteBatch joined;
      ASSERT_EQ(mSource->SetValue(list, kName, nsCString("m")), NS_OK);
    }
    // This resource was never stored, so there is no write to wait for: the value is told at once,
    // ahead of the three set before it.
    ASSERT_EQ(mSource->SetValue(loose, kName, nsCString("l")), NS_OK);
    EXPECT_EQ(Value(list, "Name"), "m");
    EXPECT_EQ(Value(loose, "Name"), "l");
    EXPECT_TRUE(mStore->Log().empty());
    EXPECT_EQ(recorder->Lines(), std::vector<std::string>{"r: added Name=l"});
  }
  // The writes keep the order of the calls, and both values of "Name" are in the line: "n" is not
  // dropped for the later "m".
  EXPECT_EQ(mStore->Log(),
            std::vector<std::string>{"SetValues ovelandi:1:Name=n|ovelandi:1:Description=d|ovelandi:1:Name=m"});
  EXPECT_EQ(recorder->Lines(), (std::vector<std::string>{"r: added Name=l", "r: added Name=n",
                                                         "r: added Description=d", "r: added Name=m"}));
  mStore->ClearLog();
  const size_t told = recorder->Lines().size();

  mStore->mFail = NS_ERROR_FAILURE;
  {
    ovDatabaseDataSource::WriteBatch batch;
    ASSERT_EQ(mSource->SetValue(list, kName, nsCString("x")), NS_OK);
    ASSERT_EQ(mSource->SetValue(list, kName, nsCString("y")), NS_OK);
    ASSERT_EQ(mSource->SetValue(list, nsCString("Creator"), nsCString("c")), NS_OK);
    // The commit has to undo three sets. "Name" was set twice and must go back to "m", the value
    // from before the batch, not to "x" from the set in between; "Creator" had no value and goes
    // back to none.
    EXPECT_EQ(batch.Commit(), NS_ERROR_FAILURE);
    EXPECT_EQ(Value(list, "Name"), "m");
    EXPECT_EQ(Value(list, "Creator"), "");
  }
  // The batch object goes out of scope after its failed Commit. A second log line would mean that
  // its end tried the same values again.
  EXPECT_EQ(mStore->Log().size(), 1u) << "the failed batch is not written again";
  EXPECT_EQ(recorder->Lines().size(), told);
  mStore->ClearLog();

  mStore->mFail = NS_OK;
  {
    ovDatabaseDataSource::WriteBatch batch;
    ASSERT_EQ(mSource->SetValue(list, kName, nsCString("a")), NS_OK);
    ASSERT_EQ(batch.Commit(), NS_OK);
    // The batch stays open after a successful Commit. This value is collected anew and written
    // when the block ends, giving the second of the two lines below.
    ASSERT_EQ(mSource->SetValue(list, kName, nsCString("b")), NS_OK);
  }
  EXPECT_EQ(mStore->Log(), (std::vector<std::string>{"SetValues ovelandi:1:Name=a", "SetValues ovelandi:1:Name=b"}));
  EXPECT_EQ(Value(list, "Name"), "b");
}

TEST_F(DatabaseDataSourceTest, ChildrenAreLoadedOncePerTypeAndFound) {
  nsCOMPtr<ovIResource> list = Make("ovelandi:1", "File");
  nsCOMPtr<ovIResource> query = Make("ovelandi:2", "TorrentInfo");
  nsCOMPtr<ovIResource> stranger = Make("ovelandi:3", "TorrentInfo");
  mStore->Store(list);
  mStore->mChildRows["ovelandi:1/TorrentInfo"] = {query};
  nsCOMPtr<Recorder> recorder = new Recorder("r");
  ASSERT_EQ(mSource->AddChildObserver(recorder), NS_OK);

  nsCOMPtr<ovIResource> found;
  // The first question for this type reads its rows. The load counter stays at 1 over the two
  // HasChild calls below, so those are answered from the cache.
  ASSERT_EQ(mSource->GetChild(list, nsCString(OV_RESOURCE_NS), nsCString("TorrentInfo"), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), query.get());
  // The row's values reached the object's cache.
  EXPECT_EQ(Value(query, "Name"), "row of ovelandi:2");
  // The row held just a "Name". StoreRowValues adds the object's own id under "Id" when the row
  // does not bring one.
  EXPECT_EQ(Value(query, "Id"), "ovelandi:2");
  PRBool has = PR_FALSE;
  ASSERT_EQ(mSource->HasChild(list, query, &has), NS_OK);
  EXPECT_TRUE(has);
  ASSERT_EQ(mSource->HasChild(list, stranger, &has), NS_OK);
  EXPECT_FALSE(has);
  EXPECT_EQ(mStore->mChildLoads, 1);
  // Listing all children has to cover each child type of the parent, so this call may load more
  // types; the exact number depends on the schema, and the test just checks that it does not grow
  // again.
  EXPECT_EQ(Children(list), (std::vector<std::string>{"ovelandi:2"}));
  // Every other child type was read once too, and none again.
  const int loads = mStore->mChildLoads;
  EXPECT_EQ(Children(list), (std::vector<std::string>{"ovelandi:2"}));
  EXPECT_EQ(mStore->mChildLoads, loads);

  // A child that is not there is refused before any write, so neither the log nor the recorder
  // gets a line for it.
  EXPECT_EQ(mSource->RemoveChild(list, stranger), NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(mSource->AddChild(list, query), NS_OK);  // present: nothing
  ASSERT_EQ(mSource->RemoveChild(list, query), NS_OK);
  EXPECT_EQ(mSource->GetChild(list, nsCString(OV_RESOURCE_NS), nsCString("TorrentInfo"), getter_AddRefs(found)),
            NS_ERROR_NOT_AVAILABLE);
  // Of the three changes tried, just the removal of a present child is told and written; the
  // refused removal and the repeated add leave no trace.
  EXPECT_EQ(recorder->Lines(), (std::vector<std::string>{"r: child removed ovelandi:2"}));
  EXPECT_EQ(mStore->Log(), (std::vector<std::string>{"DeleteChild ovelandi:2"}));

  // A parent never stored reads nothing.
  nsCOMPtr<ovIResource> fresh = Make("ovelandi:4", "File");
  // The row is there to be found by mistake: if the data source loaded children for an unmarked
  // parent, "ovelandi:3" would appear in the list.
  mStore->mChildRows["ovelandi:4/TorrentInfo"] = {stranger};
  EXPECT_TRUE(Children(fresh).empty());
  EXPECT_EQ(mStore->mChildLoads, loads);
}

TEST_F(DatabaseDataSourceTest, PersistWritesTheWholeCachedState) {
  nsCOMPtr<ovIResource> list = Make("ovelandi:1", "List");
  nsCOMPtr<ovIResource> query = Make("ovelandi:2", "TorrentInfo");
  mStore->Store(list);
  // Stored values not read yet must not be lost when the rows are replaced.
  mStore->mValueRows["ovelandi:1/Item"] = {"x", "y"};
  ASSERT_EQ(mSource->SetValue(list, kName, nsCString("n")), NS_OK);
  ASSERT_EQ(mSource->AddChild(list, query), NS_OK);
  nsCOMPtr<Recorder> recorder = new Recorder("r", mStore);
  ASSERT_EQ(mSource->AddPersistObserver(recorder), NS_OK);
  // Clears the lines of the set and the added child above, so the log below holds what Persist
  // itself asked for.
  mStore->ClearLog();

  ASSERT_EQ(mSource->Persist(list), NS_OK);
  // The id is already known to the store, so the write is a replacing one.
  EXPECT_EQ(mStore->Log(), (std::vector<std::string>{"Persist ovelandi:1 replace children 1"}));
  // A multi-valued property is spread over one entry per value, its index after a caret. "x" and
  // "y" were never asked for by the test, so their presence shows that they were loaded before the
  // old rows were replaced.
  EXPECT_EQ(mStore->mPersistedValues, (std::vector<std::string>{"Name=n", "Item^0=x", "Item^1=y"}));
  PRBool stored = PR_FALSE;
  // The child was not persisted by itself; it is marked because marking the parent goes down to
  // its cached children.
  ASSERT_EQ(mSource->IsPersisted(query, &stored), NS_OK);
  EXPECT_TRUE(stored);

  // A new resource: no replace.
  nsCOMPtr<ovIResource> fresh = Make("ovelandi:5", "List");
  ASSERT_EQ(mSource->Persist(fresh), NS_OK);
  EXPECT_EQ(mStore->Log().back(), "Persist ovelandi:5 children 0");

  // Unpersist tells the observers before any row goes.
  mStore->ClearLog();
  ASSERT_EQ(mSource->Unpersist(list), NS_OK);
  EXPECT_EQ(mStore->Log(), (std::vector<std::string>{"Unpersist ovelandi:1"}));
  // The child gets no line of its own in either direction: observers hear of the resource that was
  // passed in.
  EXPECT_EQ(recorder->Lines(),
            (std::vector<std::string>{"r: persisted ovelandi:1", "r: persisted ovelandi:5",
                                      "r: unpersisted ovelandi:1 after 0 store calls"}));
  // The mark is taken back from the child along with its parent.
  ASSERT_EQ(mSource->IsPersisted(query, &stored), NS_OK);
  EXPECT_FALSE(stored);
  // The cached values stay.
  EXPECT_EQ(Value(list, "Name"), "n");

  // A failed store leaves the resource unmarked and tells nobody.
  mStore->mFail = NS_ERROR_FAILURE;
  EXPECT_EQ(mSource->Persist(list), NS_ERROR_FAILURE);
  // The list was unpersisted above, so it starts unmarked here; the mark must not be set unless
  // the write succeeded.
  ASSERT_EQ(mSource->IsPersisted(list, &stored), NS_OK);
  EXPECT_FALSE(stored);
  EXPECT_EQ(recorder->Lines().size(), 3u);
}

TEST_F(DatabaseDataSourceTest, ObserversInOrderFirstFailureEndsTheRound) {
  nsCOMPtr<ovIResource> list = Make("ovelandi:1", "List");
  nsCOMPtr<Recorder> first = new Recorder("first");
  nsCOMPtr<Recorder> second = new Recorder("second");
  nsCOMPtr<Recorder> stranger = new Recorder("stranger");
  ASSERT_EQ(mSource->AddValueObserver(first), NS_OK);
  ASSERT_EQ(mSource->AddValueObserver(second), NS_OK);
  // Taking out an observer that was never added is an error for each of the three kinds, not a
  // silent success.
  EXPECT_EQ(mSource->RemoveValueObserver(stranger), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mSource->RemoveChildObserver(stranger), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mSource->RemovePersistObserver(stranger), NS_ERROR_NOT_AVAILABLE);

  first->mFail = NS_ERROR_ABORT;
  // The observer's error becomes the result of the set although the value is already in the cache,
  // so a failing result does not prove that nothing changed. The second observer is skipped.
  EXPECT_EQ(mSource->SetValue(list, kName, nsCString("v")), NS_ERROR_ABORT);
  EXPECT_EQ(Value(list, "Name"), "v");  // the change stays made
  EXPECT_EQ(first->Lines(), (std::vector<std::string>{"first: added Name=v"}));
  EXPECT_TRUE(second->Lines().empty());

  first->mFail = NS_OK;
  ASSERT_EQ(mSource->RemoveValueObserver(first), NS_OK);
  std::vector<nsCOMPtr<nsISupports>> resources{nsCOMPtr<nsISupports>(list.get()),
                                               nsCOMPtr<nsISupports>(Make("ovelandi:2", "File").get())};
  nsCOMPtr<nsISimpleEnumerator> enumerator;
  ASSERT_EQ(NS_NewArrayEnumerator(getter_AddRefs(enumerator), resources), NS_OK);
  // Announces a change made elsewhere: PR_FALSE turns it into a removal, and the observer is told
  // once for each of the two resources in the enumerator.
  ASSERT_EQ(mSource->NotifyValueChange(kName, nsCString("elsewhere"), PR_FALSE, enumerator), NS_OK);
  EXPECT_EQ(second->Lines(), (std::vector<std::string>{"second: removed Name=elsewhere",
                                                       "second: removed Name=elsewhere"}));
  EXPECT_EQ(first->Lines().size(), 1u);

  // Marked stored from elsewhere, then told.
  ASSERT_EQ(mSource->AddPersistObserver(second), NS_OK);
  // The earlier enumerator was walked to its end by the notification above, so the same resources
  // need a new one.
  ASSERT_EQ(NS_NewArrayEnumerator(getter_AddRefs(enumerator), resources), NS_OK);
  ASSERT_EQ(mSource->NotifyPersistChange(PR_TRUE, enumerator), NS_OK);
  PRBool stored = PR_FALSE;
  ASSERT_EQ(mSource->IsPersisted(list, &stored), NS_OK);
  EXPECT_TRUE(stored);
  // Resources are told in the order of the enumerator, so the last line belongs to the second.
  EXPECT_EQ(second->Lines().back(), "second: persisted ovelandi:2");
}

TEST_F(DatabaseDataSourceTest, WithoutTheServiceWritesAreRefusedAndReadsWork) {
  nsCOMPtr<ovIResource> list = Make("ovelandi:1", "List");
  // Added while the store is still there, so that there is a cached value to read after it is
  // taken away.
  ASSERT_EQ(mSource->AddValue(list, kItem, nsCString("kept")), NS_OK);
  OV_SetDatabaseStore(nullptr);
  // The writes below are refused even though the list was never stored and would have needed no
  // row.
  EXPECT_EQ(mSource->SetValue(list, kName, nsCString("v")), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(mSource->AddValue(list, kItem, nsCString("v")), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(mSource->Persist(list), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(mSource->AddChild(list, Make("ovelandi:2", "TorrentInfo")), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(Values(list, "Item"), (std::vector<std::string>{"kept"}));
  // Starts as true so that the answer is seen to be written: without a store the question succeeds
  // and nothing counts as stored.
  PRBool stored = PR_TRUE;
  ASSERT_EQ(mSource->IsPersisted(list, &stored), NS_OK);
  EXPECT_FALSE(stored);
  EXPECT_EQ(mSource->Reserved1(nullptr), NS_ERROR_NOT_IMPLEMENTED);
}

TEST_F(DatabaseDataSourceTest, ForgetDropsEveryCacheOfTheId) {
  nsCOMPtr<ovIResource> list = Make("ovelandi:1", "List");
  ASSERT_EQ(mSource->SetValue(list, kName, nsCString("n")), NS_OK);
  ASSERT_EQ(mSource->AddValue(list, kItem, nsCString("i")), NS_OK);
  ASSERT_EQ(mSource->AddChild(list, Make("ovelandi:2", "TorrentInfo")), NS_OK);
  // One call drops the single values, the multi-valued ones and the children. The list was never
  // stored, so the reads below cannot bring anything back from the store and must come up empty.
  ASSERT_EQ(mSource->ForgetResource(list), NS_OK);
  EXPECT_EQ(Value(list, "Name"), "");
  EXPECT_TRUE(Values(list, "Item").empty());
  EXPECT_TRUE(Children(list).empty());
}

// A row read from the database fills a resource's values in one go. Of
// two values of one name the later one holds, whether both come in one
// row, from a second row or from a set after the row; the value table
// lists each name once, by name, with the object's id.
TEST_F(DatabaseDataSourceTest, RowValuesFillTheTableAndTheLaterOfOneNameHolds) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Each case stores its rows in order, then makes its sets, and compares the resulting table
  // entry by entry, including the order.
  struct Case {
    const char* what;
    std::vector<Pairs> rows;
    Pairs sets;   // SetValue after the rows
    Pairs table;  // what GetValueTable gives
  };
  // In the case of a second row over the first, "Size" goes from 1 to 2, "Name" stays because the
  // second row does not mention it, and "Hash" is added. The table lists them by name: Hash, Id,
  // Name, Size.
  const Case cases[] = {
      {"one row", {{{"Name", "n"}, {"Size", "3"}}}, {}, {{"Id", "ovelandi:1"}, {"Name", "n"}, {"Size", "3"}}},
      {"a name twice in one row",
       {{{"Name", "first"}, {"Size", "3"}, {"Name", "second"}}},
       {},
       {{"Id", "ovelandi:1"}, {"Name", "second"}, {"Size", "3"}}},
      {"a second row over the first",
       {{{"Name", "a"}, {"Size", "1"}}, {{"Size", "2"}, {"Hash", "h"}}},
       {},
       {{"Hash", "h"}, {"Id", "ovelandi:1"}, {"Name", "a"}, {"Size", "2"}}},
      {"sets after a row with a name twice",
       {{{"Name", "a"}, {"Name", "b"}}},
       {{"Name", "c"}, {"Description", "d"}},
       {{"Description", "d"}, {"Id", "ovelandi:1"}, {"Name", "c"}}},
      {"a row naming the id", {{{"Id", "row id"}, {"Name", "n"}}}, {}, {{"Id", "row id"}, {"Name", "n"}}},
      {"an empty row", {{}}, {}, {{"Id", "ovelandi:1"}}},
  };
  for (const auto& c : cases) {
    nsCOMPtr<ovIResource> file = Make("ovelandi:1", "File");
    for (const Pairs& row : c.rows) {
      ovDatabaseRowValues values;
      for (const auto& [name, value] : row) values.emplace_back(nsCString(name.c_str()), nsCString(value.c_str()));
      ASSERT_EQ(Cache()->StoreRowValues(file, std::move(values)), NS_OK) << c.what;
    }
    for (const auto& [name, value] : c.sets)
      ASSERT_EQ(mSource->SetValue(file, nsCString(name.c_str()), nsCString(value.c_str())), NS_OK) << c.what;
    ovDatabaseRowValues table;
    ASSERT_EQ(Cache()->GetValueTable(file, table), NS_OK) << c.what;
    Pairs listed;
    for (const auto& [name, value] : table) listed.emplace_back(Str(name), Str(value));
    EXPECT_EQ(listed, c.table) << c.what;
    // The same values must come from single reads, so a name that appears twice in the rows may
    // not answer with its earlier value here.
    for (const auto& [name, value] : c.table) EXPECT_EQ(Value(file, name.c_str()), value) << c.what << " " << name;
    // All cases use the same id, so the values have to be dropped before the next one starts.
    ASSERT_EQ(Cache()->ForgetResource(file), NS_OK);
  }
}

// AddValues is AddValue of each value in turn: duplicates dropped, stored
// values written and every addition told, the first failure ending it with
// the values before it kept.
TEST_F(DatabaseDataSourceTest, AddValuesAddsAsAddValueOfEachInTurn) {
  struct Case {
    const char* what;
    bool stored;
    bool observed;
    int writesBeforeFailure;  // -1: no write fails
    std::vector<std::string> batch;
    nsresult rv;
    std::vector<std::string> values;  // "a" is there before
    std::vector<std::string> log;
    std::vector<std::string> told;
  };
  // An empty text is a value like any other: adding it twice gives one entry. In the loose cases
  // the batch b, a, c, b adds just b and c, because "a" is there before and the second "b" repeats
  // the first.
  const Case cases[] = {
      {"loose", false, false, -1, {"b", "a", "c", "b"}, NS_OK, {"a", "b", "c"}, {}, {}},
      {"loose and observed", false, true, -1, {"b", "a", "c", "b"}, NS_OK, {"a", "b", "c"}, {},
       {"r: added Item=b", "r: added Item=c"}},
      {"nothing", false, false, -1, {}, NS_OK, {"a"}, {}, {}},
      {"an empty text", false, false, -1, {"", ""}, NS_OK, {"a", ""}, {}, {}},
      {"stored", true, false, -1, {"b", "a", "c"}, NS_OK, {"a", "b", "c"}, {"SetValue Item=b", "SetValue Item=c"}, {}},
      {"stored and observed", true, true, -1, {"b", "c"}, NS_OK, {"a", "b", "c"},
       {"SetValue Item=b", "SetValue Item=c"}, {"r: added Item=b", "r: added Item=c"}},
      {"the second write fails", true, true, 1, {"b", "c", "d"}, NS_ERROR_FAILURE, {"a", "b"},
       {"SetValue Item=b", "SetValue Item=c"}, {"r: added Item=b"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new id per case, such as "ovelandi:b1", keeps cached values and rows of one case out of
    // the next.
    const std::string id = "ovelandi:b" + std::to_string(++n);
    nsCOMPtr<ovIResource> list = Make(id.c_str(), "List");
    if (c.stored) {
      mStore->Store(list);
      // For a stored list the "a" lies in the rows, not in the cache, so AddValues has to load it
      // before it can tell a duplicate. Otherwise it is put in the cache directly, before the
      // recorder is registered.
      mStore->mValueRows[id + "/Item"] = {"a"};
    } else {
      ASSERT_EQ(mSource->AddValue(list, kItem, nsCString("a")), NS_OK);
    }
    nsCOMPtr<Recorder> recorder = new Recorder("r");
    if (c.observed) {
      ASSERT_EQ(mSource->AddValueObserver(recorder), NS_OK);
    }
    mStore->ClearLog();
    // With one write allowed, "b" is written, kept and told; "c" is logged but fails, and "d" is
    // not tried.
    if (c.writesBeforeFailure >= 0) {
      mStore->mFail = NS_ERROR_FAILURE;
      mStore->mFailAfter = c.writesBeforeFailure;
    }
    std::vector<nsCString> batch;
    for (const std::string& value : c.batch) batch.emplace_back(value.c_str());
    EXPECT_EQ(mSource->AddValues(list, kItem, batch), c.rv);
    // Success is restored before the checks, since the removals at the end of the case write to
    // the store when the list is stored.
    mStore->mFail = NS_OK;
    mStore->mFailAfter = 0;
    if (c.observed) {
      ASSERT_EQ(mSource->RemoveValueObserver(recorder), NS_OK);
    }
    EXPECT_EQ(Values(list, "Item"), c.values);
    EXPECT_EQ(mStore->Log(), c.log);
    EXPECT_EQ(recorder->Lines(), c.told);
    // The values are counted as they are listed: removing one by one empties it.
    for (const std::string& value : c.values) {
      EXPECT_EQ(mSource->RemoveValue(list, kItem, nsCString(value.c_str())), NS_OK);
    }
    EXPECT_TRUE(Values(list, "Item").empty());
  }
  std::vector<nsCString> none;
  // The null resource is refused even though the batch is empty and there would be nothing to do.
  EXPECT_EQ(mSource->AddValues(nullptr, kItem, none), NS_ERROR_INVALID_ARG);
}

// SetValues is SetValue of each (name, value) in turn: the later of one
// name holds, stored values are written and every one told, and the first
// failure ends it with the values before it kept and its own undone.
TEST_F(DatabaseDataSourceTest, SetValuesSetsAsSetValueOfEachInTurn) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    bool stored;
    bool observed;
    int writesBeforeFailure;  // -1: no write fails
    Pairs batch;
    nsresult rv;
    Pairs values;  // Name, Description, Version afterwards; Name=a before
    std::vector<std::string> log;
    std::vector<std::string> told;
  };
  // Names "Name" twice and sets "Version" to empty text. Nothing is merged or skipped: a stored
  // and observed resource would get four writes and four lines for it.
  const Pairs kBatch = {{"Name", "b"}, {"Description", "c"}, {"Name", "d"}, {"Version", ""}};
  const Case cases[] = {
      {"loose", false, false, -1, kBatch, NS_OK, {{"Name", "d"}, {"Description", "c"}, {"Version", ""}}, {}, {}},
      {"loose and observed", false, true, -1, kBatch, NS_OK,
       {{"Name", "d"}, {"Description", "c"}, {"Version", ""}}, {},
       {"r: added Name=b", "r: added Description=c", "r: added Name=d", "r: added Version="}},
      {"nothing", false, false, -1, {}, NS_OK, {{"Name", "a"}, {"Description", ""}, {"Version", ""}}, {}, {}},
      {"stored", true, false, -1, kBatch, NS_OK, {{"Name", "d"}, {"Description", "c"}, {"Version", ""}},
       {"SetValue Name=b", "SetValue Description=c", "SetValue Name=d", "SetValue Version="}, {}},
      {"stored and observed", true, true, -1, {{"Name", "b"}, {"Description", "c"}}, NS_OK,
       {{"Name", "b"}, {"Description", "c"}, {"Version", ""}}, {"SetValue Name=b", "SetValue Description=c"},
       {"r: added Name=b", "r: added Description=c"}},
      {"the second write fails", true, true, 1, {{"Name", "b"}, {"Description", "c"}, {"Version", "3"}},
       NS_ERROR_FAILURE, {{"Name", "b"}, {"Description", ""}, {"Version", ""}},
       {"SetValue Name=b", "SetValue Description=c"}, {"r: added Name=b"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "ovelandi:s" + std::to_string(++n);
    nsCOMPtr<ovIResource> file = Make(id.c_str(), "File");
    // Set before the file is marked as stored, so this value reaches the cache without a write in
    // all the cases.
    ASSERT_EQ(mSource->SetValue(file, kName, nsCString("a")), NS_OK);
    if (c.stored) mStore->Store(file);
    nsCOMPtr<Recorder> recorder = new Recorder("r");
    if (c.observed) {
      ASSERT_EQ(mSource->AddValueObserver(recorder), NS_OK);
    }
    mStore->ClearLog();
    if (c.writesBeforeFailure >= 0) {
      mStore->mFail = NS_ERROR_FAILURE;
      mStore->mFailAfter = c.writesBeforeFailure;
    }
    std::vector<std::pair<nsCString, nsCString>> batch;
    for (const auto& [name, value] : c.batch) batch.emplace_back(nsCString(name.c_str()), nsCString(value.c_str()));
    EXPECT_EQ(mSource->SetValues(file, std::move(batch)), c.rv);
    mStore->mFail = NS_OK;
    mStore->mFailAfter = 0;
    if (c.observed) {
      ASSERT_EQ(mSource->RemoveValueObserver(recorder), NS_OK);
    }
    Pairs values;
    // Read in the order the case lists its names, so the pairs can be compared directly; an empty
    // value stands for an unset property as well.
    for (const auto& [name, value] : c.values) values.emplace_back(name, Value(file, name.c_str()));
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(mStore->Log(), c.log);
    EXPECT_EQ(recorder->Lines(), c.told);
  }
  std::vector<std::pair<nsCString, nsCString>> none;
  EXPECT_EQ(mSource->SetValues(nullptr, std::move(none)), NS_ERROR_INVALID_ARG);
}

// GetSingleValues is GetValue of every name at once: read in order, the
// last value of each name is GetValue's; a resource without cache has none.
TEST_F(DatabaseDataSourceTest, SingleValuesAreEachNameOnceWithTheValueThatHolds) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Pairs set;  // SetValue one by one
    Pairs batch;  // then SetValues
    Pairs expected;
  };
  const Case cases[] = {
      {"nothing cached", {}, {}, {}},
      {"one by one", {{"Name", "a"}, {"Description", "d"}, {"Name", "b"}}, {}, {{"Description", "d"}, {"Name", "b"}}},
      {"a batch into a fresh entry", {}, {{"Version", "2"}, {"Name", "a"}, {"Version", "3"}, {"Creator", ""}},
       {{"Creator", ""}, {"Name", "a"}, {"Version", "3"}}},
      {"a batch over values", {{"Name", "a"}, {"Version", "1"}}, {{"Version", "2"}, {"Description", "d"}},
       {{"Description", "d"}, {"Name", "a"}, {"Version", "2"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "ovelandi:v" + std::to_string(++n);
    nsCOMPtr<ovIResource> file = Make(id.c_str(), "File");
    for (const auto& [name, value] : c.set) {
      ASSERT_EQ(mSource->SetValue(file, nsCString(name.c_str()), nsCString(value.c_str())), NS_OK);
    }
    std::vector<std::pair<nsCString, nsCString>> batch;
    for (const auto& [name, value] : c.batch) batch.emplace_back(nsCString(name.c_str()), nsCString(value.c_str()));
    ASSERT_EQ(mSource->SetValues(file, std::move(batch)), NS_OK);
    // The old entry must be gone afterwards; GetSingleValues replaces the contents of the vector.
    std::vector<std::pair<nsCString, nsCString>> singles{{nsCString("stale"), nsCString("x")}};
    ASSERT_EQ(mSource->GetSingleValues(file, singles), NS_OK);
    std::map<std::string, std::string> last;
    // The result may hold a name more than once, and a later assignment overwrites an earlier one.
    // With Version=2 and then Version=3 the map ends with 3. It also sorts by name, which is why
    // the expected pairs are in that order.
    for (const auto& [name, value] : singles) last[Str(name)] = Str(value);
    EXPECT_EQ(Pairs(last.begin(), last.end()), c.expected);
    // Each is what GetValue answers.
    for (const auto& [name, value] : c.expected) EXPECT_EQ(Value(file, name.c_str()), value) << name;
  }
  std::vector<std::pair<nsCString, nsCString>> none;
  EXPECT_EQ(mSource->GetSingleValues(nullptr, none), NS_ERROR_INVALID_ARG);
}

// Adding n values costs O(n) in all: four times the values may take about
// four times as long, not sixteen.
TEST_F(DatabaseDataSourceTest, AddingManyValuesGrowsLinearly) {
  // Measures the adds plus one lookup on a new list and gives the seconds. The clock is a steady
  // one, so a change of the system time cannot distort the result.
  auto timeFor = [&](const char* aId, int aCount) {
    nsCOMPtr<ovIResource> list = Make(aId, "List");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < aCount; ++i) {
      EXPECT_EQ(mSource->AddValue(list, kItem, nsCString(("item" + std::to_string(i)).c_str())), NS_OK);
    }
    PRBool contains = PR_FALSE;
    EXPECT_EQ(mSource->ContainsValue(list, kItem, nsCString("item0"), &contains), NS_OK);
    EXPECT_TRUE(contains);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // The first run is thrown away, so one-time costs do not fall on the small measurement and hide
  // growth in the large one.
  timeFor("ovelandi:0", 2000);  // warm up
  const double small = timeFor("ovelandi:1", 25000);
  const double large = timeFor("ovelandi:2", 100000);
  // Four times the values should take about 4 times as long if the cost is linear and about 16
  // times if it is quadratic. A limit of 10 lies between the two and leaves room for a busy
  // machine.
  EXPECT_LT(large, small * 10) << small << " s for 25000, " << large << " s for 100000";
}

// Writers, readers, the service's cache calls and forgetting, all on one
// resource at once.
// A batch belongs to its thread: values another thread sets meanwhile are
// written on their own, never inside it; threads committing batches of
// the same resource race the readers of its cache.
TEST_F(DatabaseDataSourceTest, BatchesBelongToTheirThreads) {
  nsCOMPtr<ovIResource> list = Make("ovelandi:1", "List");
  mStore->Store(list);
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  constexpr int kRounds = 200;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Lives for one round, so each of the 200 rounds commits its own two values when the loop
        // body ends.
        ovDatabaseDataSource::WriteBatch batch;
        // The value carries the thread's number, so a line that mixes "b0" and "b1" gives away a
        // batch shared between threads.
        const nsCString value(("b" + std::to_string(t)).c_str());
        if (NS_FAILED(mSource->SetValue(list, kName, value))) failed = true;
        if (NS_FAILED(mSource->SetValue(list, nsCString("Description"), value))) failed = true;
      }
    });
  }
  // Sets values with no batch of its own while the others have theirs open; these must show up as
  // plain SetValue lines, written one by one.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i)
      if (NS_FAILED(mSource->SetValue(list, nsCString("Creator"), nsCString("plain")))) failed = true;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      nsCString name;
      mSource->GetValue(list, kName, name);
      // Building the table walks all the cached values, so it runs against both the sets and the
      // commits of the other threads.
      ovDatabaseRowValues table;
      if (NS_FAILED(Cache()->GetValueTable(list, table))) failed = true;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  int batches = 0, plain = 0;
  for (const std::string& line : mStore->Log()) {
    if (line == "SetValue Creator=plain") {
      ++plain;
      continue;
    }
    // Each batch holds its own thread's two values and nothing else.
    const bool first = line == "SetValues ovelandi:1:Name=b0|ovelandi:1:Description=b0";
    const bool second = line == "SetValues ovelandi:1:Name=b1|ovelandi:1:Description=b1";
    EXPECT_TRUE(first || second) << line;
    ++batches;
  }
  // The end of a batch returns no result to check, so the number of lines is what shows that no
  // commit was lost: 200 from each of two threads, and 200 plain sets.
  EXPECT_EQ(batches, 2 * kRounds);
  EXPECT_EQ(plain, kRounds);
}

// Threads set single values of one resource at once, forget it and read
// its values all together: every table read holds only whole values
// written, each name at most once per batch.
TEST_F(DatabaseDataSourceTest, SingleValuesSetAtOnceAreReadWhole) {
  nsCOMPtr<ovIResource> loose = Make("ovelandi:singles", "File");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        std::vector<std::pair<nsCString, nsCString>> batch;
        batch.emplace_back(kName, nsCString(("n" + tag).c_str()));
        // The shortest text is "d", a tag such as "0-0" and 40 letters: 1 + 3 + 40 = 44
        // characters. The readers use that as the lower limit to detect a value that was cut
        // short.
        batch.emplace_back(nsCString("Description"), nsCString(("d" + tag + std::string(40, 'x')).c_str()));
        if (NS_FAILED(mSource->SetValues(loose, std::move(batch)))) ++wrong;
        // Each writer forgets the resource in 8 of its 400 rounds, at a different offset: thread 0
        // at 0, 50 and so on, thread 1 at 1, 51 and so on. Entries thus vanish while others are
        // filling or reading them.
        if (i % 50 == t) mSource->ForgetResource(loose);
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 400; ++i) {
        std::vector<std::pair<nsCString, nsCString>> singles;
        // Just two names are ever set, so a result with more than two entries would hold one of
        // them twice.
        if (NS_FAILED(mSource->GetSingleValues(loose, singles)) || singles.size() > 2) ++wrong;
        for (const auto& [name, value] : singles) {
          const std::string text = Str(value);
          if (Str(name) == "Name" ? text.empty() || text[0] != 'n'
                                  : Str(name) != "Description" || text.size() < 44 || text[0] != 'd')
            ++wrong;
        }
        nsCString name;
        // An empty name is allowed, because the resource may have been forgotten a moment before;
        // a text that begins with anything but "n" is not.
        if (NS_FAILED(mSource->GetValue(loose, kName, name)) || (!name.IsEmpty() && name.BeginReading()[0] != 'n'))
          ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(DatabaseDataSourceTest, ThreadsShareTheCache) {
  nsCOMPtr<ovIResource> list = Make("ovelandi:1", "List");
  mStore->Store(list);
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // The thread's number is part of the value, so threads never add or remove each other's
        // values, and the remainder makes each reuse its own seven. As each round removes what it
        // added, the list must be empty in the end.
        nsCString value(("v" + std::to_string(t) + "-" + std::to_string(i % 7)).c_str());
        if (NS_FAILED(mSource->AddValue(list, kItem, value))) failed = true;
        nsresult rv = mSource->RemoveValue(list, kItem, value);
        if (rv != NS_OK && rv != NS_ERROR_NOT_AVAILABLE) failed = true;
        if (NS_FAILED(mSource->SetValue(list, kName, value))) failed = true;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) {
      PRUint32 count = 0;
      char** values = nullptr;
      if (NS_FAILED(mSource->GetValues(list, kItem, &count, &values))) failed = true;
      // The array is a copy owned by this thread, so it can be freed while the writers go on
      // changing the list.
      if (values) NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(PRInt32(count), values);
      ovDatabaseRowValues table;
      if (NS_FAILED(Cache()->GetValueTable(list, table))) failed = true;
      nsCString name;
      mSource->GetValue(list, kName, name);
    }
  });
  // A resource never stored takes a batch of values in one step while
  // another thread reads and forgets it.
  nsCOMPtr<ovIResource> loose = Make("ovelandi:loose", "List");
  threads.emplace_back([&] {
    const std::vector<nsCString> batch{nsCString("a"), nsCString("b"), nsCString("c")};
    for (int i = 0; i < 300; ++i) {
      if (NS_FAILED(mSource->AddValues(loose, kItem, batch))) failed = true;
      mSource->ForgetResource(loose);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) {
      PRUint32 count = 0;
      char** values = nullptr;
      // The batch holds three different values, so a count above 3 would mean that a value was
      // taken in twice while the list was being forgotten.
      if (NS_FAILED(mSource->GetValues(loose, kItem, &count, &values)) || count > 3) failed = true;
      if (values) NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(PRInt32(count), values);
    }
  });
  // Makes and forgets 300 other resources, so entries come and go in the cache while the other
  // threads look up theirs.
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) {
      nsCOMPtr<ovIResource> other = Make(("ovelandi:o" + std::to_string(i)).c_str(), "List");
      mSource->AddValue(other, kItem, nsCString("x"));
      mSource->ForgetResource(other);
    }
  });
  // All threads are joined before the checks, so the flag and the list are read in their final
  // state.
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  // Every value added was removed again.
  EXPECT_TRUE(Values(list, "Item").empty());
}

}  // namespace
