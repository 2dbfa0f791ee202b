// Query XML as a peer sends it: parsed into a document, read by a query;
// a query that reads must write itself out again.
#include "ResourceFuzzSupport.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static nsCOMPtr<ovIResourceDescManager> sManager;
  if (!sManager) {
    resfuzz::StartResources({"Resource.rng", "Source.rng", "File.rng", "TorrentInfo.rng", "TorrentFileInfo.rng",
                             "Query.rng", "QueryCondition.rng", "QueryOrCondition.rng"});
    sManager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
    xmlfuzz::Check(sManager);
  }
  nsCOMPtr<ovIXmlDocument> document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  xmlfuzz::Check(document);
  if (NS_FAILED(document->ParseString(nsCString(std::string(reinterpret_cast<const char*>(aData), aSize).c_str()))))
    return 0;
  nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID);
  xmlfuzz::Check(query);
  if (NS_FAILED(query->FromXml(document))) return 0;
  nsCOMPtr<ovIXmlDocument> written;
  xmlfuzz::Check(NS_SUCCEEDED(query->ToXml(getter_AddRefs(written))));
  std::string bytes;
  xmlfuzz::Check(xmlfuzz::Compact(written, bytes));
  return 0;
}
