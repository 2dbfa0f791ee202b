// The description manager (see ovIResourceDescManager.h): the table and
// load-ordered list of descriptions, and the adapters made per type. Main
// thread; nothing here is locked.
#ifndef OV_RESOURCE_SRC_OVRESOURCEDESCMANAGER_H_
#define OV_RESOURCE_SRC_OVRESOURCEDESCMANAGER_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "core/static/ovWeakReferenceSupport.h"
#include "nsCOMPtr.h"
#include "ovIResourceAdapter.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"

class nsIFile;
class nsIURI;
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

  std::unordered_map<std::string, nsCOMPtr<ovIResourceDesc>> mDescriptions;
  std::vector<nsCOMPtr<ovIResourceDesc>> mList;
  std::unordered_map<std::string, nsCOMPtr<ovIResourceAdapter>> mAdapters;
};

#endif  // OV_RESOURCE_SRC_OVRESOURCEDESCMANAGER_H_
