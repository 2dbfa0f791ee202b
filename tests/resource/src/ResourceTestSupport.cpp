/*
 * Builds the surroundings a resource test runs in: component registrations, schema directories on
 * disk, description managers and service doubles. A case registers the rows first, fills a
 * Directories object with grammars, and then asks it for a manager, which is created only after
 * the directories are registered with the host. Small helpers read descriptions as plain strings,
 * and RegisterDouble puts a ready-made object behind a contract ID.
 */
#include "ResourceTestSupport.h"

#include <filesystem>
#include <memory>

#include "RelaxNgTestSupport.h"
#include "XmlTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsHostDirectoryProvider.h"
#include "nsIComponentRegistrar.h"
#include "nsILocalFile.h"
#include "nsXPCOM.h"
#include "core/src/ovCoreDataConstructors.h"
#include "resource/src/ovResourceConstructors.h"

namespace restest {

nsresult RegisterResourceRows() {
  nsresult rv = rngtest::RegisterRelaxNgRows();
  if (NS_FAILED(rv)) return rv;
  static const xmltest::ModuleRow kRows[] = {{6, ovBasicTypeConverterServiceConstructor},
                                             {102, ovHashedResourceArrayConstructor},
                                             {104, ovResourceDescManagerConstructor},
                                             {110, ovResourceQueryConstructor},
                                             {112, ovResourceListEnumeratorConstructor}};
  return xmltest::RegisterModuleRows(kRows);
}

namespace {

// Gives null when the path cannot become a file object, so callers pass that null on instead of an
// error code.
nsCOMPtr<nsIFile> FileFor(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  if (NS_FAILED(NS_NewNativeLocalFile(nsCString(aPath.c_str()), PR_TRUE, getter_AddRefs(file)))) return nullptr;
  return nsCOMPtr<nsIFile>(file.get());
}

}  // namespace

Directories::Directories(size_t aExtensions, bool aWithGrammars) {
  // Must come before the copies, because copy_file does not create a missing target directory.
  // Extension roots get theirs only when Write is called for them.
  std::filesystem::create_directories(Schemas(0));
  if (aWithGrammars) {
    for (const auto& entry : std::filesystem::directory_iterator(OV_APP_SCHEMA_DIR))
      std::filesystem::copy_file(entry.path(), Schemas(0) + "/" + entry.path().filename().string());
  }
  for (size_t i = 0; i < aExtensions; ++i) mExtensions.push_back(std::make_unique<corevalues::TempDir>());
}

std::string Directories::Schemas(size_t aRoot) const {
  // Root 0 is the application and root n is mExtensions[n - 1], so root 2 is the second extension.
  // There is no range check: aRoot must not exceed the number of extensions.
  const std::string& root = aRoot == 0 ? mApp.Path() : mExtensions[aRoot - 1]->Path();
  return root + "/ovelandi/schemas";
}

void Directories::Write(size_t aRoot, const std::string& aName, const std::string& aText) const {
  std::filesystem::create_directories(Schemas(aRoot));
  corevalues::WriteFile(Schemas(aRoot) + "/" + aName, aText);
}

nsresult Directories::NewManager(nsCOMPtr<ovIResourceDescManager>& aManager) const {
  std::vector<nsCOMPtr<nsIFile>> extensions;
  for (const auto& dir : mExtensions) extensions.push_back(FileFor(dir->Path()));
  // Comes before the creation below, so the new manager can find these directories; extensions are
  // passed in index order.
  nsresult rv = NS_RegisterHostDirectories(nullptr, FileFor(mApp.Path()), extensions);
  if (NS_FAILED(rv)) return rv;
  aManager = do_CreateInstance(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  return rv;
}

std::string TypeNameOf(ovIResourceDesc* aDesc) {
  if (!aDesc) return "";
  nsCString name;
  aDesc->GetTypeName(name);
  return name.get();
}

nsCOMPtr<ovIResourceDesc> Desc(ovIResourceDescManager* aManager, const std::string& aName) {
  nsCOMPtr<ovIResourceDesc> desc;
  // The result code is dropped: an unknown type shows as a null description, which TypeNameOf
  // turns into "".
  aManager->GetDescription(nsCString(aName.c_str()), getter_AddRefs(desc));
  return desc;
}

std::string ResourceGrammar(const std::string& aBody) {
  // The namespace macros are joined by literal concatenation and must be string literals. aBody
  // goes in unescaped, so it has to be well-formed XML.
  return std::string("<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\" xmlns:d=\"" OV_RESOURCE_DESC_NS
                     "\" xmlns:e=\"" OV_SCHEMA_EXTENSIONS_NS "\" ns=\"" OV_RESOURCE_NS "\">") +
         aBody + "</grammar>";
}

NS_IMPL_ISUPPORTS1(SingletonFactory, nsIFactory)

NS_IMETHODIMP SingletonFactory::CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  // Each creation returns the same object with one more reference, so state set by a case is seen
  // by every user of the service.
  return mObject->QueryInterface(aIID, aResult);
}

nsresult RegisterDouble(const char* aContractID, nsISupports* aObject) {
  static std::atomic<PRUint32> sNext{0};
  nsCOMPtr<nsIComponentRegistrar> registrar;
  nsresult rv = NS_GetComponentRegistrar(getter_AddRefs(registrar));
  if (NS_FAILED(rv)) return rv;
  // Only the first field varies: the first call gets 0x5e0c0000 and the second 0x5e0c0001. A
  // repeated CID would clash with the factory registered before.
  nsCID cid = {0x5e0c0000u + sNext++, 0x7a11, 0x4d0e, {0x8b, 0x21, 0x3c, 0x57, 0x90, 0x1e, 0x2d, 0x44}};
  nsCOMPtr<nsIFactory> factory = new SingletonFactory(aObject);
  return registrar->RegisterFactory(cid, "test double", aContractID, factory);
}

// Weak references are not among the interfaces, so RegistryService::RegisterResource answers
// NS_ERROR_INVALID_ARG for this double.
NS_IMPL_ISUPPORTS1(FakeResource, ovIResource)

}  // namespace restest
