// Resolver answers from a hub: query and store answers through the
// client's parser into the host information cache. The name an answer
// carries is counted as asked, so the whole answer is read.
#include "network/core/src/ovHostInfoServiceResolverClient.h"
#include "nsServiceManagerUtils.h"
#include "ovHubAnswerFuzzSupport.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"

namespace {
class Listener final : public ovIHostInfoResolverListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnResolverClosed(ovIHostInfoResolver*) override { return NS_OK; }
  NS_IMETHOD OnQueryResult(const char* aPeer, nsresult aStatus, ovIHostInfoStructure* aStructure) override {
    // A structure comes only with success, and always for the peer asked.
    if (bool(aStructure) != NS_SUCCEEDED(aStatus) || !aPeer) __builtin_trap();
    if (aStructure) {
      nsCString id;
      aStructure->GetPeerId(id);
      if (id.IsEmpty()) __builtin_trap();
    }
    return NS_OK;
  }
  NS_IMETHOD OnUploadResult(nsresult, PRInt32) override { return NS_OK; }

 private:
  ~Listener() = default;
};
NS_IMPL_ISUPPORTS(Listener, ovIHostInfoResolverListener)
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  nsCOMPtr<ovIBencodedDictionary> answer = ovfuzz::LoadAnswer(aData, aSize);
  if (!answer) return 0;
  nsCOMPtr<ovHostInfoServiceResolverClient> client = new ovHostInfoServiceResolverClient();
  nsCOMPtr<Listener> listener = new Listener();
  nsCString peer;
  if (NS_SUCCEEDED(answer->GetString(nsCString("Q"), peer))) client->ExpectAnswer(peer.get());
  client->ParsePacketFor(listener, answer);
  // Unasked answers change nothing.
  client->ParsePacketFor(listener, answer);
  if (!peer.IsEmpty()) {
    nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID);
    if (hostInfo) hostInfo->DeleteHostInfoStructure(peer.get());
  }
  return 0;
}
