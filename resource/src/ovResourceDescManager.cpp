/*
 * Turns the RELAX NG grammars found on disk into resource type descriptions and answers questions
 * about them. Init walks the application directory and then the extensions, and each grammar goes
 * through LoadDescriptionFile: the loader reads it while the annotation handler gathers its facts,
 * Publish checks names and tables and registers the elements, and the finished description joins
 * the table and the list. Load order matters, because the first grammar to claim a type name or a
 * table keeps it. Lookups work from those containers, and adapters are made on first request and
 * cached by type name.
 */
#include "resource/src/ovResourceDescManager.h"

#include <algorithm>
#include <unordered_set>

#include "nsComponentManagerUtils.h"
#include "nsDirectoryServiceDefs.h"
#include "nsEnumeratorUtils.h"
#include "nsIDirectoryService.h"
#include "nsIFile.h"
#include "nsIIOService.h"
#include "nsIProperties.h"
#include "nsISimpleEnumerator.h"
#include "nsIURI.h"
#include "nsIWeakReferenceUtils.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "ovIRelaxNgGrammar.h"
#include "ovIRelaxNgLoader.h"
#include "ovIProxySchemaService.h"
#include "ovIRelaxNgNode.h"
#include "ovIXmlSchemaUtils.h"
#include "ovIResource.h"
#include "ovLog.h"
#include "ovResourceErrors.h"
#include "database/src/ovSqlGenerator.h"
#include "resource/src/ovResourceDesc.h"
#include "resource/src/ovResourceDescAnnotationHandler.h"

#define OV_LOG_MODULE "resource"

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovResourceDescManager, ovIResourceDescManager, ovIResourceAdapterProvider)

nsresult ovResourceDescManager::Init() {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> app;
  rv = directories->Get(NS_APP_RESOURCE_APP_DIR, NS_GET_IID(nsIFile), getter_AddRefs(app));
  NS_ENSURE_SUCCESS(rv, rv);
  // The application comes before the extensions, so its types win: an extension's file describing
  // the same type name is skipped by LoadDescriptionFile.
  rv = LoadDescriptions(app);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> extensions;
  rv = directories->Get(NS_XRE_EXTENSIONS_DIR_LIST, NS_GET_IID(nsISimpleEnumerator), getter_AddRefs(extensions));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(rv = extensions->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = extensions->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIFile> root = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // A root without the schema directory is fine and a bad grammar is only logged, but a
    // directory that cannot be listed ends Init with the error.
    rv = LoadDescriptions(root);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Holds the last HasMoreElements result, so an enumerator that fails midway is reported here and
  // not taken for the end of the list.
  return rv;
}

namespace {

// A child directory, or null when there is none.
nsresult ChildDirectory(nsIFile* aParent, const char* aName, nsCOMPtr<nsIFile>& aResult) {
  aResult = nullptr;
  nsCOMPtr<nsIFile> child;
  // AppendNative changes the file object it is called on, so the child is built on a clone and
  // aParent stays usable.
  nsresult rv = aParent->Clone(getter_AddRefs(child));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = child->AppendNative(nsDependentCString(aName));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool directory = PR_FALSE;
  // A failing IsDirectory, as for a path that does not exist, gives the same null result with
  // NS_OK as a plain file does.
  if (NS_SUCCEEDED(child->IsDirectory(&directory)) && directory) aResult = child;
  return NS_OK;
}

bool IsGrammarName(const nsCString& aLeaf) {
  // The suffix alone is 4 characters long, so a name needs at least one more: "a.rng" has 5 and
  // passes, ".rng" does not. The comparison is case-sensitive, so "a.RNG" is left out.
  return aLeaf.Length() > 4 && aLeaf.First() != '.' && StringEndsWith(aLeaf, nsDependentCString(".rng"));
}

}  // namespace

// Collects the grammar files first and loads them only after sorting, since the order decides
// which of two files describing one type is kept.
nsresult ovResourceDescManager::LoadDescriptions(nsIFile* aRoot) {
  NS_ENSURE_ARG(aRoot);
  nsCOMPtr<nsIFile> ovelandi;
  nsresult rv = ChildDirectory(aRoot, "ovelandi", ovelandi);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!ovelandi) return NS_OK;
  nsCOMPtr<nsIFile> schemas;
  rv = ChildDirectory(ovelandi, "schemas", schemas);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!schemas) return NS_OK;
  nsCOMPtr<nsISimpleEnumerator> entries;
  rv = schemas->GetDirectoryEntries(getter_AddRefs(entries));
  NS_ENSURE_SUCCESS(rv, rv);
  // Only regular grammar files, in name order: editor backups, hidden
  // files and directories are no types, and the order does not depend on
  // the file system.
  std::vector<std::pair<nsCString, nsCOMPtr<nsIFile>>> files;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(rv = entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = entries->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIFile> file = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString leaf;
    rv = file->GetNativeLeafName(leaf);
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool regular = PR_FALSE;
    if (!IsGrammarName(leaf) || NS_FAILED(file->IsFile(&regular)) || !regular) continue;
    files.emplace_back(leaf, file);
  }
  // The loop also ends when HasMoreElements fails; without this check a half-read directory would
  // be loaded as if it were whole.
  NS_ENSURE_SUCCESS(rv, rv);
  // Compares bytes, not letters of a locale: "B.rng" loads before "a.rng".
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return strcmp(a.first.get(), b.first.get()) < 0; });
  for (const auto& [leaf, file] : files) {
    nsCOMPtr<nsIURI> uri;
    rv = NS_NewFileURI(getter_AddRefs(uri), file);
    NS_ENSURE_SUCCESS(rv, rv);
    // One broken grammar must not cost the other types, so its failure is logged and the loop goes
    // on.
    if (NS_FAILED(LoadDescriptionFile(uri))) {
      nsCString uriText;
      uri->GetSpec(uriText);
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Couldn't load resource description file \"%s\"", uriText.get());
    }
  }
  return NS_OK;
}

namespace {

// Keeps the elements of described types and of their metadata as first
// described: in place of a restated one, the shared schema's own element
// registers again (so the schema's order, and with it the order in which a
// fresh file's tables are made, stays that of the grammars).
class KeepDescribed final : public ovIRelaxNgElementFilter {
 public:
  NS_DECL_ISUPPORTS
  explicit KeepDescribed(const std::unordered_set<std::string>& aKept) : mKept(aKept) {}
  NS_IMETHOD Choose(nsISchemaElement* aElement, nsISchemaElement** aChosen) override {
    NS_ENSURE_ARG(aElement);
    NS_ENSURE_ARG_POINTER(aChosen);
    *aChosen = nullptr;
    nsAutoString name;
    nsresult rv = aElement->GetName(name);
    NS_ENSURE_SUCCESS(rv, rv);
    // Described names are matched without their namespace; an element of any other name is chosen
    // as it is, which Publish recognises by getting the same pointer back.
    if (!mKept.count(std::string(NS_ConvertUTF16toUTF8(name).get()))) return CallQueryInterface(aElement, aChosen);
    nsAutoString ns;
    rv = aElement->GetTargetNamespace(ns);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIProxySchemaService> service = do_GetService(OV_PROXYSCHEMASERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISchema> schema;
    // No element of the name in that namespace: none registers.
    if (NS_FAILED(service->GetSchema(NS_ConvertUTF16toUTF8(ns), getter_AddRefs(schema))) || !schema) return NS_OK;
    nsCOMPtr<nsISchemaElement> held;
    // The reference passes to the caller. If the schema holds no such element, aChosen stays null
    // and the restated element is not admitted either.
    if (NS_SUCCEEDED(schema->GetElementByName(name, getter_AddRefs(held))) && held) *aChosen = held.forget().take();
    return NS_OK;
  }

 private:
  ~KeepDescribed() = default;
  const std::unordered_set<std::string>& mKept;  // the manager's, outlives every Register
};

NS_IMPL_ISUPPORTS1(KeepDescribed, ovIRelaxNgElementFilter)

}  // namespace

// Reads, checks, registers and records one grammar, in that order. The containers change only
// after the description's Init has succeeded, so lookups never meet a half-made description.
nsresult ovResourceDescManager::LoadDescriptionFile(nsIURI* aURI) {
  nsresult rv = NS_OK;
  nsCOMPtr<ovIRelaxNgLoader> loader = do_CreateInstance(OV_RELAXNGLOADER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovResourceDescAnnotationHandler> handler = new ovResourceDescAnnotationHandler();
  rv = loader->SetAnnotationHandler(nsDependentCString(OV_RESOURCE_DESC_NS), handler);
  NS_ENSURE_SUCCESS(rv, rv);
  // Nothing of the grammar reaches the shared schema (and so the database)
  // before the type and its tables are known to be free.
  nsCOMPtr<ovIRelaxNgGrammar> grammar;
  // The handler's fields are filled during this call, so nothing below may move above it.
  rv = loader->Read(aURI, getter_AddRefs(grammar));
  if (NS_FAILED(rv)) return rv;
  nsCString uriText;
  aURI->GetSpec(uriText);
  nsRefPtr<KeepDescribed> filter = new KeepDescribed(mKeptElements);
  if (handler->mTitle.IsEmpty()) {
    // No type, but its elements serve documents of other types.
    rv = Publish(loader, grammar, filter, nsCString(), nsCString(), uriText);
    NS_ENSURE_SUCCESS(rv, rv);
    return OV_SUCCESS_RESOURCE_DESC_UNTITLED;
  }
  ovResourceDesc::Facts facts;
  nsCOMPtr<ovIRelaxNgStart> start;
  rv = grammar->GetStart(getter_AddRefs(start));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIRelaxNgPattern> content;
  rv = start->GetContent(getter_AddRefs(content));
  NS_ENSURE_SUCCESS(rv, rv);
  // The start pattern must be a single element, whose name becomes the type name; a grammar
  // starting with another kind of pattern fails here.
  nsCOMPtr<ovIRelaxNgElement> element = do_QueryInterface(content, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = element->GetName(facts.typeName);
  NS_ENSURE_SUCCESS(rv, rv);
  // A type once described stays: a later file (an extension's, a copy)
  // must not change the columns stored resources of the type live in.
  if (mDescriptions.count(std::string(facts.typeName.get()))) rv = Refuse(facts.typeName.get(), uriText, nullptr);
  else rv = Publish(loader, grammar, filter, facts.typeName, handler->mMetadataName, uriText);
  // The refusal has been logged with its reason, so the caller gets plain success and does not log
  // the file a second time as broken.
  if (rv == OV_SUCCESS_RESOURCE_DESC_TABLE_TAKEN) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  rv = grammar->GetSchema(getter_AddRefs(facts.schema));
  NS_ENSURE_SUCCESS(rv, rv);
  facts.title = handler->mTitle;
  facts.description = handler->mDescription;
  facts.icon = handler->mIcon;
  facts.viewURI = handler->mViewURI;
  facts.itemName = handler->mItemName;
  facts.metadataName = handler->mMetadataName;
  facts.metadataType = handler->mMetadataType;
  // The manager holds its descriptions strongly; a strong link back would form a cycle that keeps
  // both alive.
  nsCOMPtr<nsIWeakReference> self = do_GetWeakReference(static_cast<ovIResourceDescManager*>(this), &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovResourceDesc> desc = new ovResourceDesc(self);
  // The facts are moved from here on, which is why the lines below take the type name from desc.
  rv = desc->Init(std::move(facts));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> described = desc.get();
  mDescriptions.emplace(std::string(desc->TypeName().get()), described);
  mList.push_back(described);
  // Added only after Publish: a name already in this set is refused there, so adding it sooner
  // would make the type refuse itself. From now on a later grammar restating these elements gets
  // the shared schema's own.
  mKeptElements.insert(std::string(desc->TypeName().get()));
  if (!handler->mMetadataName.IsEmpty()) mKeptElements.insert(std::string(handler->mMetadataName.get()));
  return NS_OK;
}

nsresult ovResourceDescManager::Refuse(const char* aType, const nsCString& aURIText, const nsCString* aTable) {
  if (!aTable) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Resource type \"%s\" is described already, \"%s\" skipped", aType,
                   aURIText.get());
  } else {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH,
                   "Resource type \"%s\" of \"%s\" needs the table \"%s\", which is taken, skipped", aType,
                   aURIText.get(), aTable->get());
  }
  return OV_SUCCESS_RESOURCE_DESC_TABLE_TAKEN;
}

// Works in two passes: a trial run collects the names and tables of the new elements in local
// lists, and only when no table clashes are the elements registered and the lists merged into the
// members. A refusal therefore leaves the schema and the members untouched.
nsresult ovResourceDescManager::Publish(ovIRelaxNgLoader* aLoader, ovIRelaxNgGrammar* aGrammar,
                                        ovIRelaxNgElementFilter* aFilter, const nsCString& aTypeName,
                                        const nsCString& aMetadataName, const nsCString& aURIText) {
  // An untitled grammar is named by the element that needs the table.
  auto refuse = [&](const nsCString& aTable, const char* aElement) {
    return Refuse(aTypeName.IsEmpty() ? aElement : aTypeName.get(), aURIText, &aTable);
  };
  // The type's own element and its metadata's name tables of their own
  // (another type's metadata "<Type>_Metadata" is no new type's).
  for (const nsCString* own : {&aTypeName, &aMetadataName}) {
    // With "File_Metadata" kept for the type File, a grammar whose own type or metadata has that
    // name is refused over the table "_File_Metadata". Otherwise the filter would put File's
    // element in place of the new one, and the new type would be described by an element that is
    // not its own.
    if (own->IsEmpty() || !mKeptElements.count(std::string(own->get()))) continue;
    nsCString table("_");
    table.Append(*own);
    return refuse(table, own->get());
  }
  nsresult rv = NS_OK;
  if (!mSchemaUtils) {
    mSchemaUtils = do_GetService(OV_XMLSCHEMAUTILS_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The tables the grammar's new elements would be stored in: one another
  // element already has makes the database update fail for every type.
  nsCOMPtr<nsISimpleEnumerator> held;
  rv = aGrammar->GetUnregisteredElements(getter_AddRefs(held));
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<std::string> owners, tables;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(rv = held->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = held->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISchemaElement> element = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISchemaElement> chosen;
    // The same filter is passed to Register below, so the trial run and the registration agree on
    // which elements are admitted.
    rv = aFilter->Choose(element, getter_AddRefs(chosen));
    NS_ENSURE_SUCCESS(rv, rv);
    const bool admitted = chosen == element;
    nsAutoString wide;
    rv = element->GetName(wide);
    NS_ENSURE_SUCCESS(rv, rv);
    const std::string name(NS_ConvertUTF16toUTF8(wide).get());
    // A name stored before keeps its tables (a restated element).
    if (!admitted || mTableOwners.count(name) ||
        std::find(owners.begin(), owners.end(), name) != owners.end())
      continue;
    std::vector<nsCString> own;
    rv = ovSqlGenerator::ElementTables(mSchemaUtils, element, own);
    NS_ENSURE_SUCCESS(rv, rv);
    for (const nsCString& table : own) {
      const std::string text(table.get());
      // Checks this grammar's own elements as well as earlier grammars': if two new elements both
      // need table T, the first puts T in the local list and the second is refused, and the whole
      // grammar with it.
      if (mTables.count(text) || std::find(tables.begin(), tables.end(), text) != tables.end())
        return refuse(table, name.c_str());
      tables.push_back(text);
    }
    owners.push_back(name);
  }
  // An enumerator that failed midway leaves elements unchecked, so nothing may be registered.
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aLoader->Register(aGrammar, aFilter);
  NS_ENSURE_SUCCESS(rv, rv);
  // Merged only after Register has succeeded, so a failed grammar does not block its tables for a
  // later one.
  mTableOwners.insert(owners.begin(), owners.end());
  mTables.insert(tables.begin(), tables.end());
  return NS_OK;
}

NS_IMETHODIMP ovResourceDescManager::GetDescriptions(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // A copy in load order, so descriptions loaded during the enumeration do not disturb it.
  std::vector<nsCOMPtr<nsISupports>> snapshot(mList.begin(), mList.end());
  return NS_NewArrayEnumerator(aResult, std::move(snapshot));
}

NS_IMETHODIMP ovResourceDescManager::GetDescription(const nsACString& aTypeName, ovIResourceDesc** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  auto found = mDescriptions.find(std::string(PromiseFlatCString(aTypeName).get()));
  // An unknown name is an error here, which IsResourceOfType passes on and GetDerivedDescriptions
  // turns into an empty list.
  if (found == mDescriptions.end()) return NS_ERROR_NOT_AVAILABLE;
  return found->second.CopyTo(aResult);
}

NS_IMETHODIMP ovResourceDescManager::IsResourceOfType(ovIResource* aResource, const nsACString& aTypeName,
                                                      PRBool* aResult) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  nsCOMPtr<ovIResourceDesc> named;
  nsresult rv = GetDescription(aTypeName, getter_AddRefs(named));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> type;
  rv = aResource->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(type);
  // A resource whose type is no description, or that has no type, is simply not of the named type:
  // the answer is false with NS_OK.
  if (!desc) return NS_OK;
  return desc->IsDescendantOf(named, aResult);
}

NS_IMETHODIMP ovResourceDescManager::GetDerivedDescriptions(const nsACString& aTypeName,
                                                            nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::vector<nsCOMPtr<nsISupports>> derived;
  nsCOMPtr<ovIResourceDesc> named;
  if (NS_SUCCEEDED(GetDescription(aTypeName, getter_AddRefs(named)))) {
    for (const nsCOMPtr<ovIResourceDesc>& desc : mList) {
      PRBool descendant = PR_FALSE;
      // The named type itself is left out, and so is a description that cannot answer the
      // question; neither ends the search.
      if (desc != named && NS_SUCCEEDED(desc->IsDescendantOf(named, &descendant)) && descendant)
        derived.emplace_back(desc);
    }
  }
  return NS_NewArrayEnumerator(aResult, std::move(derived));
}

NS_IMETHODIMP ovResourceDescManager::GetAdapter(ovIResourceDesc* aDesc, ovIResourceAdapter** aResult) {
  NS_ENSURE_ARG(aDesc);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  return AdapterOf(aDesc, 0, aResult);
}

// Resolves the base type's adapter first, then tries to make the type's own on top of it. If C
// derives from B and B from A, and only A has an adapter, the one instance made for A is cached
// under all three names.
nsresult ovResourceDescManager::AdapterOf(ovIResourceDesc* aDesc, int aDepth, ovIResourceAdapter** aResult) {
  // The cache is filled only after the base has been resolved, so base links forming a ring would
  // recurse without end; depths 0 to 255 are allowed.
  NS_ENSURE_TRUE(aDepth < 256, NS_ERROR_FAILURE);
  nsCString typeName;
  nsresult rv = aDesc->GetTypeName(typeName);
  NS_ENSURE_SUCCESS(rv, rv);
  auto found = mAdapters.find(std::string(typeName.get()));
  if (found != mAdapters.end()) return found->second.CopyTo(aResult);
  nsCOMPtr<ovIResourceDesc> base;
  rv = aDesc->GetBaseDesc(getter_AddRefs(base));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceAdapter> baseAdapter;
  if (base) {
    rv = AdapterOf(base, aDepth + 1, getter_AddRefs(baseAdapter));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCString contract(OV_RESOURCEADAPTER_CONTRACTID_PREFIX);
  contract.Append(typeName);
  nsCOMPtr<ovIResourceAdapter> adapter = do_CreateInstance(contract.get(), &rv);
  if (NS_FAILED(rv) || !adapter) {
    // Any failure to create the type's own adapter, not just a contract nobody registered, falls
    // back to the base's.
    adapter = baseAdapter;
  } else {
    // The base adapter is null for a type without a base and for one whose bases have no adapter.
    rv = adapter->SetBaseAdapter(baseAdapter);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // When the chain has no adapter, nothing is cached: the caller gets null with success, and the
  // next request searches again.
  if (adapter) mAdapters.emplace(std::string(typeName.get()), adapter);
  return adapter.CopyTo(aResult);
}
