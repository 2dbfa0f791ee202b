// Resource XML as peers send it (share packets, distributed resources):
// parsed into a document and made into a detached resource with
// FromOutsideElement, twice; a resource that was made must write its XML
// form, and the second is never the first. The services are the real
// property cache over a store that keeps nothing and a registry double
// that counts ids.
#include "ResourceFuzzSupport.h"
#include "ResourceServiceDoubles.h"
#include "core/src/ovCoreValueConstructors.h"
#include "database/src/ovDatabaseConstructors.h"
#include "nsServiceManagerUtils.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovIXmlDocument.h"
#include "resource/src/ovResourceFactory.h"

namespace {

nsCOMPtr<ovIResourceFactory> StartFactory() {
  resfuzz::StartResources({"Resource.rng", "Source.rng", "File.rng", "TorrentInfo.rng", "TorrentFileInfo.rng",
                           "List.rng", "FileList.rng", "Query.rng", "QueryCondition.rng", "QueryOrCondition.rng",
                           "Peer.rng", "Message.rng", "Attachments.rng", "Text.rng", "Signature.rng"});
  nsCOMPtr<nsIComponentRegistrar> registrar;
  xmlfuzz::Check(NS_SUCCEEDED(NS_GetComponentRegistrar(getter_AddRefs(registrar))));
  static nsModuleComponentInfo sInfos[2];
  const struct {
    PRUint32 row;
    NSConstructorProcPtr constructor;
  } kRows[] = {{10, ovDateTimeConstructor}, {106, ovResourceIdGeneratorConstructor}};
  for (size_t i = 0; i < 2; ++i) {
    const ovModuleRowSpec& rowEntry = kOvModuleRows[kRows[i].row];
    PRBool known = PR_FALSE;
    xmlfuzz::Check(NS_SUCCEEDED(registrar->IsContractIDRegistered(rowEntry.mContractID, &known)));
    if (known) continue;
    nsModuleComponentInfo& info = sInfos[i];
    xmlfuzz::Check(info.mCID.Parse(rowEntry.mCID));
    info.mDescription = rowEntry.mDescription;
    info.mContractID = rowEntry.mContractID;
    info.mConstructor = kRows[i].constructor;
    nsCOMPtr<nsIGenericFactory> factory;
    xmlfuzz::Check(NS_SUCCEEDED(NS_NewGenericFactory(getter_AddRefs(factory), &info)));
    xmlfuzz::Check(NS_SUCCEEDED(registrar->RegisterFactory(info.mCID, info.mDescription, info.mContractID, factory)));
  }
  nsCOMPtr<restest::RegistryService> service = new restest::RegistryService();
  resfuzz::RegisterObject(OV_DATABASESERVICE_CONTRACTID, static_cast<ovIDatabaseService*>(service));
  resfuzz::RegisterObject(OV_USERCREDENTIALS_CONTRACTID,
                          static_cast<ovIUserCredentials*>(new restest::FakeCredentials()));
  resfuzz::RegisterObject(OV_PEERADAPTER_CONTRACTID, static_cast<ovIPeerAdapter*>(new restest::FakePeerAdapter()));
  static nsCOMPtr<restest::EmptyStore> sStore = new restest::EmptyStore();
  OV_SetDatabaseStore(sStore);
  nsCOMPtr<ovIDatabaseDataSource> source;
  xmlfuzz::Check(NS_SUCCEEDED(
      ovDatabaseDataSourceConstructor(nullptr, NS_GET_IID(ovIDatabaseDataSource), getter_AddRefs(source))));
  nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID);
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
  xmlfuzz::Check(converter && manager);
  nsRefPtr<ovResourceFactory> factory = new ovResourceFactory();
  xmlfuzz::Check(NS_SUCCEEDED(factory->InitWith(converter, manager, source, static_cast<ovIDatabaseService*>(service))));
  return nsCOMPtr<ovIResourceFactory>(factory.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static nsCOMPtr<ovIResourceFactory> sFactory = StartFactory();
  nsCOMPtr<ovIXmlDocument> document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  xmlfuzz::Check(document);
  if (NS_FAILED(document->ParseString(nsCString(std::string(reinterpret_cast<const char*>(aData), aSize).c_str()))))
    return 0;
  nsCOMPtr<ovIResource> resource;
  if (NS_FAILED(sFactory->FromOutsideElement(document, getter_AddRefs(resource)))) return 0;
  xmlfuzz::Check(resource);
  nsCOMPtr<ovIXmlDocument> written;
  xmlfuzz::Check(NS_SUCCEEDED(sFactory->ToXml(resource, getter_AddRefs(written))));
  // Reading again may meet ids the counter has reached since (a document's
  // ids are the sender's); it must fail cleanly or make another object.
  nsCOMPtr<ovIResource> again;
  if (NS_SUCCEEDED(sFactory->FromOutsideElement(document, getter_AddRefs(again))))
    xmlfuzz::Check(again && again != resource);
  return 0;
}
