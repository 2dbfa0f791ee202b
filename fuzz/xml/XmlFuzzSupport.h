// The running platform for the typed-XML fuzz targets: the core and XML
// rows (and, for signatures, the key and sign rows) under the module
// table's CIDs, an event queue on the fuzzing thread, and helpers that
// write a document to bytes. Set up once per process.
#ifndef OV_FUZZ_XML_XMLFUZZSUPPORT_H_
#define OV_FUZZ_XML_XMLFUZZSUPPORT_H_

#include <cstdlib>
#include <deque>
#include <string>

#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "fuzz/security/NssFuzzProfile.h"
#include "module/ovModuleRows.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIGenericFactory.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsIInputStream.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIXmlDocument.h"
#include "security/src/ovCryptoConstructors.h"
#include "security/src/ovSecurityConstructors.h"
#include "xml/base/src/ovXmlConstructors.h"

namespace xmlfuzz {

// Unlike assert, this stays active in builds with NDEBUG, and its argument is evaluated in each
// build. That is why calls with needed side effects can stand inside it.
inline void Check(bool aCondition) {
  if (!aCondition) abort();
}

inline nsIEventQueue* StartPlatform() {
  // Both the done flag and the result. The reference that GetThreadEventQueue adds is never
  // released, so the raw pointer stays valid for later calls.
  static nsIEventQueue* sQueue = nullptr;
  if (sQueue) return sQueue;
  // Besides NSS this starts XPCOM, which the registrar and the services below depend on.
  Check(OV_FuzzOpenNss());
  struct Row {
    PRUint32 row;
    NSConstructorProcPtr constructor;
  };
  // The number selects the kOvModuleRows entry that supplies the CID, description and contract ID
  // for the constructor beside it. A target that adds rows of its own must not repeat one from
  // here; row 10, for example, is already taken, and resource_xml.cpp asks IsContractIDRegistered
  // before adding it.
  static const Row kRows[] = {
      {4, ovArrayThreadsafeConstructor},   {5, ovBase64UtilsConstructor},       {10, ovDateTimeConstructor},
      {18, ovMutablePropertyBagConstructor}, {19, ovPropertySetterConstructor}, {20, ovPropertyGetterConstructor},
      {22, ovStringOutputStreamConstructor}, {24, ovVariantUtilsConstructor},   {25, ovRandomGeneratorConstructor},
      {26, ovBinaryStorageConstructor},    {33, ovThreadsafeVariantConstructor}, {48, ovSignUtilConstructor},
      {54, ovPublicKeyConstructor},        {55, ovPrivateKeyConstructor},       {59, ovSecuredRandomGeneratorConstructor},
      {202, ovXmlDocumentConstructor},     {203, ovSAXParserConstructor},       {204, ovXmlSchemaCacheConstructor},
      {205, ovSchemaPropertyBagConstructor}, {206, ovSchemaPropertyEnumeratorConstructor},
      {207, ovXmlSchemaUtilsConstructor},  {208, ovXmlTextReaderConstructor},   {209, ovXmlTextWriterConstructor},
      {210, ovXmlSignerConstructor},
  };
  // Static and a deque for the sake of the factories, which go on using the address of their info
  // after this function returns.
  static std::deque<nsModuleComponentInfo> sInfos;
  nsCOMPtr<nsIComponentRegistrar> registrar;
  Check(NS_SUCCEEDED(NS_GetComponentRegistrar(getter_AddRefs(registrar))));
  for (const Row& row : kRows) {
    const ovModuleRowSpec& rowEntry = kOvModuleRows[row.row];
    nsModuleComponentInfo& info = sInfos.emplace_back();
    Check(info.mCID.Parse(rowEntry.mCID));
    info.mDescription = rowEntry.mDescription;
    info.mContractID = rowEntry.mContractID;
    info.mConstructor = row.constructor;
    nsCOMPtr<nsIGenericFactory> factory;
    Check(NS_SUCCEEDED(NS_NewGenericFactory(getter_AddRefs(factory), &info)));
    Check(NS_SUCCEEDED(registrar->RegisterFactory(info.mCID, info.mDescription, info.mContractID, factory)));
  }
  // The queue belongs to the thread that makes the first call, and it has to be created before it
  // can be fetched. A later call from another thread would still get this first queue.
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  Check(queues && NS_SUCCEEDED(queues->CreateThreadEventQueue()));
  Check(NS_SUCCEEDED(queues->GetThreadEventQueue(NS_CURRENT_THREAD, &sQueue)));
  return sQueue;
}

// The compact form; false when Serialize fails.
inline bool Compact(ovIXmlDocument* aDocument, std::string& aBytes) {
  // Serialize needs a stream to write to, so the document goes into memory in 4096-byte segments
  // and is then read back from the start.
  nsCOMPtr<nsIStorageStream> storage;
  Check(NS_SUCCEEDED(NS_NewStorageStream(4096, PR_UINT32_MAX, getter_AddRefs(storage))));
  nsCOMPtr<nsIOutputStream> out;
  Check(NS_SUCCEEDED(storage->GetOutputStream(0, getter_AddRefs(out))));
  nsresult rv = aDocument->Serialize(out);
  // Closed before the result is looked at, so the failure path closes it too, and writing is over
  // before reading begins.
  out->Close();
  // On failure aBytes keeps what the caller had in it; on success the old content is replaced, not
  // appended to.
  if (NS_FAILED(rv)) return false;
  nsCOMPtr<nsIInputStream> in;
  Check(NS_SUCCEEDED(storage->NewInputStream(0, getter_AddRefs(in))));
  aBytes.clear();
  char buffer[4096];
  // The buffer has no terminating NUL, so read alone says how much of it is valid, and zero marks
  // the end. With full reads, 5000 bytes arrive as 4096, then 904, then 0.
  PRUint32 read = 0;
  while (NS_SUCCEEDED(in->Read(buffer, sizeof(buffer), &read)) && read > 0) aBytes.append(buffer, read);
  return true;
}

}  // namespace xmlfuzz

#endif  // OV_FUZZ_XML_XMLFUZZSUPPORT_H_
