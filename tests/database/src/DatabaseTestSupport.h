// Shared by the database tests: a resource double with metadata, a data
// source cache double, the real grammar set's types, and SQL text run
// statement by statement on a real SQLite file (read back by sqlite3).
#ifndef OV_TESTS_DATABASE_SRC_DATABASETESTSUPPORT_H_
#define OV_TESTS_DATABASE_SRC_DATABASETESTSUPPORT_H_

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ResourceTestSupport.h"
#include "mozIStorageConnection.h"
#include "nsILocalFile.h"
#include "nsWeakReference.h"
#include "ovIDatabaseService.h"
#include "ovIResource.h"
#include "tests/resource/src/RefusingResource.h"
#include "mozIStorageStatement.h"
#include "ovIXmlSchemaUtils.h"

namespace dbtest {

// The file or directory at a native path.
inline nsCOMPtr<nsIFile> FileFor(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(nsCString(aPath.c_str()), PR_TRUE, getter_AddRefs(file));
  return nsCOMPtr<nsIFile>(file.get());
}


// An id, a type and a metadata object; the rest answers
// NS_ERROR_NOT_IMPLEMENTED. Answers weak references, as registered
// resources must.
class TestResource final : public restest::RefusingResource, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  TestResource(const std::string& aId, nsISchemaComplexType* aType) : mId(aId), mType(aType) {}
  void SetMetadata(ovIResource* aMetadata) { mMetadata = aMetadata; }
  // The registry to leave when the last reference goes.
  void SetRegistry(ovIDatabaseService* aService) { mRegistry = aService; }

  NS_IMETHOD GetId(nsACString& aResult) override;
  NS_IMETHOD GetComplexType(nsISchemaComplexType** aResult) override;
  NS_IMETHOD GetMetadata(ovIResource** aResult) override;

 private:
  ~TestResource() override {
    if (mRegistry) mRegistry->UnregisterResource(this);
  }
  ovIDatabaseService* mRegistry = nullptr;
  std::string mId;
  nsCOMPtr<nsISchemaComplexType> mType;
  nsCOMPtr<ovIResource> mMetadata;
};

// The data source's per-resource caches, by object.
class TestCache final : public ovIDatabaseCache {
 public:
  NS_DECL_ISUPPORTS
  void Set(ovIResource* aResource, const std::string& aKey, const std::string& aValue);
  void AddChild(ovIResource* aParent, ovIResource* aChild);
  std::map<std::string, std::string> Values(ovIResource* aResource);
  int Forgotten() const { return mForgotten; }

  NS_IMETHOD GetValueTable(ovIResource* aResource, ovDatabaseRowValues& aResult) override;
  NS_IMETHOD GetChildObjects(ovIResource* aResource, std::vector<ovIResource*>& aResult) override;
  NS_IMETHOD StoreRowValues(ovIResource* aResource, ovDatabaseRowValues&& aValues) override;
  NS_IMETHOD RemoveCachedValue(ovIResource* aResource, const nsACString& aProperty,
                               const nsACString& aValue) override;
  NS_IMETHOD ForgetResource(ovIResource* aResource) override;
  NS_IMETHOD ForgetResourceLater(ovIResource* aResource, std::vector<nsCOMPtr<nsISupports>>&) override {
    return ForgetResource(aResource);
  }

 private:
  ~TestCache() = default;
  std::mutex mLock;
  std::map<ovIResource*, std::vector<std::pair<std::string, std::string>>> mValues;
  std::map<ovIResource*, std::vector<nsCOMPtr<ovIResource>>> mChildren;
  int mForgotten = 0;
};

// The grammar set loaded into a fresh description manager, with the
// schema utilities; types by name in the resource or metadata namespace.
class Grammars {
 public:
  // aExtension: grammar files (name, text) of one extension directory.
  explicit Grammars(const std::vector<std::pair<std::string, std::string>>& aExtension = {});
  nsresult Result() const { return mResult; }
  ovIResourceDescManager* Manager() const { return mManager; }
  ovIXmlSchemaUtils* Utils() const { return mUtils; }
  std::string AppPath() const { return mDirs.AppPath(); }
  nsCOMPtr<nsISchemaComplexType> Type(const std::string& aName) const;
  nsCOMPtr<nsISchemaComplexType> MetadataType(const std::string& aName) const;
  // Every top-level element's (table name, type) of the two namespaces.
  std::vector<std::pair<std::string, nsCOMPtr<nsISchemaComplexType>>> AllTypes() const;

 private:
  restest::Directories mDirs;
  nsresult mResult = NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<ovIResourceDescManager> mManager;
  nsCOMPtr<ovIXmlSchemaUtils> mUtils;
};

// The resource factory's double: test resources with a metadata object,
// registered with the service.
class TestFactory final : public ovIResourceWithIdFactory {
 public:
  NS_DECL_ISUPPORTS
  TestFactory(ovIDatabaseService* aRegistry, nsISchemaComplexType* aMetadataType)
      : mRegistry(aRegistry), mMetadataType(aMetadataType) {}
  NS_IMETHOD CreateResourceWithId(const nsACString& aId, nsISchemaComplexType* aType, ovIResource** aResult) override {
    nsCOMPtr<dbtest::TestResource> resource = new dbtest::TestResource(nsCString(aId).get(), aType);
    nsCOMPtr<dbtest::TestResource> metadata =
        new dbtest::TestResource(std::string(nsCString(aId).get()) + "#metadata", mMetadataType);
    resource->SetMetadata(metadata);
    resource->SetRegistry(mRegistry);
    if (++made == failAt) return NS_ERROR_FILE_ACCESS_DENIED;
    nsresult rv = mRegistry->RegisterResource(resource);
    if (NS_FAILED(rv)) return rv;
    return resource->QueryInterface(NS_GET_IID(ovIResource), reinterpret_cast<void**>(aResult));
  }
  std::atomic<int> made{0};  // made on any thread
  // The count of the one call that fails (NS_ERROR_FILE_ACCESS_DENIED); 0: none.
  std::atomic<int> failAt{0};

 private:
  ~TestFactory() = default;
  ovIDatabaseService* mRegistry;
  nsCOMPtr<nsISchemaComplexType> mMetadataType;
};

// Collects column 0 of every row.
class Column0 final : public ovIStatementCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnRow(mozIStorageStatement* aStatement) override {
    nsCString value;
    aStatement->GetUTF8String(0, value);
    values.emplace_back(value.get(), value.Length());
    return NS_OK;
  }
  NS_IMETHOD OnComplete() override {
    ++completed;
    return NS_OK;
  }
  std::vector<std::string> values;
  int completed = 0;

 private:
  ~Column0() = default;
};

// Runs every ";"-ended statement of aSql with the parameters in order;
// the first failure is returned with SQLite's text in aError.
nsresult RunSql(mozIStorageConnection* aConnection, const std::string& aSql, const ovSqlParameters& aParams,
                std::string* aError = nullptr);

std::vector<std::string> Split(const std::string& aText, char aSeparator);

}  // namespace dbtest

#endif  // OV_TESTS_DATABASE_SRC_DATABASETESTSUPPORT_H_
