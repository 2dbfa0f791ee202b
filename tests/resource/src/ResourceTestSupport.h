// Shared by the resource tests: the rows the resource model needs beside
// the RELAX NG rows, and a temporary application directory holding the
// build's grammar set (plus extension directories a case fills), made the
// host's directories before a fresh description manager loads them.
#ifndef OV_TESTS_RESOURCE_SRC_RESOURCETESTSUPPORT_H_
#define OV_TESTS_RESOURCE_SRC_RESOURCETESTSUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "CoreValueTestSupport.h"
#include "nsCOMPtr.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"

namespace restest {

// The RELAX NG rows, the type converter and the resource model's rows;
// idempotent.
nsresult RegisterResourceRows();

// An application directory with the build's grammars in ovelandi/schemas
// (unless aWithGrammars is false) and aExtensions extension roots.
class Directories {
 public:
  explicit Directories(size_t aExtensions = 0, bool aWithGrammars = true);
  // The schema directory of the application (0) or of extension i + 1.
  std::string Schemas(size_t aRoot) const;
  void Write(size_t aRoot, const std::string& aName, const std::string& aText) const;
  // Registers the directories and makes a new manager (its Init's result).
  nsresult NewManager(nsCOMPtr<ovIResourceDescManager>& aManager) const;
  std::string AppPath() const { return mApp.Path(); }

 private:
  corevalues::TempDir mApp;
  std::vector<std::unique_ptr<corevalues::TempDir>> mExtensions;
};

// The description's UTF-8 facts, "" for a null description.
std::string TypeNameOf(ovIResourceDesc* aDesc);
nsCOMPtr<ovIResourceDesc> Desc(ovIResourceDescManager* aManager, const std::string& aName);

// A grammar of the resource namespace with the description prefix d and
// the extensions prefix e declared around aBody.
std::string ResourceGrammar(const std::string& aBody);

}  // namespace restest


#include <atomic>
#include <map>

#include "nsIFactory.h"
#include "RefusingResource.h"
#include "ovIResource.h"

namespace restest {

// Hands out one object for every creation: a service double.
class SingletonFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit SingletonFactory(nsISupports* aObject) : mObject(aObject) {}
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override;
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  ~SingletonFactory() = default;
  nsCOMPtr<nsISupports> mObject;
};

// Registers aObject under the contract ID (a new CID each call).
nsresult RegisterDouble(const char* aContractID, nsISupports* aObject);

// A resource double: an id, a type and int64 properties in a map; the rest
// answers NS_ERROR_NOT_IMPLEMENTED.
class FakeResource final : public RefusingResource {
 public:
  NS_DECL_ISUPPORTS
  FakeResource(const char* aId, nsISchemaComplexType* aType) : mId(aId), mType(aType) {}
  NS_IMETHOD GetId(nsACString& aResult) override {
    aResult.Assign(mId.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetComplexType(nsISchemaComplexType** aResult) override {
    if (!mType) return NS_ERROR_UNEXPECTED;
    return mType.CopyTo(aResult);
  }
  NS_IMETHOD GetInt64Property(const nsACString& aName, PRInt64* aResult) override {
    auto found = mInt64.find(PromiseFlatCString(aName).get());
    *aResult = found == mInt64.end() ? 0 : found->second;
    return NS_OK;
  }
  NS_IMETHOD SetInt64Property(const nsACString& aName, PRInt64 aValue) override {
    mInt64[PromiseFlatCString(aName).get()] = aValue;
    return NS_OK;
  }

 private:
  ~FakeResource() = default;
  std::string mId;
  nsCOMPtr<nsISchemaComplexType> mType;
  std::map<std::string, PRInt64> mInt64;
};

}  // namespace restest

#endif  // OV_TESTS_RESOURCE_SRC_RESOURCETESTSUPPORT_H_
