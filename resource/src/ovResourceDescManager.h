// The description manager (see ovIResourceDescManager.h): the table and
// load-ordered list of descriptions, and the adapters made per type. A
// grammar reaches the shared schema only after its type is known to be new
// and its tables free; the elements of described types and of their
// metadata stay as first described. Main thread; nothing here is locked.
#ifndef OV_RESOURCE_SRC_OVRESOURCEDESCMANAGER_H_
#define OV_RESOURCE_SRC_OVRESOURCEDESCMANAGER_H_

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/static/ovWeakReferenceSupport.h"
#include "nsCOMPtr.h"
#include "ovIResourceAdapter.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIXmlSchemaUtils.h"

class nsIFile;
class nsIURI;
class ovIRelaxNgElementFilter;
class ovIRelaxNgGrammar;
class ovIRelaxNgLoader;
class ovResourceDesc;

class ovResourceDescManager final : public ovIResourceDescManager,
                                    public ovIResourceAdapterProvider,
                                    public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  NS_IMETHOD GetDescriptions(nsISimpleEnumerator** aResult) override;
  NS_IMETHOD GetDescription(const nsACString& aTypeName, ovIResourceDesc** aResult) override;
  NS_IMETHOD IsResourceOfType(ovIResource* aResource, const nsACString& aTypeName, PRBool* aResult) override;
  NS_IMETHOD GetDerivedDescriptions(const nsACString& aTypeName, nsISimpleEnumerator** aResult) override;
  NS_IMETHOD GetAdapter(ovIResourceDesc* aDesc, ovIResourceAdapter** aResult) override;

  ovResourceDescManager() = default;
  // Loads the application's grammars, then each extension's.
  nsresult Init();

  // One schema directory's grammars (the directory below aRoot).
  nsresult LoadDescriptions(nsIFile* aRoot);
  nsresult LoadDescriptionFile(nsIURI* aURI);

 private:
  ~ovResourceDescManager() override = default;
  nsresult AdapterOf(ovIResourceDesc* aDesc, int aDepth, ovIResourceAdapter** aResult);
  // A file whose type is described already (no aTable) or needs a table
  // another element has: one warning, and the file is skipped with nothing
  // of it registered. OV_SUCCESS_RESOURCE_DESC_TABLE_TAKEN.
  nsresult Refuse(const char* aType, const nsCString& aURIText, const nsCString* aTable);
  // Registers the read grammar's admitted elements unless one of them needs
  // a table another element has (OV_SUCCESS_RESOURCE_DESC_TABLE_TAKEN,
  // logged, nothing registered).
  // The type's own names (empty for an untitled grammar) must be free.
  nsresult Publish(ovIRelaxNgLoader* aLoader, ovIRelaxNgGrammar* aGrammar, ovIRelaxNgElementFilter* aFilter,
                   const nsCString& aTypeName, const nsCString& aMetadataName, const nsCString& aURIText);

  std::unordered_map<std::string, nsCOMPtr<ovIResourceDesc>> mDescriptions;
  std::vector<nsCOMPtr<ovIResourceDesc>> mList;
  std::unordered_map<std::string, nsCOMPtr<ovIResourceAdapter>> mAdapters;
  // Names of described types and metadata: their elements are not replaced.
  std::unordered_set<std::string> mKeptElements;
  // Elements registered by the grammars loaded, and the tables they need.
  std::unordered_set<std::string> mTableOwners;
  std::unordered_set<std::string> mTables;
  nsCOMPtr<ovIXmlSchemaUtils> mSchemaUtils;
};

#endif  // OV_RESOURCE_SRC_OVRESOURCEDESCMANAGER_H_
