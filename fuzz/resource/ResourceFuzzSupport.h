// The resource fuzz targets' platform: the XML rows, the RELAX NG and
// resource rows, and an application directory (made once) whose schema
// directory holds the named grammars of the build's set.
#ifndef OV_FUZZ_RESOURCE_RESOURCEFUZZSUPPORT_H_
#define OV_FUZZ_RESOURCE_RESOURCEFUZZSUPPORT_H_

#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "XmlFuzzSupport.h"
#include "nsHostDirectoryProvider.h"
#include "nsIFactory.h"
#include "nsILocalFile.h"
#include "resource/src/ovResourceConstructors.h"
#include "xml/relaxng/src/ovRelaxNgConstructors.h"

namespace resfuzz {

// The application directory's schema directory.
inline const std::string& StartResources(std::initializer_list<const char*> aGrammars) {
  // The path is also the done flag. It is empty only until the first call fills it, so later calls
  // return at once and ignore aGrammars: the first caller's list decides which grammars the
  // process has.
  static std::string sSchemas;
  if (!sSchemas.empty()) return sSchemas;
  // Must come first, since the registrar and the local file below need XPCOM running.
  xmlfuzz::StartPlatform();
  struct Row {
    PRUint32 row;
    NSConstructorProcPtr constructor;
  };
  // Each number is an index into kOvModuleRows, so 110 registers ovResourceQueryConstructor under
  // the CID and contract ID of kOvModuleRows[110]. A wrong pairing would still register, but under
  // another row's identity.
  static const Row kRows[] = {{6, ovBasicTypeConverterServiceConstructor}, {15, ovLexicalAnalyzerConstructor},
                              {32, ovWeakReferenceEnumeratorConstructor},  {104, ovResourceDescManagerConstructor},
                              {110, ovResourceQueryConstructor},           {200, ovProxySchemaServiceConstructor},
                              {201, ovRelaxNgLoaderConstructor}};
  // The generic factory keeps a pointer to its info, so the entries must outlive this call and
  // never move. A deque's emplace_back leaves earlier elements in place, where a growing vector
  // would relocate them.
  static std::deque<nsModuleComponentInfo> sInfos;
  nsCOMPtr<nsIComponentRegistrar> registrar;
  xmlfuzz::Check(NS_SUCCEEDED(NS_GetComponentRegistrar(getter_AddRefs(registrar))));
  for (const Row& row : kRows) {
    const ovModuleRowSpec& rowEntry = kOvModuleRows[row.row];
    nsModuleComponentInfo& info = sInfos.emplace_back();
    xmlfuzz::Check(info.mCID.Parse(rowEntry.mCID));
    info.mDescription = rowEntry.mDescription;
    info.mContractID = rowEntry.mContractID;
    info.mConstructor = row.constructor;
    nsCOMPtr<nsIGenericFactory> factory;
    xmlfuzz::Check(NS_SUCCEEDED(NS_NewGenericFactory(getter_AddRefs(factory), &info)));
    xmlfuzz::Check(NS_SUCCEEDED(registrar->RegisterFactory(info.mCID, info.mDescription, info.mContractID, factory)));
  }
  // mkdtemp replaces the six X characters in place, so from the next line on pattern holds the
  // real directory name.
  std::string pattern = (std::filesystem::temp_directory_path() / "ov-resource-fuzz-XXXXXX").string();
  xmlfuzz::Check(mkdtemp(pattern.data()) != nullptr);
  sSchemas = pattern + "/ovelandi/schemas";
  std::filesystem::create_directories(sSchemas);
  // copy_file throws when the source is missing or the target exists, so a name listed twice ends
  // the run here.
  for (const char* grammar : aGrammars)
    std::filesystem::copy_file(std::string(OV_APP_SCHEMA_DIR) + "/" + grammar, sSchemas + "/" + grammar);
  // The root of the new tree is registered, not its schema directory, and only after the grammars
  // are in place.
  nsCOMPtr<nsILocalFile> app;
  xmlfuzz::Check(NS_SUCCEEDED(NS_NewNativeLocalFile(nsCString(pattern.c_str()), PR_TRUE, getter_AddRefs(app))));
  xmlfuzz::Check(NS_SUCCEEDED(NS_RegisterHostDirectories(nullptr, app, {})));
  return sSchemas;
}

// Hands out one object under a contract ID: the service doubles.
class SingletonFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit SingletonFactory(nsISupports* aObject) : mObject(aObject) {}
  // Each call answers with the same object, so state kept in a double is shared by all its users.
  // QueryInterface adds the caller's reference and fails for an interface the object lacks. An
  // object that already exists can't be given an outer, hence the refusal.
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override {
    if (aOuter) return NS_ERROR_NO_AGGREGATION;
    return mObject->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  ~SingletonFactory() = default;
  // Owning reference: the double lives at least as long as its factory, so callers may pass a
  // freshly made object.
  nsCOMPtr<nsISupports> mObject;
};
// Each fuzz target is one translation unit.
NS_IMPL_ISUPPORTS(SingletonFactory, nsIFactory)

inline void RegisterObject(const char* aContractID, nsISupports* aObject) {
  // Gives each double its own CID: the first gets 0x6f0c0000 in the leading field, the second
  // 0x6f0c0001. With a fixed CID the second registration would collide with the first.
  static PRUint32 sNext = 0;
  nsCOMPtr<nsIComponentRegistrar> registrar;
  xmlfuzz::Check(NS_SUCCEEDED(NS_GetComponentRegistrar(getter_AddRefs(registrar))));
  nsCID cid = {0x6f0c0000u + sNext++, 0x7a11, 0x4d0e, {0x8b, 0x21, 0x3c, 0x57, 0x90, 0x1e, 0x2d, 0x45}};
  nsCOMPtr<nsIFactory> factory = new SingletonFactory(aObject);
  xmlfuzz::Check(NS_SUCCEEDED(registrar->RegisterFactory(cid, "fuzz double", aContractID, factory)));
}

}  // namespace resfuzz

#endif  // OV_FUZZ_RESOURCE_RESOURCEFUZZSUPPORT_H_
