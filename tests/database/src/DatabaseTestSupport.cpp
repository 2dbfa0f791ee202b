/*
 * Implements the doubles and helpers that the database tests share. TestCache keeps values and
 * children by resource address, with one mutex guarding both maps. Grammars writes any extension
 * files, builds a description manager and keeps the first failure in its result; its type lookups
 * then go through the shared schema cache service rather than its own members. RunSql cuts a
 * script with Split and hands one parameter list out across the statements in order.
 */
#include "DatabaseTestSupport.h"

#include <sqlite3.h>

#include "XmlTestSupport.h"
#include "mozIStorageStatement.h"
#include "nsComponentManagerUtils.h"
#include "nsISchema.h"
#include "nsServiceManagerUtils.h"
#include "ovIXmlSchemaCache.h"

namespace dbtest {

// The weak reference interface must be listed here, or QueryInterface would not offer it although
// the class inherits the support.
NS_IMPL_ISUPPORTS(TestResource, ovIResource, nsISupportsWeakReference)

NS_IMETHODIMP TestResource::GetId(nsACString& aResult) {
  aResult.Assign(mId.c_str());
  return NS_OK;
}

NS_IMETHODIMP TestResource::GetComplexType(nsISchemaComplexType** aResult) {
  if (!mType) return NS_ERROR_UNEXPECTED;
  return mType.CopyTo(aResult);
}

NS_IMETHODIMP TestResource::GetMetadata(ovIResource** aResult) { return mMetadata.CopyTo(aResult); }

NS_IMPL_ISUPPORTS(TestCache, ovIDatabaseCache)
NS_IMPL_ISUPPORTS(Column0, ovIStatementCallback)
NS_IMPL_ISUPPORTS(TestFactory, ovIResourceWithIdFactory)

void TestCache::Set(ovIResource* aResource, const std::string& aKey, const std::string& aValue) {
  // Replaces the value of a known key in place and appends a new one, so a key occurs once and the
  // pairs stay in the order they were first set. The map is keyed by the bare address and does not
  // keep the resource alive.
  std::lock_guard<std::mutex> lock(mLock);
  auto& values = mValues[aResource];
  for (auto& [key, value] : values)
    if (key == aKey) {
      value = aValue;
      return;
    }
  values.emplace_back(aKey, aValue);
}

void TestCache::AddChild(ovIResource* aParent, ovIResource* aChild) {
  std::lock_guard<std::mutex> lock(mLock);
  // The child is held by a strong reference until the parent is forgotten; the parent itself is
  // only an address.
  mChildren[aParent].push_back(aChild);
}

std::map<std::string, std::string> TestCache::Values(ovIResource* aResource) {
  std::lock_guard<std::mutex> lock(mLock);
  std::map<std::string, std::string> values;
  // Copies into a sorted map under the lock, so the caller can read the result without it. A
  // resource with no values gives an empty map.
  for (auto& [key, value] : mValues[aResource]) values[key] = value;
  return values;
}

NS_IMETHODIMP TestCache::GetValueTable(ovIResource* aResource, ovDatabaseRowValues& aResult) {
  std::lock_guard<std::mutex> lock(mLock);
  aResult.clear();
  for (auto& [key, value] : mValues[aResource])
    aResult.emplace_back(nsCString(key.c_str()), nsCString(value.data(), PRUint32(value.size())));
  return NS_OK;
}

NS_IMETHODIMP TestCache::GetChildObjects(ovIResource* aResource, std::vector<ovIResource*>& aResult) {
  std::lock_guard<std::mutex> lock(mLock);
  aResult.clear();
  for (auto& child : mChildren[aResource]) {
    // The result holds plain pointers, so each child gets a reference here that the caller must
    // release.
    NS_IF_ADDREF(child.get());
    aResult.push_back(child);
  }
  return NS_OK;
}

// Takes no lock itself: Set locks for each pair, and the mutex is not recursive, so holding it
// here would deadlock. Keys missing from aValues keep their old values.
NS_IMETHODIMP TestCache::StoreRowValues(ovIResource* aResource, ovDatabaseRowValues&& aValues) {
  for (auto& [key, value] : aValues)
    Set(aResource, std::string(key.get(), key.Length()), std::string(value.get(), value.Length()));
  return NS_OK;
}

// Accepts the call and leaves the cache as it is, so Values still shows the value afterwards.
NS_IMETHODIMP TestCache::RemoveCachedValue(ovIResource* aResource, const nsACString& aProperty,
                                           const nsACString& aValue) {
  return NS_OK;
}

NS_IMETHODIMP TestCache::ForgetResource(ovIResource* aResource) {
  std::lock_guard<std::mutex> lock(mLock);
  mValues.erase(aResource);
  mChildren.erase(aResource);
  // Counts calls, including those for a resource that had no entries. ForgetResourceLater ends up
  // here too.
  ++mForgotten;
  return NS_OK;
}

Grammars::Grammars(const std::vector<std::pair<std::string, std::string>>& aExtension)
    : mDirs(aExtension.empty() ? 0 : 1) {
  // The extension files are written before the manager is made, so that it can load them. Without
  // an extension the loop does not run and no directory is requested.
  for (auto& [name, text] : aExtension) mDirs.Write(1, name, text);
  mResult = mDirs.NewManager(mManager);
  if (NS_FAILED(mResult)) return;
  mUtils = do_CreateInstance(OV_XMLSCHEMAUTILS_CONTRACTID, &mResult);
}

namespace {
// Looks up a top-level element by name and returns its type, so aName is an element's name, not a
// type's. The result is null when the service or the element is missing, and also when the type is
// a simple one, since the final query then fails.
nsCOMPtr<nsISchemaComplexType> TypeIn(const char* aNamespace, const std::string& aName) {
  nsCOMPtr<ovIXmlSchemaCache> cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID);
  if (!cache) return nullptr;
  nsCOMPtr<nsISchemaElement> element;
  if (NS_FAILED(cache->GetElement(NS_ConvertUTF8toUTF16(nsCString(aName.c_str())), NS_ConvertUTF8toUTF16(nsCString(aNamespace)),
                                  getter_AddRefs(element))) || !element)
    return nullptr;
  nsCOMPtr<nsISchemaType> type;
  element->GetType(getter_AddRefs(type));
  nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(type);
  return complex;
}
}  // namespace

nsCOMPtr<nsISchemaComplexType> Grammars::Type(const std::string& aName) const {
  return TypeIn(OV_RESOURCE_NS, aName);
}

nsCOMPtr<nsISchemaComplexType> Grammars::MetadataType(const std::string& aName) const {
  return TypeIn(OV_RESOURCE_METADATA_NS, aName);
}

std::vector<std::pair<std::string, nsCOMPtr<nsISchemaComplexType>>> Grammars::AllTypes() const {
  std::vector<std::pair<std::string, nsCOMPtr<nsISchemaComplexType>>> all;
  nsCOMPtr<ovIXmlSchemaCache> cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID);
  for (const char* ns : {OV_RESOURCE_NS, OV_RESOURCE_METADATA_NS}) {
    nsCOMPtr<nsISchema> schema;
    // A schema that can't be had skips only its own namespace; without the cache service the list
    // stays empty.
    if (!cache || NS_FAILED(cache->GetSchema(NS_ConvertUTF8toUTF16(nsCString(ns)), getter_AddRefs(schema))) || !schema)
      continue;
    PRUint32 count = 0;
    schema->GetElementCount(&count);
    for (PRUint32 i = 0; i < count; ++i) {
      nsCOMPtr<nsISchemaElement> element;
      schema->GetElementByIndex(i, getter_AddRefs(element));
      nsAutoString name;
      element->GetName(name);
      nsCOMPtr<nsISchemaType> type;
      element->GetType(getter_AddRefs(type));
      nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(type);
      // The table name is the element name after an underscore: File_Metadata gives
      // _File_Metadata. Elements of simple type are left out.
      if (complex) all.emplace_back("_" + std::string(NS_ConvertUTF16toUTF8(name).get()), complex);
    }
  }
  return all;
}

// Empty pieces are dropped, so "a;;b;" gives a and b. Quotes are not considered: a separator
// inside an SQL literal also splits.
std::vector<std::string> Split(const std::string& aText, char aSeparator) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : aText) {
    if (c == aSeparator) {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

nsresult RunSql(mozIStorageConnection* aConnection, const std::string& aSql, const ovSqlParameters& aParams,
                std::string* aError) {
  size_t offset = 0;
  // Each statement is prepared only after the one before it has run, so an INSERT can use a table
  // created earlier in the same text. No transaction is opened here, so a failure leaves the
  // effects of the earlier statements to the caller.
  for (const std::string& text : Split(aSql, ';')) {
    nsCOMPtr<mozIStorageStatement> statement;
    nsresult rv = aConnection->CreateStatement(nsCString((text + ";").c_str()), getter_AddRefs(statement));
    if (NS_FAILED(rv)) {
      if (aError) {
        nsCString error;
        aConnection->GetLastErrorString(error);
        *aError = text + ": " + error.get();
      }
      return rv;
    }
    PRUint32 count = 0;
    statement->GetParameterCount(&count);
    // i restarts for each statement while offset runs on through aParams. With statements taking
    // 2, 0 and 1 parameters, the first binds entries 0 and 1 and the third binds entry 2. Running
    // short returns before the current statement executes, without filling aError.
    for (PRUint32 i = 0; i < count; ++i, ++offset) {
      if (offset >= aParams.size()) return NS_ERROR_INVALID_ARG;
      const ovSqlParameter& p = aParams[offset];
      // Blobs are bound by pointer and length; every other kind is bound as text.
      rv = p.kind == ovSqlParameter::BLOB
               ? statement->BindBlobParameter(i, reinterpret_cast<const PRUint8*>(p.value.get()), p.value.Length())
               : statement->BindUTF8StringParameter(i, p.value);
      if (NS_FAILED(rv)) return rv;
    }
    rv = statement->Execute();
    if (NS_FAILED(rv)) {
      if (aError) {
        nsCString error;
        aConnection->GetLastErrorString(error);
        *aError = text + ": " + error.get();
      }
      return rv;
    }
  }
  // Parameters left over are an error too, though by then all statements have run.
  return offset == aParams.size() ? NS_OK : NS_ERROR_INVALID_ARG;
}

}  // namespace dbtest
